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

TEST(RewriteKill, AKilledRewriteLeavesTheOldOrTheNewWorkbook)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A sheet large enough that a rewrite takes a while: 30,000 rows.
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
    ASSERT_EQ(testsupport::ssconvertWrite(csv, path), QString());
    const std::string file = path.toStdString();
    const std::string sheet = readWorkbookFile(file).sheets.at(0).name;

    // The states the file may be in: the original; after 1001 -> a code no RK holds (the
    // stream is rebuilt); after that code -> 1001 again (patched in place).
    const std::vector<std::uint8_t> s0 = readFileBytes(file);
    std::vector<std::uint8_t> s1, s2;
    rewriteCodesInMemory(s0, s1, file, sheet, {{"1001", "98765432109"}});
    rewriteCodesInMemory(s1, s2, file, sheet, {{"98765432109", "1001"}});
    ASSERT_NE(s0, s1);
    ASSERT_NE(s1, s2);

    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delayMs(0, 120);
    int sawNew = 0;
    for (int round = 0; round < 25; ++round) {
        // Each round starts from the original, so the first rewrite rebuilds the stream.
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(reinterpret_cast<const char*>(s0.data()), static_cast<qint64>(s0.size()));
        }
        QProcess child;
        child.start(QStringLiteral(REWRITE_CHILD),
                    {path, QString::fromStdString(sheet), QStringLiteral("1001"), QStringLiteral("98765432109")});
        ASSERT_TRUE(child.waitForStarted(30000));
        ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child did not start rewriting";
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random))); // the kill lands anywhere
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

        const std::vector<std::uint8_t> now = readFileBytes(file);
        const bool known = now == s0 || now == s1 || now == s2;
        ASSERT_TRUE(known) << "round " << round << ": the file is neither the old nor the new workbook";
        sawNew += now != s0;
        EXPECT_NO_THROW(readWorkbookFile(file));
    }
    // The rewrites did run (not every kill came before the first one finished).
    EXPECT_GT(sawNew, 0);
    // Leftover files of killed rewrites never replace the workbook; they are only beside it.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name == QLatin1String("big.xls") || name == QLatin1String("big.csv")
                    || name.startsWith(QLatin1String(".big.xls.")))
            << name.toStdString();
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
            rewriteCodes(path.toStdString(), "S", {{"1001", "98765432109"}});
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
