#include "ClientSetup.h"

#include "registry/Registry.h"

#include <utility>
#include <vector>

namespace schemaviewer::clientsetup {

using platform::Registry;
using platform::RegistryKey;

namespace {

// Written when absent, rewritten when the text differs (exact comparison).
void makeEqual(RegistryKey& key, const QString& name, const QString& wanted)
{
    if (!key.valueExists(name))
        key.writeString(name, wanted);
    if (key.readString(name) != wanted)
        key.writeString(name, wanted);
}

std::unique_ptr<RegistryKey> openForWriting(Registry& registry, const QString& path)
{
    return registry.openKey(path, Registry::Access::ReadWrite, true);
}

// The machine's key, or where the machine refuses it, the user's.
std::unique_ptr<RegistryKey> openForWriting(Registry& machine, Registry* user, const QString& path)
{
    std::unique_ptr<RegistryKey> key = openForWriting(machine, path);
    if (!key && user)
        key = openForWriting(*user, path);
    return key;
}

} // namespace

QString environmentKey() { return QStringLiteral("\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment"); }

QString dataSourceKey(const QString& sid) { return QStringLiteral("\\SOFTWARE\\ODBC\\ODBC.INI\\") + sid; }

QString dataSourceListKey() { return QStringLiteral("\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources"); }

QString fileDataSourceKey() { return QStringLiteral("\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC File DSN"); }

QString clientCharacterSet() { return QStringLiteral("SIMPLIFIED CHINESE_CHINA.ZHS16GBK"); }

void registerClient(Registry& machine, const QString& programFolder, const QString& sid, const QString& user,
                    Registry* currentUser)
{
    // The environment key has no place below HKEY_CURRENT_USER: a standard user's login gets
    // the client values in its own process (applyToProcess).
    if (auto env = openForWriting(machine, environmentKey())) {
        const std::vector<std::pair<QString, QString>> firstWrites = {
            {QStringLiteral("NLS_LANG"), clientCharacterSet()},
            {QStringLiteral("ORACLE_HOME"), programFolder},
            {QStringLiteral("TNS_ADMIN"), programFolder},
        };
        for (const auto& [name, wanted] : firstWrites)
            if (!env->valueExists(name))
                env->writeString(name, wanted);
        // A machine set to another client character set keeps it; the wanted one is noted
        // beside it.
        if (env->readString(QStringLiteral("NLS_LANG")) != clientCharacterSet())
            makeEqual(*env, QStringLiteral("mysql"), clientCharacterSet());
        for (const QString& name : {QStringLiteral("ORACLE_HOME"), QStringLiteral("TNS_ADMIN")})
            if (env->readString(name) != programFolder)
                env->writeString(name, programFolder);
        const QString path = env->readString(QStringLiteral("path"));
        if (!path.contains(programFolder))
            env->writeExpandString(QStringLiteral("path"), path + QLatin1Char(';') + programFolder);
    }

    if (auto dsn = openForWriting(machine, currentUser, dataSourceKey(sid))) {
        const std::vector<std::pair<QString, QString>> values = {
            {QStringLiteral("Driver"), QStringLiteral("%systemroot%\\\\system32\\\\msorcl32.dll")},
            {QStringLiteral("DSN"), sid},
            {QStringLiteral("Description"), sid},
            {QStringLiteral("UID"), user},
            {QStringLiteral("PWD"), QString()},
            {QStringLiteral("SERVER"), sid},
            {QStringLiteral("BufferSize"), QStringLiteral("65535")},
            {QStringLiteral("SynonymColumns"), QStringLiteral("1")},
            {QStringLiteral("Remarks"), QStringLiteral("0")},
            {QStringLiteral("StdDayOfWeek"), QStringLiteral("1")},
            {QStringLiteral("GuessTheColDef"), QStringLiteral("0")},
            {QStringLiteral("StripTrailingZero"), QStringLiteral("0")},
        };
        for (const auto& [name, wanted] : values)
            if (!dsn->valueExists(name))
                dsn->writeString(name, wanted);
        // A password stored by another tool stays; the one typed at login is never stored.
        for (const auto& [name, wanted] : values)
            if (name != QLatin1String("PWD") && dsn->readString(name) != wanted)
                dsn->writeString(name, wanted);
    }

    if (auto list = openForWriting(machine, currentUser, dataSourceListKey()))
        makeEqual(*list, sid, QStringLiteral("Microsoft ODBC for Oracle"));

    if (auto fileDsn = openForWriting(machine, currentUser, fileDataSourceKey()))
        makeEqual(*fileDsn, QStringLiteral("DefaultDSNDir"),
                  QStringLiteral("%programefiles%\\\\Common Files\\\\ODBC\\\\Data Sources"));
}

void applyToProcess(Registry& registry, const QString& programFolder)
{
    qputenv("TNS_ADMIN", programFolder.toLocal8Bit());
    if (!qEnvironmentVariableIsEmpty("NLS_LANG"))
        return;
    QString nls = clientCharacterSet();
    try {
        if (auto env = registry.openKey(environmentKey(), Registry::Access::Read, false)) {
            const QString registered = env->readString(QStringLiteral("NLS_LANG"));
            if (!registered.isEmpty())
                nls = registered;
        }
    } catch (const platform::DataError&) {
        // A damaged value was already reported by the registration; the default will do.
    }
    qputenv("NLS_LANG", nls.toLocal8Bit());
}

} // namespace schemaviewer::clientsetup
