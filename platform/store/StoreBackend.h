#pragma once

// The local store's back end (SQLCipher files). It registers itself for the Jet connection
// strings; these are for the callers that need the store as such.

#include "data/Backend.h"

namespace platform {

std::unique_ptr<Session> openStoreSession(const ConnectionString& cs);

// Creating a new, empty store file (the catalog's Create); password from the string.
void createStore(const ConnectionString& cs);

// What a store that does not open with its password says (a DataError of kind WrongPassword,
// naming the file): `passwordAdvice` is where the program's users set the password and how to
// change it. Without advice it says to check the program's setting.
QString wrongStorePasswordText(const QString& file, const QString& passwordAdvice = QString());

} // namespace platform
