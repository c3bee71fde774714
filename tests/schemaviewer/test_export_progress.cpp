// The export's progress text and the hand-over of texts from the worker to the window.
#include "ExportProgress.h"
#include "text/Gbk.h"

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

} // namespace
