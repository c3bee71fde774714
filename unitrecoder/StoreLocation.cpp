#include "StoreLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace unitrecoder::storelocation {

const char* const StoreFileName = "ysdw.mdb";

namespace {

bool sameFolder(const QString& a, const QString& b)
{
    const QFileInfo left(a), right(b);
    const QString l = left.exists() ? left.canonicalFilePath() : QDir::cleanPath(left.absoluteFilePath());
    const QString r = right.exists() ? right.canonicalFilePath() : QDir::cleanPath(right.absoluteFilePath());
#ifdef _WIN32
    return l.compare(r, Qt::CaseInsensitive) == 0;
#else
    return l == r;
#endif
}

} // namespace

QString userDataFolder()
{
#ifdef _WIN32
    // The roaming profile's folder, where Windows programs keep a user's own files.
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return QDir::cleanPath(QDir::fromNativeSeparators(appData)) + QStringLiteral("/unitrecoder");
#endif
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/unitrecoder");
}

QString choose(const QString& startFolder, const QString& programFolder, const QString& userData,
               const std::function<bool(const QString&)>& writable)
{
    const QString name = QLatin1String(StoreFileName);
    const QString here = QDir(startFolder).absoluteFilePath(name);
    if (QFileInfo::exists(here))
        return QDir::cleanPath(here);
    if (!sameFolder(startFolder, programFolder) && writable(startFolder))
        return QDir::cleanPath(here);
    return QDir::cleanPath(QDir(userData).absoluteFilePath(name));
}

bool canCreateFilesIn(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-test-XXXXXX")));
    return probe.open();
}

QString storePath()
{
    const QString userData = userDataFolder();
    const QString chosen
        = choose(QDir::currentPath(), QCoreApplication::applicationDirPath(), userData, canCreateFilesIn);
    if (QFileInfo(chosen).absolutePath() == QDir(userData).absolutePath())
        QDir().mkpath(userData);
    return chosen;
}

} // namespace unitrecoder::storelocation
