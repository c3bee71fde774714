#pragma once

#include <QString>

namespace platform {
class Registry;
}

// The Oracle client environment and the ODBC data source the login registers, so that
// nobody has to set up a client connection by hand.
namespace schemaviewer::clientsetup {

// Registry key paths below HKEY_LOCAL_MACHINE (the data-source keys also below
// HKEY_CURRENT_USER, where the driver manager finds a user's own data sources).
QString environmentKey();                  // "\SYSTEM\ControlSet001\Control\Session Manager\Environment"
QString dataSourceKey(const QString& sid); // "\SOFTWARE\ODBC\ODBC.INI\" + sid
QString dataSourceListKey();               // "\SOFTWARE\ODBC\ODBC.INI\ODBC Data Sources"
QString fileDataSourceKey();               // "\SOFTWARE\ODBC\ODBC.INI\ODBC File DSN"

QString clientCharacterSet(); // "SIMPLIFIED CHINESE_CHINA.ZHS16GBK"

// Makes the four keys hold their wanted values for this login (the password is never
// involved). A data-source key that cannot be opened in `machine` (a standard user has no
// right to write there) is written in `currentUser` instead, when given: the data source is
// then the user's own. Any other key that cannot be opened is skipped; a value that cannot
// be written, or is read as text but holds another type, throws platform::RegistryError.
void registerClient(platform::Registry& machine, const QString& programFolder, const QString& sid, const QString& user,
                    platform::Registry* currentUser = nullptr);

// The client values also in this process's environment, so the driver that the first login
// loads finds them: TNS_ADMIN is the program folder (where tnsnames.ora was written);
// NLS_LANG, unless already set, is the registered value or the client character set.
// ORACLE_HOME stays as it is: an installed client needs its own.
void applyToProcess(platform::Registry& registry, const QString& programFolder);

} // namespace schemaviewer::clientsetup
