// The Oracle side of the data layer on unixODBC, through the wide-character API: every
// text (statement, parameters, column names, values, messages) crosses as UTF-16, which is
// SQLWCHAR on unixODBC, so Chinese aliases and data arrive whatever the client code page.
#include "OdbcBackend.h"
#include "DataSources.h"
#include "OdbcAttributes.h"
#include "OdbcDiagnostics.h"
#include "OdbcResult.h"
#include "SelectGuard.h"
#include "data/Backend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "registry/Registry.h"

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be UTF-16");

namespace platform {

namespace {

std::u16string wide(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

SQLWCHAR* sqlw(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

void wipe(std::u16string& s)
{
    volatile char16_t* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
}

class OdbcSession : public Session {
public:
    OdbcSession(std::shared_ptr<OdbcConnection> connection, QString dsn)
        : m_connection(std::move(connection))
        , m_dsn(std::move(dsn))
    {
    }

    QStringList tableNames() override
    {
        OdbcStatement stmt(m_connection);
        std::u16string types = u"TABLE,VIEW,SYSTEM TABLE";
        SQLRETURN rc = SQLTablesW(stmt.handle(), nullptr, 0, nullptr, 0, nullptr, 0, sqlw(types), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            throw DataError(DataError::Kind::QueryFailed, {m_dsn},
                            odbcFailure(QStringLiteral("Cannot list the tables of data source \"%1\"").arg(m_dsn),
                                        SQL_HANDLE_STMT, stmt.handle()));
        QStringList names;
        for (;;) {
            rc = SQLFetch(stmt.handle());
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                throw DataError(DataError::Kind::QueryFailed, {m_dsn},
                                odbcFailure(QStringLiteral("Cannot list the tables of data source \"%1\"").arg(m_dsn),
                                            SQL_HANDLE_STMT, stmt.handle()));
            QVariant type = readColumnText(stmt.handle(), 4);
            const QString t = type.toString().toUpper();
            if (t != QLatin1String("TABLE") && t != QLatin1String("VIEW") && t != QLatin1String("SYSTEM TABLE"))
                continue;
            names.append(readColumnText(stmt.handle(), 3).toString());
        }
        return names;
    }

    std::unique_ptr<ResultCursor> select(const QString& sql, const Params& params) override
    {
        const QString problem = selectGuardProblem(sql);
        if (!problem.isEmpty())
            throw DataError(DataError::Kind::StatementRefused, {}, problem);
        return std::make_unique<OdbcCursor>(m_connection, sql, params);
    }

    qint64 execute(const QString& sql, const Params& params) override
    {
        const QString problem = selectGuardProblem(sql);
        if (!problem.isEmpty())
            throw DataError(DataError::Kind::StatementRefused, {}, problem);
        OdbcCursor cursor(m_connection, sql, params);
        return 0;
    }

    void cancel() override { m_connection->cancel(); }

private:
    std::shared_ptr<OdbcConnection> m_connection;
    QString m_dsn;
};

} // namespace

std::unique_ptr<Session> openOdbcSession(const ConnectionString& cs)
{
    // The provider's own user and password stand in for missing ODBC ones, as MSDASQL does.
    OdbcAttributes attrs = OdbcAttributes::parse(cs.value(QStringLiteral("Extended Properties")));
    if (!attrs.contains(QStringLiteral("UID")) && cs.contains(QStringLiteral("User ID")))
        attrs.set(QStringLiteral("UID"), cs.value(QStringLiteral("User ID")));
    if (!attrs.contains(QStringLiteral("PWD")) && cs.contains(QStringLiteral("Password")))
        attrs.set(QStringLiteral("PWD"), cs.value(QStringLiteral("Password")));
    const QString dsn = attrs.value(QStringLiteral("DSN"));
    const QString password = attrs.value(QStringLiteral("PWD"));

    if (!dsn.isEmpty() && !attrs.contains(QStringLiteral("DRIVER")) && !driverManagerKnows(dsn)) {
        // The user's own data source first, as the Windows driver manager looks them up.
        std::unique_ptr<Registry> user = Registry::currentUser();
        OdbcAttributes resolved = resolveDataSource(attrs, driverManagerKnows, *user, OdbcDriverSetting::current);
        if (!resolved.contains(QStringLiteral("DRIVER"))) {
            std::unique_ptr<Registry> registry = Registry::localMachine();
            resolved = resolveDataSource(attrs, driverManagerKnows, *registry, OdbcDriverSetting::current);
        }
        attrs = resolved;
    }

    auto connection = std::make_shared<OdbcConnection>();
    std::u16string text = wide(attrs.toString());
    const QString target = dsn.isEmpty() ? attrs.value(QStringLiteral("DRIVER")) : dsn;
    try {
        connection->connect(text, target, attrs.value(QStringLiteral("UID")), password);
    } catch (...) {
        wipe(text);
        throw;
    }
    wipe(text);
    return std::make_unique<OdbcSession>(std::move(connection), target);
}

namespace {
[[maybe_unused]] const bool registered = registerBackend(ConnectionString::Kind::Odbc, openOdbcSession);
} // namespace

} // namespace platform
