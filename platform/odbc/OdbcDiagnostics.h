#pragma once

#include <QString>
#include <sql.h>

namespace platform {

// The driver's diagnostic records of a handle (SQLGetDiagRecW), as plain words: the
// "[vendor][component]" prefixes and severity tags dropped, records joined. `sqlState` gets
// the first record's state.
QString odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, QString* sqlState = nullptr);

// A message for a failed call: `what` (what we were doing) and the driver's words. Any
// occurrence of `secret` (the password) is masked, whatever the driver put in its text.
QString odbcFailure(const QString& what, SQLSMALLINT handleType, SQLHANDLE handle, const QString& secret = QString());

QString maskSecret(QString text, const QString& secret);

} // namespace platform
