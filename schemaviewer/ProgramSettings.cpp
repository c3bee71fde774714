#include "ProgramSettings.h"

#include "registry/Registry.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace schemaviewer::programsettings {

const char* const HiveVariable = "SCHEMAVIEWER_REGISTRY_HIVE";
const char* const UserHiveVariable = "SCHEMAVIEWER_USER_REGISTRY_HIVE";
const char* const RefuseMachineVariable = "SCHEMAVIEWER_REFUSE_MACHINE_REGISTRY";
const char* const DriverVariable = "SCHEMAVIEWER_ODBC_DRIVER";
const char* const DriverOptionsVariable = "SCHEMAVIEWER_ODBC_OPTIONS";

namespace {
const QString OdbcSection = QStringLiteral("odbc");

QString hiveFile(const char* variable, const QString& fileName)
{
    const QString named = qEnvironmentVariable(variable);
    if (!named.isEmpty())
        return named;
#ifdef _WIN32
    Q_UNUSED(fileName);
    return QString(); // the real registry
#else
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/schemaviewer/") + fileName;
#endif
}
} // namespace

QString hiveLocation() { return hiveFile(HiveVariable, QStringLiteral("HKEY_LOCAL_MACHINE.reg")); }

QString userHiveLocation() { return hiveFile(UserHiveVariable, QStringLiteral("HKEY_CURRENT_USER.reg")); }

QString settingsFilePath()
{
    // Where QSettings keeps schemaviewer's user settings in INI form; the file itself is read
    // by SettingsFile, which keeps values as the user wrote them.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("schemaviewer"),
                     QStringLiteral("schemaviewer"))
        .fileName();
}

platform::OdbcDriverSetting odbcDriverSetting()
{
    const QString file = settingsFilePath();
    platform::OdbcDriverSetting s;
    s.whereToSet = QStringLiteral("请安装 Oracle ODBC 驱动，并在环境变量 %1 中写明它的库文件路径，或在设置文件“%2”的 "
                                  "[odbc] 节写一行 driver=库文件路径。")
                       .arg(QLatin1String(DriverVariable), QDir::toNativeSeparators(file));
    s.driver = qEnvironmentVariable(DriverVariable);
    s.options = qEnvironmentVariable(DriverOptionsVariable);
    if (!s.driver.isEmpty())
        return s;
    const platform::SettingsFile settings = platform::SettingsFile::read(file);
    s.driver = settings.value(OdbcSection, QStringLiteral("driver")).value_or(QString());
    if (s.options.isEmpty())
        s.options = settings.value(OdbcSection, QStringLiteral("options")).value_or(QString());
    return s;
}

void handToPlatform()
{
    platform::Registry::setHiveLocation(hiveLocation());
    platform::Registry::setUserHiveLocation(userHiveLocation());
    platform::Registry::setMachineWritesRefused(qEnvironmentVariable(RefuseMachineVariable) == QLatin1String("1"));
    platform::OdbcDriverSetting::setSource(odbcDriverSetting);
}

} // namespace schemaviewer::programsettings
