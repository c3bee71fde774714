#include "ConnectionString.h"

#include <QDir>

namespace platform {

QList<QPair<QString, QString>> splitKeyValuePairs(const QString& text, ValueQuoting quoting)
{
    // The character that closes a protected value opened by `c`; null when `c` opens none.
    auto closerFor = [quoting](QChar c) {
        if (quoting == ValueQuoting::OdbcBraces)
            return c == QLatin1Char('{') ? QChar(QLatin1Char('}')) : QChar();
        return c == QLatin1Char('"') || c == QLatin1Char('\'') ? c : QChar();
    };
    QList<QPair<QString, QString>> pairs;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && (text.at(i) == QLatin1Char(';') || text.at(i).isSpace()))
            ++i;
        if (i >= n)
            break;
        int eq = text.indexOf(QLatin1Char('='), i);
        int semi = text.indexOf(QLatin1Char(';'), i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            int end = semi < 0 ? n : semi;
            pairs.append({text.mid(i, end - i).trimmed(), QString()});
            i = end;
            continue;
        }
        QString key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text.at(i) == QLatin1Char(' '))
            ++i;
        QString value;
        const QChar closer = i < n ? closerFor(text.at(i)) : QChar();
        if (!closer.isNull()) {
            ++i;
            while (i < n) {
                if (text.at(i) == closer) {
                    if (i + 1 < n && text.at(i + 1) == closer) {
                        value += closer;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text.at(i++);
            }
            int end = text.indexOf(QLatin1Char(';'), i);
            i = end < 0 ? n : end;
        } else {
            int end = text.indexOf(QLatin1Char(';'), i);
            if (end < 0)
                end = n;
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        pairs.append({key, value});
    }
    return pairs;
}

QString quotedValue(const QString& value, ValueQuoting quoting)
{
    const bool blanksAtEnds = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    if (quoting == ValueQuoting::OdbcBraces) {
        if (!blanksAtEnds && !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{'))
            && !value.contains(QLatin1Char('}')))
            return value;
        QString escaped = value;
        escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
        return QLatin1Char('{') + escaped + QLatin1Char('}');
    }
    if (!blanksAtEnds && !value.contains(QLatin1Char(';')) && !value.startsWith(QLatin1Char('"'))
        && !value.startsWith(QLatin1Char('\'')))
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

ConnectionString::ConnectionString(const QString& text)
    : m_text(text)
    , m_pairs(splitKeyValuePairs(text, ValueQuoting::AdoQuotes))
{
}

QString ConnectionString::value(const QString& key) const
{
    for (const auto& p : m_pairs)
        if (p.first.compare(key, Qt::CaseInsensitive) == 0)
            return p.second;
    return QString();
}

bool ConnectionString::contains(const QString& key) const
{
    for (const auto& p : m_pairs)
        if (p.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

ConnectionString::Kind ConnectionString::kind() const
{
    const QString provider = value(QStringLiteral("Provider")).trimmed();
    if (provider.startsWith(QLatin1String("Microsoft.Jet.OLEDB"), Qt::CaseInsensitive)) {
        const QString ext = value(QStringLiteral("Extended Properties"));
        if (ext.contains(QLatin1String("Excel"), Qt::CaseInsensitive))
            return Kind::Workbook;
        return Kind::Store;
    }
    if (provider.startsWith(QLatin1String("MSDASQL"), Qt::CaseInsensitive))
        return Kind::Odbc;
    return Kind::Unknown;
}

QString ConnectionString::sourceName() const
{
    const QString source = value(QStringLiteral("Data Source")).trimmed();
    if (!source.isEmpty())
        return kind() == Kind::Odbc ? source : QDir::toNativeSeparators(source);
    // An ODBC string may name its data source only inside its properties.
    for (const auto& p : splitKeyValuePairs(value(QStringLiteral("Extended Properties")), ValueQuoting::OdbcBraces))
        if (p.first.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0
            || p.first.compare(QLatin1String("DRIVER"), Qt::CaseInsensitive) == 0)
            return p.second;
    return QString();
}

} // namespace platform
