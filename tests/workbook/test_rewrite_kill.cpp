// A process killed in the middle of a rewrite leaves the workbook as it was before that
// rewrite or as it is after it: never a mixture, never a broken file.

#include "MakeWorkbook.h"

#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace workbook;

namespace {

struct ChildRun {
    QByteArray out;
    bool paused = false;
};

// Runs the helper with a pause at `step` (-1: none) and, when it pauses, kills it with SIGKILL.
ChildRun runChild(const QString& file, const QString& backup, long step, int killAfterMs = -1)
{
    QProcess child;
    child.start(QStringLiteral(REWRITE_CHILD),
                {file, QString(), QString::number(step), backup, QStringLiteral("1001=98765432109"),
                 QStringLiteral("1002=1003")});
    ChildRun run;
    if (!child.waitForStarted(30000))
        return run;
    const QByteArray wanted = killAfterMs >= 0 ? QByteArray("step 0") : QByteArray("paused ");
    while (!run.out.contains(wanted) && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        run.out += child.readAllStandardOutput();
    }
    if (killAfterMs >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    run.paused = run.out.contains("paused ");
    if (child.state() == QProcess::Running)
        child.kill(); // SIGKILL
    child.waitForFinished(30000);
    run.out += child.readAllStandardOutput();
    return run;
}

} // namespace

// The kill points come from a measured run: the rewrite pauses at a chosen step of its progress
// and is killed there, so both outcomes occur whatever the machine's speed. The steps before the
// new file takes the old one's place must leave the old workbook; the steps after, the new one.
TEST(RewriteKill, AKilledRewriteLeavesTheOldOrTheNewWorkbook)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A sheet large enough that the rewrite has several steps: 30,000 rows.
    const QString csv = dir.filePath(QStringLiteral("big.csv"));
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QTextStream out(&f);
        out << QStringLiteral("姓名,单位编码,金额,备注\n");
        for (int i = 0; i < 30000; ++i)
            out << QStringLiteral("职工%1,%2,%3.25,第%4行\n")
                       .arg(i)
                       .arg(i % 3 == 0 ? 1001 : 1002 + i % 50)
                       .arg(i)
                       .arg(i);
    }
    const QString path = dir.filePath(QStringLiteral("big.xls"));
    const QString backup = dir.filePath(QStringLiteral("big(替换前).xls"));
    ASSERT_EQ(testsupport::ssconvertWrite(csv, path), QString());
    const std::string file = path.toStdString();

    // The two states the file may be in: the original, and after the whole list (1001 becomes a
    // code no RK holds, so the stream is rebuilt).
    const std::vector<std::uint8_t> s0 = readFileBytes(file);
    std::vector<std::uint8_t> s1;
    rewriteWorkbookBytes(s0, s1, {file, "", "单位编码", {{"1001", "98765432109"}, {"1002", "1003"}}, {}});
    ASSERT_NE(s0, s1);
    auto restore = [&] {
        QFile::remove(backup);
        QFile::remove(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(s0.data()), static_cast<qint64>(s0.size()));
    };
    auto leftovers = [&] {
        return QDir(dir.path()).entryList({QStringLiteral(".big.xls.rewrite-*.tmp")}, QDir::Files | QDir::Hidden);
    };

    // The measured run: every step, and which of them come once the new file is in place.
    restore();
    const ChildRun measured = runChild(path, backup, -1);
    ASSERT_TRUE(measured.out.contains("done ")) << measured.out.toStdString();
    ASSERT_EQ(readFileBytes(file), s1);
    std::vector<QByteArray> steps;
    for (const QByteArray& line : measured.out.split('\n'))
        if (line.startsWith("step ") || line == "returned")
            steps.push_back(line);
    const long count = measured.out.mid(measured.out.indexOf("done ") + 5).trimmed().toLong();
    ASSERT_EQ(static_cast<long>(steps.size()), count) << measured.out.toStdString();
    // Stage 3 is the replacement; its fraction 1 (and the return) come after the rename.
    auto completed = [&](long step) { return steps[step] == "returned" || steps[step].endsWith(" 3 1.000"); };
    long firstReplacing = -1;
    for (long i = 0; i < count && firstReplacing < 0; ++i)
        if (steps[i].startsWith("step " + QByteArray::number(i) + " 3 "))
            firstReplacing = i;
    ASSERT_GT(firstReplacing, 2) << measured.out.toStdString();

    std::vector<long> points{0, firstReplacing - 1, firstReplacing, firstReplacing + 1, count - 1};
    std::mt19937 random(20261217);
    for (int i = 0; i < 8; ++i)
        points.push_back(std::uniform_int_distribution<long>(0, count - 1)(random));

    int sawOld = 0, sawNew = 0;
    for (long point : points) {
        SCOPED_TRACE("killed at step " + std::to_string(point) + ": " + steps[point].toStdString());
        restore();
        const ChildRun run = runChild(path, backup, point);
        ASSERT_TRUE(run.paused) << run.out.toStdString();
        const std::vector<std::uint8_t> now = readFileBytes(file);
        if (completed(point)) {
            EXPECT_EQ(now, s1) << "the new workbook is not in place";
            ++sawNew;
        } else {
            EXPECT_EQ(now, s0) << "the old workbook is not in place";
            ++sawOld;
        }
        EXPECT_NO_THROW(readWorkbookFile(file));
        // A backup, when there is one yet, is the whole old workbook.
        if (QFile::exists(backup)) {
            EXPECT_EQ(readFileBytes(backup.toStdString()), s0);
        }
        // Killed with the new file complete but not yet in place: its temporary name is left.
        if (point == firstReplacing) {
            EXPECT_FALSE(leftovers().isEmpty());
        }
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);

    // Kills at moments the machine decides: never anything but the two states.
    std::uniform_int_distribution<int> delayMs(0, 150);
    for (int round = 0; round < 6; ++round) {
        restore();
        const ChildRun run = runChild(path, backup, -1, delayMs(random));
        const std::vector<std::uint8_t> now = readFileBytes(file);
        EXPECT_TRUE(now == s0 || now == s1) << "round " << round << ": neither the old nor the new workbook";
    }

    // The next rewrite of the file clears what killed ones left beside it.
    restore();
    ASSERT_EQ(runChild(path, backup, firstReplacing).paused, true);
    ASSERT_FALSE(leftovers().isEmpty());
    rewriteWorkbook({file, "", "单位编码", {{"1001", "98765432109"}, {"1002", "1003"}}, {}});
    EXPECT_EQ(readFileBytes(file), s1);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    QStringList expected{QStringLiteral("big.csv"), QStringLiteral("big.xls")};
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// A disk that fills up while the new file is written: the rewrite fails with a clear error,
// the workbook stays as it was and nothing is left beside it. The full disk is simulated by
// a file-size limit in a child process (writes past it fail as on a full disk).
TEST(RewriteKill, AFullDiskLeavesTheWorkbookAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("full.xls"));
    ASSERT_EQ(wbtest::makeWorkbook(path, {{QStringLiteral("S"), {{"单位编码"}, {1001}, {1002}}}}), QString());
    const std::vector<std::uint8_t> before = readFileBytes(path.toStdString());

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            before.size() / 2, before.size() / 2
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = "no error";
        int code = 1;
        try {
            rewriteWorkbook({path.toStdString(), "S", "单位编码", {{"1001", "98765432109"}}, {}});
        } catch (const WorkbookError& e) {
            message = e.what();
            code = e.kind() == WorkbookError::Kind::WriteFailed ? 0 : 2;
        }
        (void)!::write(pipeFds[1], message.data(), message.size());
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        message.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
    EXPECT_NE(message.find("full.xls"), std::string::npos) << message;
    EXPECT_NE(message.find("was not changed"), std::string::npos) << message;
    EXPECT_EQ(readFileBytes(path.toStdString()), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("full.xls")});
}
