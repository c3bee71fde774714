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

void Registry::setHiveLocation(const QString& path)
{
    hiveOverride() = path;
}

#ifndef _WIN32
std::unique_ptr<Registry> Registry::localMachine()
{
    return std::make_unique<HiveFileRegistry>(hiveLocation());
}
#endif

} // namespace platform
