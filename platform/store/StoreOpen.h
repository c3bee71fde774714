#pragma once

#include "StoreDb.h"

#include <memory>

namespace platform {
class ConnectionString;
}

namespace platform::store {

// Opens an existing store (never creates one). The key is confirmed by reading the
// catalog before anything could write, so a file that fails to open is left untouched.
// Throws DataError naming the file and the reason: missing, no rights, wrong password,
// not a store.
std::shared_ptr<Database> openStoreFile(const ConnectionString& cs);

// Writes a new, empty store; fails when the file exists already.
void createStoreFile(const ConnectionString& cs);

} // namespace platform::store
