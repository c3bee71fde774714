#pragma once

#include "odbc/DataSources.h"

#include <QString>

// What a machine sets up for schemaviewer outside the program, handed to the platform at
// start-up:
// - the registry hive file (off Windows): the environment variable SCHEMAVIEWER_REGISTRY_HIVE,
//   else HKEY_LOCAL_MACHINE.reg in schemaviewer's per-user data folder
//   (~/.local/share/schemaviewer/). On Windows only the variable names one; without it the
//   machine's registry is used. HKEY_CURRENT_USER likewise: SCHEMAVIEWER_USER_REGISTRY_HIVE,
//   else HKEY_CURRENT_USER.reg beside it off Windows, the user's registry on Windows.
// - SCHEMAVIEWER_REFUSE_MACHINE_REGISTRY=1: HKEY_LOCAL_MACHINE is not written, as for a
//   standard user on Windows (to try that where every right is granted, as under wine).
// - the ODBC driver for data sources only the registry knows: SCHEMAVIEWER_ODBC_DRIVER and
//   SCHEMAVIEWER_ODBC_OPTIONS, else "driver" and "options" in the [odbc] section of the
//   settings file (~/.config/schemaviewer/schemaviewer.ini), read as the user wrote them
//   (platform::SettingsFile). The options of the file count only with its driver, unless the
//   variable gives them.
namespace schemaviewer::programsettings {

extern const char* const HiveVariable;          // "SCHEMAVIEWER_REGISTRY_HIVE"
extern const char* const UserHiveVariable;      // "SCHEMAVIEWER_USER_REGISTRY_HIVE"
extern const char* const RefuseMachineVariable; // "SCHEMAVIEWER_REFUSE_MACHINE_REGISTRY"
extern const char* const DriverVariable;        // "SCHEMAVIEWER_ODBC_DRIVER"
extern const char* const DriverOptionsVariable; // "SCHEMAVIEWER_ODBC_OPTIONS"

QString hiveLocation();
QString userHiveLocation();
QString settingsFilePath();

// Read afresh at each call. Throws platform::SettingsFileError (in Chinese, naming the file
// and the key) when a value it needs cannot be read.
platform::OdbcDriverSetting odbcDriverSetting();

// Hands the hive locations, the refusal of the machine's registry and the driver setting's
// source to the platform.
void handToPlatform();

} // namespace schemaviewer::programsettings
