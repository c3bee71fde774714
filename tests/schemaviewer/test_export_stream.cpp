// The export's reading side, on a back end of its own that hands rows out block by block: the
// rows arrive in order whatever the number of blocks, a read that fails halfway is reported
// and leaves no file, and a writer that stalls holds only a few blocks read ahead.
#include "ExportProgress.h"
#include "ExportWorker.h"
#include "Wait.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "workbook/Workbook.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// What the next select of the test provider returns.
struct Source {
    int rows = 0;
    int failAfter = -1;            // the fetch that would pass this row throws instead
    std::atomic<int> handedOut{0}; // rows given to the export so far
};

Source& source()
{
    static Source s;
    return s;
}

QString valueOf(int row) { return QStringLiteral("行%1").arg(row, 6, 10, QLatin1Char('0')); }

class CountingCursor : public platform::ResultCursor {
public:
    QStringList fieldNames() const override { return {QStringLiteral("N"), QStringLiteral("V")}; }
    bool fetch(std::size_t maxRows, std::vector<platform::Row>& out) override
    {
        Source& s = source();
        const int from = s.handedOut;
        const int to = std::min(s.rows, from + static_cast<int>(maxRows));
        if (s.failAfter >= 0 && to > s.failAfter)
            throw platform::DataError(QStringLiteral("the connection to the server was lost"));
        for (int row = from + 1; row <= to; ++row)
            out.push_back({{QString::number(row), valueOf(row)}, -1});
        s.handedOut = to;
        return to < s.rows;
    }
};

class CountingSession : public platform::Session {
public:
    QStringList tableNames() override { return {}; }
    std::unique_ptr<platform::ResultCursor> select(const QString&, const platform::Params&) override
    {
        return std::make_unique<CountingCursor>();
    }
    qint64 execute(const QString&, const platform::Params&) override { return 0; }
};

class ExportStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::registerProvider(QStringLiteral("ExportStreamTest"), [](const platform::ConnectionString&) {
            return std::make_unique<CountingSession>();
        });
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { exportRowHook = nullptr; }

    void prepare(int rows, int failAfter = -1)
    {
        source().rows = rows;
        source().failAfter = failAfter;
        source().handedOut = 0;
    }

    ExportJob job(const QString& name) const
    {
        ExportJob j;
        j.caption = QStringLiteral("数据表：TEST.ROWS");
        j.fieldNames = {QStringLiteral("N"), QStringLiteral("V")};
        j.connectionString = QStringLiteral("Provider=ExportStreamTest;Data Source=rows");
        j.sql = QStringLiteral("select * from rows");
        j.fileName = dir.filePath(name);
        return j;
    }

    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir dir;
};

TEST_F(ExportStream, RowsOfManyBlocksArriveInOrder)
{
    // Not a whole number of blocks, so the last one is short.
    constexpr int Rows = 5 * 1024 + 17;
    prepare(Rows);
    ExportProgress progress;
    const ExportJob j = job(QStringLiteral("rows.xls"));
    ASSERT_EQ(CopyDbDataToExcel(j, progress), schemaviewer::exporttext::done());

    const workbook::Workbook book = workbook::readWorkbookFile(j.fileName.toStdString());
    ASSERT_EQ(book.sheets.size(), 1u);
    const workbook::Sheet& sheet = book.sheets[0];
    ASSERT_EQ(sheet.cells.size(), std::size_t(3 + 2 * Rows)); // the title, two field names, the rows
    for (int row = 1; row <= Rows; ++row) {
        const workbook::Cell* n = sheet.find(static_cast<std::uint32_t>(row + 1), 0);
        const workbook::Cell* v = sheet.find(static_cast<std::uint32_t>(row + 1), 1);
        ASSERT_TRUE(n && v) << row;
        ASSERT_EQ(book.text(*n), std::to_string(row));
        ASSERT_EQ(QString::fromStdString(book.text(*v)), valueOf(row));
    }
}

TEST_F(ExportStream, AReadThatFailsHalfwayIsReportedAndLeavesNoFile)
{
    // Fails on the third block, after two have been written.
    prepare(10000, 2500);
    ExportProgress progress;
    int written = 0;
    exportRowHook = [&](int rows, const std::atomic<bool>&) { written = rows; };
    const QString result = CopyDbDataToExcel(job(QStringLiteral("broken.xls")), progress);
    EXPECT_EQ(result,
              schemaviewer::exporttext::cannotRead(QStringLiteral("详细信息：the connection to the server was lost")));
    EXPECT_EQ(written, 2048);
    EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ExportStream, AStalledWriterHoldsOnlyAFewBlocksAndCancelsCleanly)
{
    prepare(100000);
    ExportProgress progress;
    std::atomic<bool> held{false};
    exportRowHook = [&](int rows, const std::atomic<bool>& cancelled) {
        if (rows != 10)
            return;
        held = true;
        while (!cancelled)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    QString result;
    std::thread worker([&] { result = CopyDbDataToExcel(job(QStringLiteral("stalled.xls")), progress); });

    // The block being written, two waiting, one more read and waiting for room: then the
    // reading stops until the writer moves on.
    EXPECT_TRUE(testsupport::waitUntil([&] { return held && source().handedOut == 4 * 1024; }));
    EXPECT_FALSE(testsupport::waitUntil([&] { return source().handedOut > 4 * 1024; }, 300));

    progress.cancelled = true;
    worker.join();
    EXPECT_EQ(result, schemaviewer::exporttext::cancelled());
    EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
}

} // namespace
