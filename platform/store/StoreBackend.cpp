// Placeholder until the SQLCipher store back end lands.
#include "data/Backend.h"
#include "data/DataError.h"

namespace platform {
std::unique_ptr<Session> openStoreSession(const ConnectionString&) { throw DataError(QStringLiteral("The local store back end is not built yet.")); }
void createStore(const ConnectionString&) { throw DataError(QStringLiteral("The local store back end is not built yet.")); }
}
