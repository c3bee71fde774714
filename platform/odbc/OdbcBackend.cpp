// Placeholder until the ODBC back end lands.
#include "data/Backend.h"
#include "data/DataError.h"

namespace platform {
std::unique_ptr<Session> openOdbcSession(const ConnectionString&) { throw DataError(QStringLiteral("The ODBC back end is not built yet.")); }
}
