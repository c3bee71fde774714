#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace schemaviewer::programfolder {

namespace {

QString& overrideFolder()
{
    static QString folder;
    return folder;
}

QString withSeparator(QString folder)
{
    folder = QDir::toNativeSeparators(QDir::cleanPath(folder));
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder;
}

// Permission bits say little (root, read-only mounts): try to create a file there.
bool canCreateFilesIn(const QString& folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-test-XXXXXX")));
    return probe.open();
}

} // namespace

QString choose(const QString& executableFolder, const QString& userDataFolder,
               const std::function<bool(const QString&)>& writable)
{
    if (!executableFolder.isEmpty() && writable(executableFolder))
        return withSeparator(executableFolder);
    return withSeparator(userDataFolder);
}

QString path()
{
    if (!overrideFolder().isEmpty())
        return withSeparator(overrideFolder());
    static const QString chosen = [] {
        QString userData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (userData.isEmpty())
            userData = QDir::homePath() + QStringLiteral("/.local/share/schemaviewer");
        return choose(QCoreApplication::applicationDirPath(), userData, [&userData](const QString& folder) {
            if (canCreateFilesIn(folder))
                return true;
            QDir().mkpath(userData);
            return false;
        });
    }();
    return chosen;
}

void setOverride(const QString& folder) { overrideFolder() = folder; }

QString enter()
{
    const QString folder = path();
    QDir().mkpath(folder);
    QDir::setCurrent(folder);
    return folder;
}

} // namespace schemaviewer::programfolder
