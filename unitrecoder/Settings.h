#pragma once

// The program's one setting, StorePassword: the key of the local store "ysdw.mdb".
// Looked up in this order: the environment variable UNITRECODER_STORE_PASSWORD, the user's
// configuration (QSettings, organisation "financetools", application "unitrecoder", key
// "StorePassword"; on Linux ~/.config/financetools/unitrecoder.conf), the default "8056".
// An empty value counts as not set. The value is never printed, logged or shown.

#include <QString>

namespace unitrecoder {

extern const char* const StorePasswordEnvironment; // "UNITRECODER_STORE_PASSWORD"
extern const char* const SettingsOrganisation;     // "financetools"
extern const char* const SettingsApplication;      // "unitrecoder"
extern const char* const StorePasswordKey;         // "StorePassword"

QString storePassword();

// How many backups of a salary workbook its rewrites keep beside it (setting "KeptBackups"
// in the same place as StorePassword; default 10, at least 1).
extern const char* const KeptBackupsKey; // "KeptBackups"
int keptBackups();

// Where the StorePassword in use comes from and how to change it, for the message when the
// store does not open with it. Never holds the password itself.
QString storePasswordAdvice();

} // namespace unitrecoder
