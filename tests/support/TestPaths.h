#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>

namespace testsupport {

// The real workbooks kept in the repository (tests/fixtures, read-only: copy before rewriting).
// A test names a file as "xls/name.xls"; a name missing here is a fault of the test, not a skip.
inline QString fixturePath(const QString& relative)
{
    const QString path = QDir(QStringLiteral(REPO_FIXTURES_DIR)).filePath(relative);
    if (!QFileInfo::exists(path))
        throw std::runtime_error("fixture " + relative.toStdString() + " is not in tests/fixtures ("
                                 + path.toStdString() + "): copy it there with its MANIFEST.tsv row");
    return path;
}

// The whole shared corpus of real workbooks beside the checkout, when it is there (an extra a
// test may add; a clone standing alone has none). Empty when absent.
inline QString sharedFixturesDir()
{
    const QDir dir(QStringLiteral(SHARED_FIXTURES_DIR));
    return dir.exists() ? dir.absolutePath() : QString();
}

inline QString buildPath(const QString& relative) { return QDir(QStringLiteral(BUILD_DIR)).filePath(relative); }

// Copies a read-only fixture into `dir` (writable) and returns the copy's path. A copy that
// fails throws, so the test stops there instead of testing a missing file.
inline QString copyFixture(const QString& relative, const QTemporaryDir& dir, const QString& as = QString())
{
    const QString source = fixturePath(relative);
    const QString target = dir.filePath(as.isEmpty() ? QFileInfo(relative).fileName() : as);
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw std::runtime_error("cannot replace " + target.toStdString() + " with a copy of the fixture");
    QFile in(source);
    if (!in.copy(target))
        throw std::runtime_error("cannot copy fixture " + source.toStdString() + " to " + target.toStdString() + ": "
                                 + in.errorString().toStdString());
    if (!QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        throw std::runtime_error("cannot make the fixture copy " + target.toStdString() + " writable");
    return target;
}

} // namespace testsupport
