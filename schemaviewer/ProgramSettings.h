#pragma once

#include "odbc/DataSources.h"

#include <QString>

// What a machine sets up for schemaviewer outside the program, handed to the platform at
// start-up:
// - the registry hive file (off Windows): the environment variable SCHEMAVIEWER_REGISTRY_HIVE,
//   else HKEY_LOCAL_MACHINE.reg in schemaviewer's per-user data folder
//   (~/.local/share/schemaviewer/). On Windows only the variable names one; without it the
//   machine's registry is used.
// - the ODBC driver for data sources only the registry knows: SCHEMAVIEWER_ODBC_DRIVER and
//   SCHEMAVIEWER_ODBC_OPTIONS, else "driver" and "options" in the [odbc] section of the
//   settings file (~/.config/schemaviewer/schemaviewer.ini), read as the user wrote them
//   (platform::SettingsFile). The options of the file count only with its driver, unless the
//   variable gives them.
namespace schemaviewer::programsettings {

extern const char* const HiveVariable;          // "SCHEMAVIEWER_REGISTRY_HIVE"
extern const char* const DriverVariable;        // "SCHEMAVIEWER_ODBC_DRIVER"
extern const char* const DriverOptionsVariable; // "SCHEMAVIEWER_ODBC_OPTIONS"

QString hiveLocation();
QString settingsFilePath();

// Read afresh at each call. Throws platform::SettingsFileError (in Chinese, naming the file
// and the key) when a value it needs cannot be read.
platform::OdbcDriverSetting odbcDriverSetting();

// Hands the hive location and the driver setting's source to the platform.
void handToPlatform();

} // namespace schemaviewer::programsettings
