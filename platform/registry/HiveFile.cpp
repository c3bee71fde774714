#include "HiveFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>

namespace platform {

namespace {

const char* const Header = "Windows Registry Editor Version 5.00";

QString decodeHiveText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

QStringList pathNames(const QString& fullPath) { return registryPathNames(fullPath); }

bool samePath(const QString& a, const QString& b)
{
    return pathNames(a).join(QLatin1Char('\\')).compare(pathNames(b).join(QLatin1Char('\\')), Qt::CaseInsensitive) == 0;
}

// The quoted text at `pos` ('"' there); returns the position after the closing quote, -1 when
// it does not close.
int readQuoted(const QString& line, int pos, QString* out)
{
    out->clear();
    for (int i = pos + 1; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            *out += line.at(++i);
            continue;
        }
        if (c == QLatin1Char('"'))
            return i + 1;
        *out += c;
    }
    return -1;
}

QString quoted(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

bool hexBytes(const QString& list, QByteArray* out)
{
    out->clear();
    const QString compact = QString(list).remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    if (compact.isEmpty())
        return true;
    for (const QString& part : compact.split(QLatin1Char(','))) {
        if (part.isEmpty())
            continue;
        bool ok = false;
        int v = part.toInt(&ok, 16);
        if (!ok || v < 0 || v > 255 || part.size() > 2)
            return false;
        out->append(char(v));
    }
    return true;
}

QString utf16Text(const QByteArray& bytes)
{
    QString text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes);
    int zero = text.indexOf(QChar(0));
    return zero >= 0 ? text.left(zero) : text;
}

// `prefix` then the bytes as regedit writes them: "xx," lists wrapped before 80 columns.
QString hexLine(const QString& prefix, const QByteArray& bytes)
{
    QString out = prefix;
    int column = out.size();
    for (int i = 0; i < bytes.size(); ++i) {
        QString token = QStringLiteral("%1").arg(uchar(bytes.at(i)), 2, 16, QLatin1Char('0'));
        if (i + 1 < bytes.size())
            token += QLatin1Char(',');
        if (column + token.size() > 77 && i + 1 < bytes.size()) {
            out += QStringLiteral("\\\r\n  ");
            column = 2;
        }
        out += token;
        column += token.size();
    }
    return out;
}

QByteArray utf16Bytes(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append('\0');
    out.append('\0');
    return out;
}

bool needsHexString(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

} // namespace

QStringList registryPathNames(const QString& path)
{
    QStringList names;
    for (const QString& part : path.split(QLatin1Char('\\')))
        if (!part.isEmpty())
            names.append(part);
    return names;
}

HiveDocument HiveDocument::parse(const QByteArray& bytes, const QString& origin)
{
    HiveDocument doc;
    const QString text = decodeHiveText(bytes);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);

    auto damaged = [&origin](int lineNo, const QString& why) {
        return RegistryError(DataError::Kind::RegistryDamaged, {QDir::toNativeSeparators(origin)},
                             QStringLiteral("The registry file %1 is damaged (line %2: %3).")
                                 .arg(QDir::toNativeSeparators(origin))
                                 .arg(lineNo)
                                 .arg(why));
    };

    int i = 0;
    while (i < lines.size() && lines.at(i).trimmed().isEmpty())
        ++i;
    if (i >= lines.size())
        return doc; // an empty file is an empty hive
    if (lines.at(i).trimmed() != QLatin1String(Header))
        throw damaged(i + 1, QStringLiteral("it does not start with \"%1\"").arg(QLatin1String(Header)));
    ++i;

    HiveKey* current = nullptr;
    bool skipping = false; // inside a "[-KEY]" deletion section
    for (; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        QString line = lines.at(i);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.lastIndexOf(QLatin1Char(']'));
            if (close < 0)
                throw damaged(lineNo, QStringLiteral("a key line without \"]\""));
            const QString path = line.mid(1, close - 1);
            skipping = path.startsWith(QLatin1Char('-'));
            current = skipping ? nullptr : doc.ensureKey(path);
            continue;
        }
        if (skipping)
            continue;
        if (!current)
            throw damaged(lineNo, QStringLiteral("a value outside any key"));

        // Hex data continues over lines ending in a backslash.
        while (line.trimmed().endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
            line = line.trimmed();
            line.chop(1);
            line += lines.at(++i).trimmed();
        }

