// A sheet costs memory by the cells present, not by its extent: a 3 KB workbook holding a
// heading and one stray cell at the far corner of the sheet is read as a table, row by row as
// the budget-unit import reads it, in a process of its own whose peak memory is measured.

#include "workbook/Workbook.h"
#include "workbook/WorkbookWriter.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ChildResult {
    long peakKb = -1;
    long rows = -1;
};

ChildResult runChild(const QStringList& arguments)
{
    QProcess child;
    child.start(QStringLiteral(SHEET_MEMORY_CHILD), arguments);
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        ADD_FAILURE() << "the child failed: " << child.readAllStandardError().toStdString();
        return {};
    }
    const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char(' '));
    ChildResult r;
    r.peakKb = out.value(0).toLong();
    r.rows = out.value(1).trimmed().toLong();
    return r;
}

} // namespace

TEST(SheetMemory, AStrayCellFarDownAndRightCostsNoMoreThanItsCells)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("stray.xls")).toStdString();
    {
        workbook::WorkbookWriter out(path, std::string("预算单位"));
        out.setCell(1, 1, "单位编码");
        out.setCell(1, 2, "单位名称");
        out.setCell(2, 1, "101001");
        out.setCell(2, 2, "财政局");
        out.setCell(65536, 256, "x"); // the last cell an .xls sheet has
        out.save();
    }
    const workbook::Workbook book = workbook::readWorkbookFile(path);
    ASSERT_EQ(book.sheets.at(0).cells.size(), 5u);

    const ChildResult idle = runChild({QStringLiteral("idle")});
    const ChildResult read
        = runChild({QString::fromStdString(path), QStringLiteral("单位编码"), QStringLiteral("单位名称")});
    ASSERT_GT(idle.peakKb, 0);
    // Every row down to the stray cell is a record, 256 fields wide.
    EXPECT_EQ(read.rows, 65535);
    // Rows times fields as values would be over 500 MB; the cells present are a few bytes.
    EXPECT_LT(read.peakKb - idle.peakKb, 16 * 1024)
        << "idle " << idle.peakKb << " KB, reading " << read.peakKb << " KB";
}
