// Placeholder until the workbook back end lands.
#include "data/Backend.h"
#include "data/DataError.h"

namespace platform {
std::unique_ptr<Session> openWorkbookSession(const ConnectionString&) { throw DataError(QStringLiteral("The workbook back end is not built yet.")); }
}