        HiveValue value;
        int pos = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            pos = readQuoted(line, 0, &value.name);
            if (pos < 0)
                throw damaged(lineNo, QStringLiteral("a value name without its closing quote"));
        } else {
            throw damaged(lineNo, QStringLiteral("neither a key nor a value"));
        }
        if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
            throw damaged(lineNo, QStringLiteral("\"=\" missing after the value name"));
        const QString data = line.mid(pos + 1).trimmed();
        if (data == QLatin1String("-"))
            continue; // a deletion: the value is simply not there
        if (data.startsWith(QLatin1Char('"'))) {
            if (readQuoted(data, 0, &value.text) < 0)
                throw damaged(lineNo, QStringLiteral("a text value without its closing quote"));
            value.type = HiveValue::Type::String;
        } else if (data.startsWith(QLatin1String("hex(2):"), Qt::CaseInsensitive)
                   || data.startsWith(QLatin1String("hex(1):"), Qt::CaseInsensitive)) {
            QByteArray bytes;
            if (!hexBytes(data.mid(7), &bytes))
                throw damaged(lineNo, QStringLiteral("malformed hexadecimal data"));
            value.text = utf16Text(bytes);
            value.type = data.at(4) == QLatin1Char('2') ? HiveValue::Type::ExpandString : HiveValue::Type::String;
        } else {
            value.type = HiveValue::Type::Other;
            value.raw = data;
        }
        if (HiveValue* existing = findValue(*current, value.name))
            *existing = value;
        else
            current->values.append(value);
    }
    return doc;
}

