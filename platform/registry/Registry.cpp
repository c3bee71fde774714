#include "Registry.h"
#include "HiveFile.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

namespace {
QString& hiveOverride()
{
    static QString path;
    return path;
}
} // namespace

QString Registry::hiveLocation()
{
    if (!hiveOverride().isEmpty())
        return hiveOverride();
    const QString fromEnv = qEnvironmentVariable("SCHEMAVIEWER_REGISTRY_HIVE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/schemaviewer/HKEY_LOCAL_MACHINE.reg");
}

void Registry::setHiveLocation(const QString& path) { hiveOverride() = path; }

#ifdef _WIN32
std::unique_ptr<Registry> makeWindowsRegistry(); // RegistryWin.cpp
#endif

std::unique_ptr<Registry> Registry::localMachine()
{
#ifdef _WIN32
    // A hive file named on purpose wins, so the program can be tried without touching the
    // machine's registry.
    if (hiveOverride().isEmpty() && qEnvironmentVariableIsEmpty("SCHEMAVIEWER_REGISTRY_HIVE"))
        return makeWindowsRegistry();
#endif
    return std::make_unique<HiveFileRegistry>(hiveLocation());
}

} // namespace platform
