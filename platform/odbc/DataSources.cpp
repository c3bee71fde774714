#include "DataSources.h"
#include "data/DataError.h"
#include "registry/Registry.h"

#include <QSettings>
#include <sql.h>
#include <sqlext.h>

namespace platform {

namespace {
std::optional<OdbcDriverSetting>& settingOverride()
{
    static std::optional<OdbcDriverSetting> value;
    return value;
}
} // namespace

OdbcDriverSetting OdbcDriverSetting::current()
{
    if (settingOverride())
        return *settingOverride();
    OdbcDriverSetting s;
    s.driver = qEnvironmentVariable("SCHEMAVIEWER_ODBC_DRIVER");
    s.options = qEnvironmentVariable("SCHEMAVIEWER_ODBC_OPTIONS");
    if (s.driver.isEmpty()) {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("schemaviewer"),
                           QStringLiteral("schemaviewer"));
        s.driver = settings.value(QStringLiteral("odbc/driver")).toString();
        if (s.options.isEmpty())
            s.options = settings.value(QStringLiteral("odbc/options")).toString();
    }
    return s;
}

void OdbcDriverSetting::setOverride(const std::optional<OdbcDriverSetting>& setting) { settingOverride() = setting; }

QString dataSourceKeyPath(const QString& dsn) { return QStringLiteral("\\SOFTWARE\\ODBC\\ODBC.INI\\") + dsn; }

OdbcAttributes resolveDataSource(const OdbcAttributes& given, const std::function<bool(const QString&)>& known,
                                 Registry& registry, const OdbcDriverSetting& setting)
{
    const QString dsn = given.value(QStringLiteral("DSN"));
    if (dsn.isEmpty() || given.contains(QStringLiteral("DRIVER")) || known(dsn))
        return given;
    // Names that would step outside ODBC.INI are not looked up.
    if (dsn.contains(QLatin1Char('\\')))
        return given;
    std::unique_ptr<RegistryKey> key = registry.openKey(dataSourceKeyPath(dsn), Registry::Access::Read, false);
    if (!key)
        return given;
    if (setting.driver.trimmed().isEmpty())
        throw DataError(QStringLiteral("The data source \"%1\" is registered, but no ODBC driver is set up for it "
                                       "on this machine. Install the Oracle ODBC driver and name its library in "
                                       "the environment variable SCHEMAVIEWER_ODBC_DRIVER (or as \"driver\" in "
                                       "the [odbc] section of ~/.config/schemaviewer/schemaviewer.ini).")
                            .arg(dsn));

    OdbcAttributes values;
    for (const QString& name : key->valueNames()) {
        if (name.isEmpty() || name.compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("Description"), Qt::CaseInsensitive) == 0)
            continue;
        const QString text = key->readString(name);
        // An empty stored password must not blank out the one typed at login.
        if (text.isEmpty() && name.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0)
            continue;
        values.set(name, text);
    }
    OdbcAttributes givenWithoutDsn = given;
    givenWithoutDsn.remove(QStringLiteral("DSN"));
    values.merge(givenWithoutDsn);

    OdbcAttributes options = OdbcAttributes::parse(setting.options);
    OdbcAttributes substituted;
    for (const auto& item : options.items()) {
        QString v = item.second;
        for (const auto& known : values.items())
            v.replace(QLatin1Char('%') + known.first + QLatin1Char('%'), known.second, Qt::CaseInsensitive);
        substituted.set(item.first, v);
    }

    OdbcAttributes result;
    result.set(QStringLiteral("DRIVER"), setting.driver.trimmed());
    result.merge(values);
    // The options come after the data source's values; the login's own values win over both.
    for (const auto& item : substituted.items())
        if (!givenWithoutDsn.contains(item.first))
            result.set(item.first, item.second);
    return result;
}

bool driverManagerKnows(const QString& dsn)
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    bool found = false;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[SQL_MAX_DSN_LENGTH * 4 + 1];
        SQLWCHAR description[512];
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        SQLRETURN rc
            = SQLDataSourcesW(env, direction, name, SQLSMALLINT(sizeof name / sizeof name[0]), &nameLength, description,
                              SQLSMALLINT(sizeof description / sizeof description[0]), &descriptionLength);
        if (!SQL_SUCCEEDED(rc))
            break;
        direction = SQL_FETCH_NEXT;
        const QString listed = QString::fromUtf16(reinterpret_cast<const char16_t*>(name), nameLength);
        if (listed.compare(dsn, Qt::CaseInsensitive) == 0) {
            found = true;
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

} // namespace platform
