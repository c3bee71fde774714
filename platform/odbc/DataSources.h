#pragma once

#include "OdbcAttributes.h"

#include <QString>
#include <functional>

namespace platform {

class Registry;

// Which ODBC driver serves a data source that only the registry knows (the login registers
// its data source there, as on Windows, where the driver manager reads it from the registry;
// unixODBC reads only its own odbc.ini files).
struct OdbcDriverSetting {
    QString driver;     // the driver library's path, or a driver name from odbcinst.ini
    QString options;    // further "key=value;" attributes for the driver; "%NAME%" in a value
                        // stands for the data source's value NAME (e.g. "DBQ=%SERVER%")
    QString whereToSet; // how the program's users name a driver, for the message when none is

    // The program hands its own source at start-up (its environment, its settings file). It is
    // asked each time a data source only the registry knows is opened, from any thread, so a
    // corrected settings file counts at the next login; it throws DataError when its settings
    // cannot be read. No source: no driver is set up.
    using Source = std::function<OdbcDriverSetting()>;
    static void setSource(Source source);
    static OdbcDriverSetting current();
};

// The registry key of a data source: "\SOFTWARE\ODBC\ODBC.INI\" + name.
QString dataSourceKeyPath(const QString& dsn);

// The connection attributes to hand the driver manager. A data source the driver manager
// knows (`known`) is used as it is. One it does not know, but which has a key in the
// registry, becomes a driver connection: DRIVER from the setting, then the key's values (its
// Windows driver path, name and description left out), then the setting's options, then the
// attributes given, which win. Anything else is left to the driver manager, which reports it.
// The setting is asked for only when the data source is registered; throws DataError when no
// driver is set up then, or when the setting cannot be read.
OdbcAttributes resolveDataSource(const OdbcAttributes& given, const std::function<bool(const QString&)>& known,
                                 Registry& registry, const OdbcDriverSetting::Source& setting);

// True when unixODBC's configuration (user or system odbc.ini) defines the data source.
bool driverManagerKnows(const QString& dsn);

} // namespace platform
