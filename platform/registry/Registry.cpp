/*
 * Chooses which Registry implementation stands behind the machine root and the user root, from two
 * hive paths and a refusal flag that share one mutex. The factories read these settings when
 * called, so a later change reaches only the registries made after it. localMachine() may wrap its
 * result so that openings for writing fail, while currentUser() ignores the flag.
 */
#include "Registry.h"
#include "HiveFile.h"

#include <QMutex>

namespace platform {

namespace {
// Set at start-up and by tests; read by whichever thread opens a connection.
QMutex& hiveLock()
{
    static QMutex lock;
    return lock;
}
// The reference is to be used only with hiveLock() held. The public accessors copy the string out
// before their locker releases it.
QString& hivePath()
{
    static QString path;
    return path;
}
QString& userHivePath()
{
    static QString path;
    return path;
}
bool& machineRefused()
{
    static bool refused = false;
    return refused;
}

// HKEY_LOCAL_MACHINE as a standard user sees it: readable, never opened for writing.
class ReadOnlyRegistry : public Registry {
public:
    explicit ReadOnlyRegistry(std::unique_ptr<Registry> inner)
        : m_inner(std::move(inner))
    {
    }
    std::unique_ptr<RegistryKey> openKey(const QString& path, Access access, bool create) override
    {
        // Refused before the inner registry is asked, so ReadWrite with create makes no key.
        if (access == Access::ReadWrite)
            return nullptr;
        return m_inner->openKey(path, access, create);
    }

private:
    std::unique_ptr<Registry> m_inner;
};

class EmptyRegistry : public Registry {
public:
    std::unique_ptr<RegistryKey> openKey(const QString&, Access, bool) override { return nullptr; }
};
} // namespace

QString Registry::hiveLocation()
{
    QMutexLocker locker(&hiveLock());
    return hivePath();
}

void Registry::setHiveLocation(const QString& path)
{
    QMutexLocker locker(&hiveLock());
    hivePath() = path;
}

QString Registry::userHiveLocation()
{
    QMutexLocker locker(&hiveLock());
    return userHivePath();
}

void Registry::setUserHiveLocation(const QString& path)
{
    QMutexLocker locker(&hiveLock());
    userHivePath() = path;
}

void Registry::setMachineWritesRefused(bool refused)
{
    QMutexLocker locker(&hiveLock());
    machineRefused() = refused;
}

bool Registry::machineWritesRefused()
{
    QMutexLocker locker(&hiveLock());
    return machineRefused();
}

#ifdef _WIN32
std::unique_ptr<Registry> makeWindowsRegistry(bool currentUser); // RegistryWin.cpp
#endif

std::unique_ptr<Registry> Registry::localMachine()
{
    // The copy ends the locking here. HiveFileRegistry then reads its file without holding up
    // other threads.
    const QString hive = hiveLocation();
    std::unique_ptr<Registry> registry;
#ifdef _WIN32
    if (hive.isEmpty())
        registry = makeWindowsRegistry(false);
#endif
    if (!registry && hive.isEmpty())
        throw RegistryError(DataError::Kind::Internal, {},
                            QStringLiteral("No registry hive file is set up: the program names one at start-up."));
    if (!registry)
        registry = std::make_unique<HiveFileRegistry>(hive);
    // The flag is sampled once: a registry already handed out keeps its behaviour when the flag
    // changes.
    if (machineWritesRefused())
        return std::make_unique<ReadOnlyRegistry>(std::move(registry));
    return registry;
}

std::unique_ptr<Registry> Registry::currentUser()
{
    const QString hive = userHiveLocation();
    if (!hive.isEmpty())
        return std::make_unique<HiveFileRegistry>(hive, QStringLiteral("HKEY_CURRENT_USER"));
#ifdef _WIN32
    return makeWindowsRegistry(true);
#else
    // Here a missing setting is no error: each openKey() returns nullptr, as for a missing key,
    // where localMachine() throws.
    return std::make_unique<EmptyRegistry>();
#endif
}

} // namespace platform
