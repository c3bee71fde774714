#include "Backend.h"
#include "ConnectionString.h"
#include "DataError.h"

namespace platform {

std::unique_ptr<Session> openSession(const ConnectionString& cs)
{
    switch (cs.kind()) {
    case ConnectionString::Kind::Store:
        return openStoreSession(cs);
    case ConnectionString::Kind::Workbook:
        return openWorkbookSession(cs);
    case ConnectionString::Kind::Odbc:
        return openOdbcSession(cs);
    case ConnectionString::Kind::Unknown:
        break;
    }
    QString provider = cs.value(QStringLiteral("Provider"));
    throw DataError(provider.isEmpty()
                        ? QStringLiteral("The connection string names no provider.")
                        : QStringLiteral("Provider \"%1\" is not available on this machine.").arg(provider));
}

} // namespace platform
