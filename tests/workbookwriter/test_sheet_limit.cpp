// Rows past a sheet's limit continue on further sheets that repeat the title and field names.
#include "WriterTestSupport.h"

#include "workbook/WorkbookWriter.h"

using namespace writertest;
using workbook::TextPrefix;
using workbook::WorkbookWriter;

namespace {

// The export's layout: a title, field names, then one numbered record per row.
void writeRows(WorkbookWriter& out, std::uint32_t lastRow)
{
    // The title and the field names fill rows 1 and 2, the two rows that every further sheet
    // repeats. With lastRow below 3 the loop adds no record.
    out.setCell(1, 1, "数据表：SCOTT.T导出之数据");
    out.setCell(2, 1, "ID");
    out.setCell(2, 2, "名称");
    // Each record's text is its own row number, so a lost, doubled or misplaced record shows up as
    // a wrong value and not only as a wrong count.
    for (std::uint32_t row = 3; row <= lastRow; ++row)
        out.setCell(row, 1, std::to_string(row), TextPrefix::Quote);
}

// The records of every sheet in order, each further sheet checked to start with the two rows.
std::vector<std::string> recordsOf(const workbook::Workbook& book)
{
    std::vector<std::string> records;
    for (const workbook::Sheet& sheet : book.sheets) {
        EXPECT_EQ(book.text(*sheet.find(0, 0)), "数据表：SCOTT.T导出之数据") << sheet.name;
        EXPECT_EQ(book.text(*sheet.find(1, 0)), "ID") << sheet.name;
        EXPECT_EQ(book.text(*sheet.find(1, 1)), "名称") << sheet.name;
        // Row indexes in the book count from 0, so the records start at index 2. Leaving out the
        // two head rows of each sheet makes each record count once, however many sheets repeat
        // those rows.
        for (const workbook::Cell& cell : sheet.cells)
            if (cell.row >= 2)
                records.push_back(book.text(cell));
    }
    return records;
}

TEST(SheetLimit, xlsRowsPast65536ContinueOnSheetsThatRepeatTheFirstTwoRows)
{
    QTemporaryDir dir;
    const std::string file = path(dir, "long.xls");
    // The first sheet takes rows 1 to 65536. The second spends two rows on the copies and takes
    // 65534 more, up to row 131070. The last ten, up to 131080, land on a third sheet.
    const std::uint32_t lastRow = 65536 + 65534 + 10;
    {
        // The block ends the writer's life before the file is read back.
        WorkbookWriter out(file);
        EXPECT_EQ(out.rowsPerSheet(), 65536u);
        writeRows(out, lastRow);
        EXPECT_EQ(out.sheetNames(), (std::vector<std::string>{"Sheet1", "Sheet1 (2)", "Sheet1 (3)"}));
        out.save();
    }

    workbook::Workbook book = workbook::readWorkbookFile(file);
    ASSERT_EQ(book.sheets.size(), 3u);
    std::vector<std::string> records = recordsOf(book);
    // Rows 3 to 131080 are 131078 records. Index 0 holds row 3, hence i + 3 below.
    ASSERT_EQ(records.size(), lastRow - 2);
    for (std::uint32_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i], std::to_string(i + 3));

    // Where the boundaries fall, as ssconvert sees them.
    testsupport::SsWorkbook ss = ssRead(file);
    ASSERT_EQ(ss.sheets.size(), 3);
    EXPECT_EQ(ss.sheets[1].name, QStringLiteral("Sheet1 (2)"));
    // Keys are row and column from 0, so index 65535 is the last row an .xls sheet has.
    EXPECT_EQ(ss.sheets[0].cells.value({65535, 0}).value, QStringLiteral("65536"));
    EXPECT_EQ(ss.sheets[1].cells.value({1, 1}).value, QStringLiteral("名称"));
    // The first record after the copies, at index 2, follows directly on the 65536 that ended the
    // first sheet.
    EXPECT_EQ(ss.sheets[1].cells.value({2, 0}).value, QStringLiteral("65537"));
    EXPECT_EQ(ss.sheets[1].cells.value({65535, 0}).value, QStringLiteral("131070"));
    EXPECT_EQ(ss.sheets[2].cells.value({0, 0}).value, QStringLiteral("数据表：SCOTT.T导出之数据"));
    EXPECT_EQ(ss.sheets[2].cells.value({2, 0}).value, QStringLiteral("131071"));
    EXPECT_EQ(ss.sheets[2].cells.value({11, 0}).value, QStringLiteral("131080"));
    // Three head cells (the title and two field names) and ten records: nothing else may be on the
    // last sheet.
    EXPECT_EQ(ss.sheets[2].cells.size(), 3 + 10);
}

