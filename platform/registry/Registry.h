#pragma once

#include "data/DataError.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace platform {

// A registry value that cannot be written, or that is read as text but holds another type.
class RegistryError : public DataError {
public:
    using DataError::DataError;
};

// One open key. Reads and writes go to the registry at once, as with the Windows API.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    virtual QString path() const = 0; // "SOFTWARE\ODBC\ODBC.INI\X"
    virtual bool valueExists(const QString& name) const = 0;
    virtual QStringList valueNames() const = 0;
    // The text of a REG_SZ or REG_EXPAND_SZ value (unexpanded); empty when absent.
    // Throws RegistryError when the value holds another type.
    virtual QString readString(const QString& name) const = 0;
    // Both throw RegistryError when the value cannot be written.
    virtual void writeString(const QString& name, const QString& text) = 0;       // REG_SZ
    virtual void writeExpandString(const QString& name, const QString& text) = 0; // REG_EXPAND_SZ
};

// HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. On Windows the real registry; elsewhere a hive kept
// in a text file in the regedit export format ("Windows Registry Editor Version 5.00"), at the
// hive location the program names.
class Registry {
public:
    enum class Access { Read, ReadWrite };

    virtual ~Registry() = default;

    // Opens the key at `path` below the root (leading and doubled backslashes ignored, names
    // compared without case). With `create`, a missing key and its missing parents are made.
    // Returns nullptr when the key cannot be opened: it is missing (and not created), or the
    // access is refused, which for a hive file means the file cannot be written.
    // Throws RegistryError when the hive file cannot be read or is damaged.
    virtual std::unique_ptr<RegistryKey> openKey(const QString& path, Access access, bool create) = 0;

    // The registry of this machine: the hive file when one is named, else the real registry
    // on Windows. Off Windows with no hive named, throws RegistryError.
    static std::unique_ptr<Registry> localMachine();

    // The registry of the user running the program, which a standard user may always write:
    // the user's hive file when one is named, else the real one on Windows. Off Windows with
    // none named, a registry without keys (nothing opens).
    static std::unique_ptr<Registry> currentUser();

    // The hive files, as the program names them at start-up (its own folder or setting). On
    // Windows a named file stands in for the real registry, so a program can be tried without
    // touching the machine's. Empty: none named.
    static QString hiveLocation();
    static void setHiveLocation(const QString& path);
    static QString userHiveLocation();
    static void setUserHiveLocation(const QString& path);

    // With refused set, localMachine() answers every opening for writing as Windows answers a
    // standard user there: no key. Reading is unchanged. Lets the programs be tried, and
    // tested under wine (which grants every right), as a user without administrator rights.
    static void setMachineWritesRefused(bool refused);
    static bool machineWritesRefused();
};

// Splits a key path into its names ("\A\\B\" gives A, B).
QStringList registryPathNames(const QString& path);

} // namespace platform
