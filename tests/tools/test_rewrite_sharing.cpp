// A workbook in a folder shared by an office: a colleague of the owner's group rewrites it with
// xlstool, as a real second user (setpriv). The file keeps its group and mode, so the owner and
// the other colleagues can still read and rewrite it; the backup is the owner's old file.
#include "ToolRunner.h"

#include "workbook/WorkbookWriter.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using tooltest::ToolRun;

namespace {

// Ids no account on a test machine is expected to use; setpriv needs no account for them.
constexpr uid_t Owner = 61001;
constexpr uid_t Colleague = 61002;
constexpr uid_t Outsider = 61003;
constexpr gid_t Office = 61000;

// xlstool run as `user`, whose own group has the same number, and who is in `groups`.
ToolRun runAs(uid_t user, const QString& groups, const QStringList& args)
{
    QProcess p;
    const QStringList groupArgs = groups.isEmpty() ? QStringList{QStringLiteral("--clear-groups")}
                                                   : QStringList{QStringLiteral("--groups=") + groups};
    p.start(QStringLiteral("setpriv"),
            QStringList{QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user)} + groupArgs
                + QStringList{QStringLiteral(XLSTOOL_PATH)} + args);
    ToolRun r;
    if (!p.waitForFinished(120000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

struct stat statOf(const std::string& file)
{
    struct stat st { };
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st;
}

} // namespace

TEST(RewriteSharing, AColleagueOfTheFilesGroupKeepsItsGroupAndModeAndTheOwnerCanStillReadIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as two other users needs the administrator";
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is missing";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(dir.path().toUtf8().constData(), 0755), 0);
    // The office's folder: the owner's, writable by the group (no set-group-id bit, so a new
    // file's group is its maker's unless the rewrite sets it).
    const std::string folder = dir.filePath(QStringLiteral("财务")).toStdString();
    ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
    ASSERT_EQ(::chown(folder.c_str(), Owner, Office), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    const std::string file = folder + "/工资数据.xls";
    {
        workbook::WorkbookWriter out(file, std::string("工资"));
        out.setCell(1, 1, "单位编码");
        out.setNumber(2, 1, 1001);
        out.setNumber(3, 1, 1002);
        out.save();
    }
    ASSERT_EQ(::chown(file.c_str(), Owner, Office), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    const QString office = QString::number(Office);
    const QString shown = QString::fromStdString(file);

    ToolRun r = runAs(Colleague, office, {QStringLiteral("rewrite"), shown, QStringLiteral("1001=2001")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();

    const struct stat after = statOf(file);
    EXPECT_EQ(after.st_gid, Office) << "the file took the colleague's own group";
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    // The new file is the colleague's (only the administrator can give a file away).
    EXPECT_EQ(after.st_uid, Colleague);
    // The backup is the owner's file as it was.
    const struct stat backup = statOf(folder + "/工资数据(替换前).xls");
    EXPECT_EQ(backup.st_uid, Owner);
    EXPECT_EQ(backup.st_gid, Office);
    EXPECT_EQ(backup.st_mode & 07777, 0660u);

    // The owner reads it, and rewrites it in turn.
    r = runAs(Owner, office, {QStringLiteral("csv"), shown, QStringLiteral("1")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("单位编码\n2001\n1002\n"));
    r = runAs(Owner, office, {QStringLiteral("rewrite"), shown, QStringLiteral("1002=2002")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(statOf(file).st_gid, Office);

    // Someone outside the group still cannot read it.
    r = runAs(Outsider, QString(), {QStringLiteral("csv"), shown, QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 1);
}
