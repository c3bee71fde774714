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
QString& hivePath()
{
    static QString path;
    return path;
}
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

#ifdef _WIN32
std::unique_ptr<Registry> makeWindowsRegistry(); // RegistryWin.cpp
#endif

std::unique_ptr<Registry> Registry::localMachine()
{
    const QString hive = hiveLocation();
#ifdef _WIN32
    if (hive.isEmpty())
        return makeWindowsRegistry();
#endif
    if (hive.isEmpty())
        throw RegistryError(DataError::Kind::Internal, {},
                            QStringLiteral("No registry hive file is set up: the program names one at start-up."));
    return std::make_unique<HiveFileRegistry>(hive);
}

} // namespace platform
