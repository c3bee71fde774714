#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// The real workbooks of the shared fixtures (read-only: copy before rewriting).
inline QString fixturePath(const QString& relative) { return QDir(QStringLiteral(FIXTURES_DIR)).filePath(relative); }

inline QString buildPath(const QString& relative) { return QDir(QStringLiteral(BUILD_DIR)).filePath(relative); }

// Copies a read-only fixture into `dir` (writable) and returns the copy's path.
inline QString copyFixture(const QString& relative, const QTemporaryDir& dir, const QString& as = QString())
{
    QString target = dir.filePath(as.isEmpty() ? QFileInfo(relative).fileName() : as);
    QFile::remove(target);
    QFile::copy(fixturePath(relative), target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

} // namespace testsupport
