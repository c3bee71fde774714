/*
 * Turns the bytes of an INI text into entries looked up by section and key, and holds back the
 * problems of single lines until a caller asks for something they affect. read() fetches the bytes
 * and hands them to parse(), which stores for a line either an entry, perhaps with a problem, or a
 * problem for its whole section. value() looks at the section's problem first and the entry's
 * second, and throws what parse() stored. One bad line therefore leaves the other sections usable.
 */
#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringDecoder>

namespace platform {

namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// Splits at LF, CR LF or CR, keeping each line's bytes as they are.
QList<QByteArray> splitLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            lines.append(bytes.mid(start, i - start));
            // CR LF is one line end. Counted as two, it would add an empty line and shift the line
            // numbers in the messages: "a", CR LF, "b" must give two lines, not three.
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < bytes.size())
        lines.append(bytes.mid(start));
    return lines;
}

} // namespace

QString SettingsFile::id(const QString& section, const QString& key)
{
    // Parsed names cannot contain a line feed, since the text was split there, so section "a" with
    // key "bc" stays apart from section "ab" with key "c".
    return section.toLower() + QLatin1Char('\n') + key.toLower();
}

SettingsFile SettingsFile::read(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return parse(QByteArray(), path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsFileError(DataError::Kind::SettingsUnreadable, {shown(path)},
                                QStringLiteral("The settings file \"%1\" cannot be read: %2.")
                                    .arg(shown(path), file.errorString()));
    return parse(file.readAll(), path);
}

SettingsFile SettingsFile::parse(const QByteArray& bytes, const QString& path)
{
    SettingsFile file;
    file.m_path = path;
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);

    QString section;
    int lineNumber = 0;
    for (const QByteArray& raw : splitLines(text)) {
        ++lineNumber;
        // A fresh stateless decoder for each line keeps an error, or a sequence cut off at the
        // line end, from affecting the next line.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = QString(utf8.decode(raw)).trimmed();
        // Must follow the conversion to QString above: decode() only returns a proxy, and the
        // conversion does the decoding that sets the error.
        const bool readable = !utf8.hasError();
        // Comes before the use of readable, so bad bytes in a comment do no harm.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Catches a line without "=" (-1) and one with an empty key (0).
        if (eq <= 0) {
            // Keeps the first bad line of the section. Later lines are still parsed, but value()
            // throws before it reaches them.
            if (!file.m_sectionProblem.contains(section.toLower()))
                file.m_sectionProblem.insert(
                    section.toLower(),
                    Problem{DataError::Kind::SettingsNotKeyValue,
                            {shown(path), QString::number(lineNumber), section},
                            QStringLiteral("Line %2 of the settings file \"%1\" ([%3]) is not of the form key=value.")
                                .arg(shown(path))
                                .arg(lineNumber)
                                .arg(section)});
            continue;
        }
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        Entry entry;
        entry.line = lineNumber;
        const QStringList names{shown(path), QString::number(lineNumber), section, key};
        const QString where = QStringLiteral("Line %2 of the settings file \"%1\" ([%3] %4)")
                                  .arg(shown(path))
                                  .arg(lineNumber)
                                  .arg(section, key);
        if (!readable) {
            entry.problem = Problem{DataError::Kind::SettingsNotUtf8, names, where + QStringLiteral(" is not UTF-8 text.")};
        } else if (value.startsWith(QLatin1Char('"'))) {
            // The size test is for a lone quote, which both starts and ends the value. Two quotes
            // alone pass and give an empty value.
            if (value.size() < 2 || !value.endsWith(QLatin1Char('"')))
                entry.problem = Problem{DataError::Kind::SettingsUnclosedQuote, names,
                                        where + QStringLiteral(" opens a double quote it never closes.")};
            else
                value = value.mid(1, value.size() - 2);
        }
        entry.value = value;
        const QString entryId = id(section, key);
        const auto earlier = file.m_entries.constFind(entryId);
        if (earlier != file.m_entries.cend()) {
            entry.problem = Problem{DataError::Kind::SettingsRepeatedKey, names + QStringList{QString::number(earlier->line)},
                                    where + QStringLiteral(" sets a key already set on line %1.").arg(earlier->line)};
        }
        file.m_entries.insert(entryId, entry);
    }
    return file;
}

std::optional<QString> SettingsFile::value(const QString& section, const QString& key) const
{
    // Checked even when the key is absent, because the unreadable line may have been the one meant
    // to set it.
    const auto problem = m_sectionProblem.constFind(section.toLower());
    if (problem != m_sectionProblem.cend())
        throw SettingsFileError(problem->kind, problem->names, problem->message);
    const auto it = m_entries.constFind(id(section, key));
    // Only an absent key gives nullopt; "key=" gives an empty string.
    if (it == m_entries.cend())
        return std::nullopt;
    if (it->problem)
        throw SettingsFileError(it->problem->kind, it->problem->names, it->problem->message);
    return it->value;
}

} // namespace platform
