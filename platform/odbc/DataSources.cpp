#include "DataSources.h"
#include "data/DataError.h"
#include "registry/Registry.h"

#include <QMutex>
#include <sql.h>
#include <sqlext.h>

namespace platform {

namespace {
// Set at start-up and by tests; asked by whichever thread opens a connection.
QMutex& sourceLock()
{
    static QMutex lock;
    return lock;
}
OdbcDriverSetting::Source& source()
{
    static OdbcDriverSetting::Source value;
    return value;
}
} // namespace

void OdbcDriverSetting::setSource(Source s)
{
    QMutexLocker locker(&sourceLock());
    source() = std::move(s);
}

OdbcDriverSetting OdbcDriverSetting::current()
{
    Source s;
    {
        QMutexLocker locker(&sourceLock());
        s = source();
    }
    return s ? s() : OdbcDriverSetting{};
}

QString dataSourceKeyPath(const QString& dsn) { return QStringLiteral("\\SOFTWARE\\ODBC\\ODBC.INI\\") + dsn; }

OdbcAttributes resolveDataSource(const OdbcAttributes& given, const std::function<bool(const QString&)>& known,
                                 Registry& registry, const OdbcDriverSetting::Source& settingSource)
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
    const OdbcDriverSetting setting = settingSource ? settingSource() : OdbcDriverSetting{};
    if (setting.driver.trimmed().isEmpty())
        throw DataError(DataError::Kind::NoDriverSetUp, {dsn, setting.whereToSet},
                        QStringLiteral("The data source \"%1\" is registered, but no ODBC driver is set up for it "
                                       "on this machine. %2")
                            .arg(dsn,
                                 setting.whereToSet.isEmpty()
                                     ? QStringLiteral("Install the Oracle ODBC driver and name its library.")
                                     : setting.whereToSet));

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