QByteArray HiveDocument::serialize() const
{
    QList<const HiveKey*> keys;
    for (const HiveKey& k : m_keys)
        keys.append(&k);
    std::stable_sort(keys.begin(), keys.end(), [](const HiveKey* a, const HiveKey* b) {
        const QStringList pa = pathNames(a->path), pb = pathNames(b->path);
        for (int i = 0; i < std::min(pa.size(), pb.size()); ++i) {
            int c = pa.at(i).compare(pb.at(i), Qt::CaseInsensitive);
            if (c != 0)
                return c < 0;
        }
        return pa.size() < pb.size();
    });

    QString out = QLatin1String(Header) + QStringLiteral("\r\n\r\n");
    for (const HiveKey* key : keys) {
        out += QLatin1Char('[') + key->path + QStringLiteral("]\r\n");
        for (const HiveValue& v : key->values) {
            const QString name = v.name.isEmpty() ? QStringLiteral("@") : quoted(v.name);
            switch (v.type) {
            case HiveValue::Type::String:
                if (needsHexString(v.text))
                    out += hexLine(name + QStringLiteral("=hex(1):"), utf16Bytes(v.text));
                else
                    out += name + QLatin1Char('=') + quoted(v.text);
                break;
            case HiveValue::Type::ExpandString:
                out += hexLine(name + QStringLiteral("=hex(2):"), utf16Bytes(v.text));
                break;
            case HiveValue::Type::Other:
                out += name + QLatin1Char('=') + v.raw;
                break;
            }
            out += QStringLiteral("\r\n");
        }
        out += QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

HiveKey* HiveDocument::findKey(const QString& fullPath)
{
    for (HiveKey& k : m_keys)
        if (samePath(k.path, fullPath))
            return &k;
    return nullptr;
}

const HiveKey* HiveDocument::findKey(const QString& fullPath) const
{
    for (const HiveKey& k : m_keys)
        if (samePath(k.path, fullPath))
            return &k;
    return nullptr;
}

HiveKey* HiveDocument::ensureKey(const QString& fullPath)
{
    const QStringList names = pathNames(fullPath);
    QString path;
    for (int i = 0; i < names.size(); ++i) {
        path += (i ? QStringLiteral("\\") : QString()) + names.at(i);
        if (!findKey(path))
            m_keys.append(HiveKey{path, {}});
    }
    return findKey(path);
}

HiveValue* HiveDocument::findValue(HiveKey& key, const QString& name)
{
    for (HiveValue& v : key.values)
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

const HiveValue* HiveDocument::findValue(const HiveKey& key, const QString& name)
{
    for (const HiveValue& v : key.values)
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

// ---------------------------------------------------------------------------------------

struct HiveFileRegistry::State {
    QString filePath;
    QString root;
    HiveDocument doc;

    void save()
    {
        QDir().mkpath(QFileInfo(filePath).absolutePath());
        QSaveFile file(filePath);
        const QByteArray bytes = doc.serialize();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw RegistryError(DataError::Kind::RegistryNotWritten, {QDir::toNativeSeparators(filePath)},
                                QStringLiteral("Cannot write the registry file %1: %2")
                                    .arg(QDir::toNativeSeparators(filePath), file.errorString()));
    }

    // Permission bits say little (root, read-only mounts): try it without changing anything.
    bool writable() const
    {
        QFileInfo info(filePath);
        if (info.exists()) {
            QFile probe(filePath);
            if (!probe.open(QIODevice::ReadWrite | QIODevice::Append))
                return false;
        } else if (!QDir().mkpath(info.absolutePath())) {
            return false;
        }
        QTemporaryFile sibling(info.absolutePath() + QStringLiteral("/.hive-XXXXXX"));
        return sibling.open();
    }
};

namespace {

class HiveFileKey : public RegistryKey {
public:
    HiveFileKey(std::shared_ptr<HiveFileRegistry::State> state, QString fullPath, bool writable)
        : m_state(std::move(state))
        , m_fullPath(std::move(fullPath))
        , m_writable(writable)
    {
    }

    QString path() const override
    {
        QStringList names = registryPathNames(m_fullPath);
        names.removeFirst();
        return names.join(QLatin1Char('\\'));
    }

    bool valueExists(const QString& name) const override
    {
        const HiveKey* key = m_state->doc.findKey(m_fullPath);
        return key && HiveDocument::findValue(*key, name);
    }

    QStringList valueNames() const override
    {
        QStringList names;
        if (const HiveKey* key = m_state->doc.findKey(m_fullPath))
            for (const HiveValue& v : key->values)
                names.append(v.name);
        return names;
    }

    QString readString(const QString& name) const override
    {
        const HiveKey* key = m_state->doc.findKey(m_fullPath);
        const HiveValue* v = key ? HiveDocument::findValue(*key, name) : nullptr;
        if (!v)
            return QString();
        if (v->type == HiveValue::Type::Other)
            throw RegistryError(DataError::Kind::RegistryNotText, {path(), name},
                                QStringLiteral("Invalid data type for the registry value \"%1\" of key %2: it does "
                                               "not hold text.")
                                    .arg(name, path()));
        return v->text;
    }

    void writeString(const QString& name, const QString& text) override { write(name, text, HiveValue::Type::String); }

    void writeExpandString(const QString& name, const QString& text) override
    {
        write(name, text, HiveValue::Type::ExpandString);
    }

private:
    void write(const QString& name, const QString& text, HiveValue::Type type)
    {
        if (!m_writable)
            throw RegistryError(DataError::Kind::RegistryNotWritten, {path(), name},
                                QStringLiteral("Failed to set data for \"%1\": the key %2 is open "
                                               "for reading only.")
                                    .arg(name, path()));
        HiveKey* key = m_state->doc.ensureKey(m_fullPath);
        HiveValue* v = HiveDocument::findValue(*key, name);
        if (!v) {
            key->values.append(HiveValue{name, type, text, QString()});
        } else {
            v->type = type;
            v->text = text;
            v->raw.clear();
        }
        try {
            m_state->save();
        } catch (const RegistryError& e) {
            throw RegistryError(DataError::Kind::RegistryNotWritten, {path(), name},
                                QStringLiteral("Failed to set data for \"%1\". %2").arg(name, e.message()));
        }
    }

    std::shared_ptr<HiveFileRegistry::State> m_state;
    QString m_fullPath;
    bool m_writable;
};

} // namespace

HiveFileRegistry::HiveFileRegistry(const QString& filePath, const QString& rootName)
    : m_state(std::make_shared<State>())
{
    m_state->filePath = filePath;
    m_state->root = rootName;
    QFile file(filePath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw RegistryError(DataError::Kind::RegistryUnreadable, {QDir::toNativeSeparators(filePath)},
                                QStringLiteral("Cannot read the registry file %1: %2")
                                    .arg(QDir::toNativeSeparators(filePath), file.errorString()));
        m_state->doc = HiveDocument::parse(file.readAll(), filePath);
    }
}

std::unique_ptr<RegistryKey> HiveFileRegistry::openKey(const QString& path, Access access, bool create)
{
    const QStringList names = registryPathNames(path);
    const QString fullPath = (QStringList{m_state->root} + names).join(QLatin1Char('\\'));
    const bool wantWrite = access == Access::ReadWrite;
    // A hive we cannot write is a registry we have no rights on.
    if (wantWrite && !m_state->writable())
        return nullptr;
    if (!m_state->doc.findKey(fullPath)) {
        if (!create || !wantWrite)
            return nullptr;
        m_state->doc.ensureKey(fullPath);
        try {
            m_state->save();
        } catch (const RegistryError&) {
            return nullptr; // a key that cannot be created is a key that cannot be opened
        }
    }
    return std::make_unique<HiveFileKey>(m_state, fullPath, wantWrite);
}

} // namespace platform
