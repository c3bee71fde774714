#pragma once

// The local store's back end (SQLCipher files). It registers itself for the Jet connection
// strings; these are for the callers that need the store as such.

#include "data/Backend.h"

namespace platform {

std::unique_ptr<Session> openStoreSession(const ConnectionString& cs);

// Creating a new, empty store file (the catalog's Create); password from the string.
void createStore(const ConnectionString& cs);

} // namespace platform
