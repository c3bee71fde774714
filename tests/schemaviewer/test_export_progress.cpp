// The export's progress text, the hand-over of texts from the worker to the window, and
// where the export's file goes.
#include "ExportChoice.h"
#include "ExportProgress.h"
#include "text/Gbk.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ExportProgressText, OneMarkPerRowAndBackToTheBaseTextPast55GbkBytes)
{
    const QString base = schemaviewer::exporttext::running();
    ASSERT_EQ(platform::gbkLength(base), 21);
    QString text = base;
    for (int rows = 1; rows <= 200; ++rows) {
        text = schemaviewer::exporttext::afterRow(text);
        ASSERT_EQ(text, base + QString(rows % 35, QLatin1Char('>'))) << "after " << rows << " rows";
        ASSERT_LE(platform::gbkLength(text), 55);
    }
}

TEST(ExportProgressText, RowMarksFollowTheRule)
{
    schemaviewer::exporttext::RowMarks marks;
    QString text = schemaviewer::exporttext::running();
    EXPECT_EQ(marks.text(), text);
    for (int rows = 1; rows <= 200; ++rows) {
        text = schemaviewer::exporttext::afterRow(text);
        ASSERT_EQ(marks.addRow(), text) << "after " << rows << " rows";
    }
}

TEST(ExportProgressText, FixedTexts)
{
    EXPECT_EQ(schemaviewer::exporttext::running(), QStringLiteral("导出数据到XLS表进行中"));
    EXPECT_EQ(schemaviewer::exporttext::done(), QStringLiteral("导出完成！"));
    EXPECT_TRUE(
        schemaviewer::exporttext::cannotRead(QStringLiteral("no such table")).startsWith(QStringLiteral("导出失败")));
    EXPECT_TRUE(schemaviewer::exporttext::cannotRead(QStringLiteral("no such table"))
                    .contains(QStringLiteral("no such table")));
    const QString write
        = schemaviewer::exporttext::cannotWrite(QStringLiteral("/x/a.xls"), QStringLiteral("Permission denied"));
    EXPECT_TRUE(write.contains(QStringLiteral("/x/a.xls")));
    EXPECT_TRUE(write.contains(QStringLiteral("Permission denied")));
    EXPECT_FALSE(schemaviewer::exporttext::noOpenTable().isEmpty());
}

TEST(ExportProgressHandOver, ReaderSeesTextsInOrderAndAlwaysTheFinalOne)
{
    ExportProgress progress;
    constexpr int Rows = 20000;
    std::thread worker([&progress] {
        QString text = schemaviewer::exporttext::running();
        progress.publish(text);
        for (int i = 0; i < Rows; ++i) {
            text = schemaviewer::exporttext::afterRow(text);
            progress.publish(text);
        }
        progress.finish(schemaviewer::exporttext::done());
    });
    quint64 lastSerial = 0;
    bool finished = false;
    bool wentBack = false;
    QString text;
    while (!finished) {
        quint64 serial = 0;
        text = progress.latest(&serial, &finished);
        wentBack = wentBack || serial < lastSerial; // an older text after a newer one
        lastSerial = serial;
    }
    worker.join();
    EXPECT_FALSE(wentBack);
    EXPECT_EQ(text, schemaviewer::exporttext::done());
    EXPECT_EQ(lastSerial, quint64(Rows + 2));
    EXPECT_TRUE(progress.waitFinished(0));
}

TEST(ExportProgressHandOver, WaitTimesOutWhileRunning)
{
    ExportProgress progress;
    progress.publish(schemaviewer::exporttext::running());
    EXPECT_FALSE(progress.waitFinished(20));
    EXPECT_FALSE(progress.isFinished());
}

