#pragma once

// The connection strings and statement pieces of the window, built in one place so that a
// path, a password or a sheet name from outside can never change what they say.

#include <QString>

namespace unitrecoder {

// The creation string of the store (the catalog's Create).
QString storeCreateString(const QString& path, const QString& password);
// The open string of the store, the same for every component that reaches it.
QString storeOpenString(const QString& path, const QString& password);
// A workbook opened as a database; `password` opens one protected with a password of its own.
QString workbookString(const QString& path, const QString& password = QString());

// A value of a connection string, quoted when its text could otherwise end or change it.
QString connectionValue(const QString& value);
// A table name as a bracketed identifier ("]" doubled, so no character ends the bracket).
QString bracketedName(const QString& name);

} // namespace unitrecoder