TEST(SheetLimit, aSmallerLimitWorksTheSameInBothFormats)
{
    for (const char* name : {"small.xls", "small.xlsx"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string file = path(dir, name);
        workbook::WorkbookWriterOptions options;
        options.sheetName = "工资";
        options.rowsPerSheet = 5; // 3 records on the first sheet, 3 on each further one
        WorkbookWriter out(file, options);
        // Rows 3 to 10 are eight records, spread as 3, 3 and 2 over the first three sheets.
        writeRows(out, 10);
        // A jump past a whole sheet's rows still gives that sheet, holding the two rows.
        out.setCell(20, 2, "跳过");
        out.save();
        // Row 20 lies 15 rows past the first sheet's five. At three a sheet that is five further
        // sheets, six in all.
        EXPECT_EQ(out.sheetNames(),
                  (std::vector<std::string>{"工资", "工资 (2)", "工资 (3)", "工资 (4)", "工资 (5)", "工资 (6)"}));

        testsupport::SsWorkbook ss = ssRead(file);
        ASSERT_EQ(ss.sheets.size(), 6);
        // A 0 stands for a cell that must be missing or empty, for which value() gives an empty
        // string. Sheets four and five exist only because of the jump to row 20.
        const int expected[6][3] = {{3, 4, 5}, {6, 7, 8}, {9, 10, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        for (int s = 0; s < 6; ++s) {
            const auto& cells = ss.sheets[s].cells;
            EXPECT_EQ(cells.value({0, 0}).value, QStringLiteral("数据表：SCOTT.T导出之数据")) << s;
            EXPECT_EQ(cells.value({1, 1}).value, QStringLiteral("名称")) << s;
            for (int r = 0; r < 3; ++r)
                EXPECT_EQ(cells.value({2 + r, 0}).value, expected[s][r] ? QString::number(expected[s][r]) : QString())
                    << "sheet " << s << " row " << r;
        }
        // Row 20 = the 18th record = the 3rd record of the 6th sheet.
        EXPECT_EQ(ss.sheets[5].cells.value({4, 1}).value, QStringLiteral("跳过"));
    }
}

TEST(SheetLimit, continuationNamesAreShortenedToFitTheSheetNameLimit)
{
    QTemporaryDir dir;
    const std::string longName = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一"; // 31 characters
    workbook::WorkbookWriterOptions options;
    options.sheetName = longName;
    // With two rows repeated, a limit of 3 leaves one record per sheet. The 14 rows then fill 1 +
    // 11 = 12 sheets, enough for a suffix with a two-digit number.
    options.rowsPerSheet = 3;
    WorkbookWriter out(path(dir, "names.xls"), options);
    writeRows(out, 3 + 11);
    out.save();
    ASSERT_EQ(out.sheetNames().size(), 12u);
    EXPECT_EQ(out.sheetNames()[0], longName);
    // The suffix " (2)" takes 4 of the 31 characters and leaves 27 of the name; " (12)" takes 5
    // and leaves 26.
    EXPECT_EQ(out.sheetNames()[1], "一二三四五六七八九十一二三四五六七八九十一二三四五六七 (2)");
    EXPECT_EQ(out.sheetNames()[11], "一二三四五六七八九十一二三四五六七八九十一二三四五六 (12)");
    workbook::Workbook book = workbook::readWorkbookFile(path(dir, "names.xls"));
    ASSERT_EQ(book.sheets.size(), 12u);
    EXPECT_EQ(book.sheets[11].name, out.sheetNames()[11]);
}

} // namespace