TEST(ExportProgressText, ElapsedTimeAndRowCount)
{
    const struct {
        qint64 ms;
        const char* text;
    } times[]
        = {{0, "用时 0:00"},        {999, "用时 0:00"},        {7000, "用时 0:07"},       {62000, "用时 1:02"},
           {3599000, "用时 59:59"}, {3600000, "用时 1:00:00"}, {3723000, "用时 1:02:03"}, {90000000, "用时 25:00:00"}};
    for (const auto& t : times)
        EXPECT_EQ(schemaviewer::exporttext::elapsed(t.ms), QString::fromUtf8(t.text)) << t.ms;
    EXPECT_EQ(schemaviewer::exporttext::rowsWritten(0), QStringLiteral("已写入 0 行"));
    EXPECT_TRUE(schemaviewer::exporttext::rowsWritten(1234567).contains(QStringLiteral("行")));
    const QString done = schemaviewer::exporttext::doneMessage(QStringLiteral("C:\\数据\\EMP.xlsx"), 36);
    EXPECT_TRUE(done.startsWith(schemaviewer::exporttext::done()));
    EXPECT_TRUE(done.contains(QStringLiteral("C:\\数据\\EMP.xlsx")));
    EXPECT_TRUE(done.contains(QStringLiteral("36 行")));
}

TEST(ExportChoice, TheTablesNameAsAFileName)
{
    const struct {
        const char* table;
        const char* preset;
    } cases[] = {
        {"EMP", "EMP.xls"},
        {"工资表", "工资表.xls"},
        {"A/B\\C:D*E?F\"G<H>I|J", "A_B_C_D_E_F_G_H_I_J.xls"}, // what a Windows file name cannot hold
        {"TAB\tLE", "TAB_LE.xls"},
        {"ENDS.", "ENDS.xls"}, // Windows drops trailing dots and blanks
        {"  PADDED  ", "PADDED.xls"},
        {"", "oracle导出数据表.xls"}, // no table shown
        {"...", "oracle导出数据表.xls"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(schemaviewer::exportchoice::presetName(QString::fromUtf8(c.table)), QString::fromUtf8(c.preset))
            << c.table;
}

TEST(ExportChoice, TheChosenFilterAddsItsExtensionUnlessTheNameHasOne)
{
    const QStringList filters = schemaviewer::exportchoice::filters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].contains(QStringLiteral("*.xls)")));
    EXPECT_TRUE(filters[1].contains(QStringLiteral("*.xlsx)")));
    const struct {
        const char* accepted;
        int filter;
        const char* target;
    } cases[] = {
        {"/d/工资", 1, "/d/工资.xlsx"},
        {"/d/工资", 0, "/d/工资.xls"},
        {"/d/a.xlsx", 1, "/d/a.xlsx"},
        {"/d/a.xlsx", 0, "/d/a.xlsx"}, // the typed extension decides: name and content agree
        {"/d/a.XLS", 1, "/d/a.XLS"},
        {"/d/a.csv", 1, "/d/a.csv.xlsx"},
        {"/d/v1.2", 0, "/d/v1.2.xls"},
        {"/d/a.xls.bak", 1, "/d/a.xls.bak.xlsx"},
        {"", 1, ""}, // cancelled
    };
    for (const auto& c : cases)
        EXPECT_EQ(schemaviewer::exportchoice::targetFile(QString::fromUtf8(c.accepted), c.filter),
                  QString::fromUtf8(c.target))
            << c.accepted << " with filter " << c.filter;
}

// The documents folder where the user has one (as the XDG user-dirs file names it), the home
// folder where it is missing; never the program's folder.
TEST(ExportChoice, TheDialogStartsInTheDocumentsFolderOrHome)
{
#ifdef _WIN32
    // Windows names the user's documents folder itself; it exists for every user.
    const QString documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir(documentsFolder).exists());
    EXPECT_EQ(schemaviewer::exportchoice::startFolder(), documentsFolder);
    return;
#endif
    QTemporaryDir base;
    const QString config = base.filePath(QStringLiteral("config"));
    const QString documents = base.filePath(QStringLiteral("我的文档"));
    QDir().mkpath(config);
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
    dirs.close();
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());

    EXPECT_EQ(schemaviewer::exportchoice::startFolder(), QDir::homePath()); // not made yet
    QDir().mkpath(documents);
    EXPECT_EQ(schemaviewer::exportchoice::startFolder(), documents);

    if (oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

} // namespace
