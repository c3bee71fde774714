#pragma once

#include "Registry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

namespace platform {

// The text form of a hive: keys in the regedit export format, one "[ROOT\path]" section per
// key, values as "name"="text" (REG_SZ), "name"=hex(2):.. (REG_EXPAND_SZ, UTF-16LE with its
// terminating zero), anything else kept as written. Pure data, no file access.
struct HiveValue {
    enum class Type { String, ExpandString, Other };
    QString name; // "" for the default value (@)
    Type type = Type::String;
    QString text; // String and ExpandString
    QString raw;  // Other: the data part exactly as read ("dword:00000001")
};

struct HiveKey {
    QString path; // full path with its root: "HKEY_LOCAL_MACHINE\SOFTWARE\ODBC"
    QList<HiveValue> values;
};

class HiveDocument {
public:
    // Throws RegistryError naming `origin` and the line when the text is not a hive.
    static HiveDocument parse(const QByteArray& bytes, const QString& origin);
    QByteArray serialize() const; // UTF-8, CR LF, keys in tree order

    HiveKey* findKey(const QString& fullPath);
    const HiveKey* findKey(const QString& fullPath) const;
    // Finds or creates the key and its missing parents; returns the key.
    HiveKey* ensureKey(const QString& fullPath);

    static HiveValue* findValue(HiveKey& key, const QString& name);
    static const HiveValue* findValue(const HiveKey& key, const QString& name);

private:
    QList<HiveKey> m_keys;
};

// The hive file behind Registry::localMachine() and Registry::currentUser() off Windows, its
// keys below `rootName`. The file is read when the registry object is made; every write
// rewrites it whole (temporary file, then rename).
class HiveFileRegistry : public Registry {
public:
    explicit HiveFileRegistry(const QString& filePath, const QString& rootName = QStringLiteral("HKEY_LOCAL_MACHINE"));
    std::unique_ptr<RegistryKey> openKey(const QString& path, Access access, bool create) override;

    struct State; // the document shared by the open keys

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
