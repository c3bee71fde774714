// What the writer writes, read back by ssconvert (an independent reader) and by our reader:
// the same texts, Chinese included, every cell a text cell, the prefixed ones marked.
#include "WriterTestSupport.h"

#include "workbook/CellText.h"
#include "workbook/WorkbookWriter.h"
#include "core/Utf.h"
#include "ZipEntry.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <map>

using namespace writertest;
using workbook::TextPrefix;
using workbook::WorkbookWriter;

namespace {

// The tests here write a workbook into a temporary folder, save it, and then examine the file
// through ssconvert, through our reader, and in places through its raw BIFF records or zipped XML.
// writeSamples and sampleTexts feed the first tests, which walk the same list again, so a text's
// place in the list decides its row. The writer counts rows and columns from 1, while both readers
// and the raw records count from 0: a cell written to row 3 is looked up in row 2. Saving has to
// come before any reading, because an unsaved workbook leaves no file.
constexpr int GnumericString = 60;

// The count is in units, not bytes: four Chinese characters taken 1500 times are 6000 characters,
// 18000 bytes in UTF-8. Zero times gives an empty string, which the large string table test meets
// at i = 50.
std::string repeat(const std::string& unit, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

// Texts that a careless writer would turn into numbers, dates, formulas, or mangle.
const std::vector<std::string>& sampleTexts()
{
    // Built on the first call and shared afterwards, so the writing and the checking code see the
    // same texts in the same order. The tests find a text's cell by its position here, and a new
    // entry needs no change elsewhere.
    static const std::vector<std::string> texts = {
        "plain ASCII",
        "数据表：SCOTT.EMP导出之数据",
        "café crème", // one byte per character in BIFF8
        "中文 mixed with ASCII 123",
        "0012",                 // leading zeros
        "12345678901234567890", // more digits than a double holds
        "1.50",
        "-7",
        "2024-01-05",
        "TRUE",
        "=1+2",
        "#N/A",
        "a,b \"quoted\"\nsecond line",
        "😀 outside the basic plane",
        "  spaces around  ",
        repeat("预算单位", 1500), // 12000 bytes: split across CONTINUE records
        repeat("x", 9000),        // the same, one byte per character
    };
    return texts;
}

// The parameter is the file name, and its ending makes the writer choose the format. GoogleTest
// builds a new fixture for each run, so the two formats never share a folder.
class RoundTrip : public ::testing::TestWithParam<const char*> {
protected:
    QTemporaryDir dir;
};

// Column 1 holds each text plain, column 2 the same with the text prefix, from row 3 on,
// under a title and field names as the export writes them.
std::string writeSamples(const QTemporaryDir& dir, const char* name)
{
    const std::string file = path(dir, name);
    WorkbookWriter out(file, std::string("导出"));
    // Cells must arrive row by row and, within a row, from left to right; the writer answers any
    // other order with a logic_error.
    out.setCell(1, 1, "数据表：SCOTT.EMP导出之数据");
    out.setCell(2, 1, "名称");
    out.setCell(2, 2, "带前缀");
    std::uint32_t row = 3;
    for (const std::string& text : sampleTexts()) {
        // Both columns get the same bytes, so a difference between them on reading back can only
        // come from the prefix.
        out.setCell(row, 1, text);
        out.setCell(row, 2, text, TextPrefix::Quote);
        ++row;
    }
    // The 17 texts fill rows 3 to 19, so this is row 20. Column 1 stays unwritten there, and the
    // prefixed empty text must still become a real cell, which the .xls test looks up.
    out.setCell(row, 2, "", TextPrefix::Quote); // a null value of the export
    out.save();
    return file;
}

TEST_P(RoundTrip, ssconvertReadsEveryTextBackAsText)
{
    const std::string file = writeSamples(dir, GetParam());
    testsupport::SsWorkbook book = ssRead(file);
    // An ASSERT, because the lines below index sheets[0] and must not run without a sheet.
    ASSERT_EQ(book.sheets.size(), 1);
    EXPECT_EQ(book.sheets[0].name, QStringLiteral("导出"));
    const auto& cells = book.sheets[0].cells;
    EXPECT_EQ(cells.value({0, 0}).value, QStringLiteral("数据表：SCOTT.EMP导出之数据"));
    EXPECT_EQ(cells.value({1, 1}).value, QStringLiteral("带前缀"));
    // Row 3 of the writer is index 2 here.
    int row = 2;
    for (const std::string& text : sampleTexts()) {
        for (int col = 0; col < 2; ++col) {
            // The label is cut to 40 bytes since some samples are thousands of bytes long. The cut
            // may split a character, which affects the failure message alone.
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(col) + ": " + text.substr(0, 40));
            // Presence is checked separately, because value() hands back a default cell for a
            // missing key and the failure would then look like a wrong text.
            ASSERT_TRUE(cells.contains({row, col}));
            const testsupport::SsCell& cell = cells.value({row, col});
            // The type matters as much as the text: "-7" stored as a number would still read back
            // as "-7", and only its type would give it away.
            EXPECT_EQ(cell.valueType, GnumericString);
            // Guards the sample "=1+2", which has to stay four characters of text and not become
            // something to calculate.
            EXPECT_FALSE(cell.formula);
            EXPECT_EQ(cell.value.toStdString(), text);
        }
        ++row;
    }
    // The prefixed empty value shows as empty.
    EXPECT_TRUE(cells.value({row, 1}).value.isEmpty());
}

// Runs every TEST_P of the fixture once per name, here once for each format.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values("samples.xls", "samples.xlsx"));

// Joins two views of one file. The raw records tell which format index a cell has and whether that
// format carries the prefix bit; our reader supplies the kind and the text.
TEST(WriterXls, ourReaderAgreesAndThePrefixedCellsUseTheQuotePrefixFormat)
{
    QTemporaryDir dir;
    const std::string file = writeSamples(dir, "samples.xls");

    // The quote-prefix bit of each cell format, from the XF records in order.
    // And each text cell's format, from its LABELSST record (row, column, format, string).
    std::vector<bool> prefixed;
    // From zero-based row and column to an index into the list above. The index counts XF records
    // from 0 in stream order, so no XF record may be skipped while collecting.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint16_t> formatOf;
    for (const BiffRecord& r : biffRecords(file)) {
        // The flags are the 16-bit field at byte 4 of the XF data, and 0x0008 in it is the quote
        // prefix.
        if (r.type == 0x00E0)
            prefixed.push_back((le16(&r.data[4]) & 0x0008) != 0);
        // Three 16-bit fields in a row: row at byte 0, column at byte 2, format at byte 4. The
        // string index behind them is not needed, as the text is checked through our reader.
        if (r.type == 0x00FD)
            formatOf[{le16(&r.data[0]), le16(&r.data[2])}] = le16(&r.data[4]);
    }
    auto xfOf = [&](std::uint32_t row, std::uint16_t col) {
        // A cell without a LABELSST record yields 0xFFFF, far beyond any real format count, so the
        // range checks below fail instead of a wrong format being looked up.
        const auto it = formatOf.find({row, col});
        return it == formatOf.end() ? std::uint16_t(0xFFFF) : it->second;
    };

    workbook::Workbook book = workbook::readWorkbookFile(file);
    ASSERT_EQ(book.sheets.size(), 1u);
    const workbook::Sheet& sheet = book.sheets[0];
    std::uint32_t row = 2;
    for (const std::string& text : sampleTexts()) {
        for (std::uint16_t col = 0; col < 2; ++col) {
            const workbook::Cell* cell = sheet.find(row, col);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->kind, workbook::CellKind::Text);
            EXPECT_EQ(book.text(*cell), text);
            // Must precede the next line, whose operator[] does no range check of its own.
            ASSERT_LT(xfOf(row, col), prefixed.size());
            // Checks both directions: column index 1 must have the bit and column index 0 must
            // not.
            EXPECT_EQ(prefixed[xfOf(row, col)], col == 1) << "row " << row << " column " << col;
        }
        ++row;
    }
    // After the loop row is 19, the zero-based row of the prefixed empty value.
    const workbook::Cell* empty = sheet.find(row, 1);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(book.text(*empty), "");
    // at() throws on the 0xFFFF of a missing cell, which GoogleTest reports as a failure of this
    // test.
    EXPECT_TRUE(prefixed.at(xfOf(row, 1)));
    // Title and field names carry no prefix.
    EXPECT_FALSE(prefixed.at(xfOf(0, 0)));
    EXPECT_FALSE(prefixed.at(xfOf(1, 0)));
}

// A cell's s attribute is an index into the cellXfs list. The styles first show that index 1 alone
// has the prefix, then the sheet is searched for the cells that use index 1.
TEST(WriterXlsx, thePrefixedCellsAndOnlyThoseUseAFormatWithQuotePrefix)
{
    QTemporaryDir dir;
    const std::string file = writeSamples(dir, "samples.xlsx");
    const std::string styles = testsupport::zipEntryText(file, "xl/styles.xml");
    const std::string sheet = testsupport::zipEntryText(file, "xl/worksheets/sheet1.xml");

    // Cell formats of <cellXfs> in order, and which of them have the prefix.
    const std::string list
        = styles.substr(styles.find("<cellXfs"), styles.find("</cellXfs>") - styles.find("<cellXfs"));
    // Only the cellXfs part is searched, since xf elements also occur in cellStyleXfs and counting
    // those would shift every index.
    std::vector<bool> prefixed;
    // Each element is cut at its next closing bracket, so the attribute of a later format is not
    // credited to an earlier one.
    for (std::size_t at = list.find("<xf "); at != std::string::npos; at = list.find("<xf ", at + 1))
        prefixed.push_back(list.substr(at, list.find('>', at) - at).find("quotePrefix=\"1\"") != std::string::npos);
    // The default, the prefixed one, and the two date formats.
    ASSERT_EQ(prefixed.size(), 4u);
    // The order is checked too, because the loop over the cells below takes 1 as the index of the
    // prefixed format.
    EXPECT_EQ(prefixed, std::vector<bool>({false, true, false, false}));

    // Every cell of column B from row 3 uses the prefixed format, no cell of column A does.
    const QString xml = q(sheet);
    // Group 1 is the column letters, group 2 the row, group 4 the format index. The s attribute is
    // optional but has to follow r directly; when it does not match, group 4 is empty and toInt()
    // gives 0, the default format.
    QRegularExpression cellRe(QStringLiteral("<c r=\"([A-Z]+)(\\d+)\"( s=\"(\\d+)\")?"));
    int prefixedCells = 0;
    for (auto it = cellRe.globalMatch(xml); it.hasNext();) {
        auto m = it.next();
        const bool hasPrefix = m.captured(4).toInt() == 1;
        // B2 is the heading of the prefixed column and is itself written without a prefix, hence
        // the limit at row 3.
        const bool wanted = m.captured(1) == QLatin1String("B") && m.captured(2).toInt() >= 3;
        EXPECT_EQ(hasPrefix, wanted) << m.captured(0).toStdString();
        prefixedCells += hasPrefix;
    }
    // 17 texts and the empty value make 18. The count also catches a pattern that matches nothing,
    // in which case the loop would have checked no cell at all.
    EXPECT_EQ(prefixedCells, static_cast<int>(sampleTexts().size()) + 1);
}

// Enough distinct strings that the shared string table spans many CONTINUE records and its
// index (EXTSST) has to merge buckets; Excel uses that index to find strings quickly.
TEST(WriterXls, aLargeStringTableIsReadBackAndItsIndexPointsAtItsStrings)
{
    QTemporaryDir dir;
    const std::string file = path(dir, "strings.xls");
    std::vector<std::string> texts;
    // Three kinds take turns: two-byte text, ASCII, and accented letters that fit one byte. The
    // first are 单位0, code-1 and éé2. Ending each in its own i keeps all 12000 distinct, which the
    // entry count below relies on.
    for (int i = 0; i < 12000; ++i)
        texts.push_back(i % 3 == 0       ? "单位" + std::to_string(i)
                            : i % 3 == 1 ? "code-" + std::to_string(i)
                                         : repeat("é", i % 50) + std::to_string(i));
    {
        WorkbookWriter out(file);
        // Four texts per row: i = 5 goes to row 2, column 2, and is found again at zero-based row
        // 1, column 1.
        for (std::size_t i = 0; i < texts.size(); ++i)
            out.setCell(static_cast<std::uint32_t>(i / 4 + 1), static_cast<std::uint32_t>(i % 4 + 1), texts[i]);
        out.save();
    }

    workbook::Workbook book = workbook::readWorkbookFile(file);
    ASSERT_EQ(book.sheets.size(), 1u);
    // The loop below pairs cells[i] with texts[i], which needs equal counts and cells held row by
    // row from left to right.
    ASSERT_EQ(book.sheets[0].cells.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(book.text(book.sheets[0].cells[i]), texts[i]) << i;

    testsupport::SsWorkbook ss = ssRead(file);
    ASSERT_EQ(ss.sheets.size(), 1);
    // Every seventh text is enough here, and since 7 shares no factor with 4 or 3, the steps still
    // reach all four columns and all three kinds of text.
    for (std::size_t i = 0; i < texts.size(); i += 7)
        ASSERT_EQ(ss.sheets[0].cells.value({int(i / 4), int(i % 4)}).value.toStdString(), texts[i]);

    // The whole stream is kept because the index stores positions in the stream, which the
    // separate records cannot resolve.
    std::vector<std::uint8_t> stream;
    std::vector<BiffRecord> records = biffRecords(file, &stream);
    int continues = 0;
    // Both pointers refer into records, so that vector has to stay alive and unchanged for the
    // rest of the test.
    const BiffRecord* sst = nullptr;
    const BiffRecord* extSst = nullptr;
    for (const BiffRecord& r : records) {
        if (r.type == 0x00FC)
            sst = &r;
        // Counts only what lies between the string table and its index; CONTINUE records may
        // follow other records as well.
        if (sst && !extSst && r.type == 0x003C)
            ++continues;
        if (r.type == 0x00FF)
            extSst = &r;
    }
    ASSERT_TRUE(sst && extSst);
    // A BIFF8 record holds at most 8224 bytes of data, so a table of this size must be split. The
    // loose bound leaves the exact number of pieces to the writer.
    EXPECT_GT(continues, 10);
    EXPECT_EQ(le32(&sst->data[0]), texts.size()); // references
    EXPECT_EQ(le32(&sst->data[4]), texts.size()); // entries: all distinct
    const std::uint16_t bucketSize = le16(&extSst->data[0]);
    // After the two bytes of bucket size come entries of 8 bytes each: a 4-byte stream position, a
    // 2-byte offset within the record, and 2 bytes not looked at here.
    const std::size_t buckets = (extSst->data.size() - 2) / 8;
    // This bound forces merging: buckets of 8 strings would number 1500 for 12000 strings, and the
    // size has to reach 94 before 128 buckets are enough.
    EXPECT_LE(buckets, 128u);
    EXPECT_GE(bucketSize, 8);
    // Division rounded up, as the last bucket may be partly filled. With a size of 94, for
    // instance, 127 full buckets hold 11938 strings and the 128th holds the other 62.
    EXPECT_EQ(buckets, (texts.size() + bucketSize - 1) / bucketSize);
    // Entry b has to lead to string b * bucketSize, which holds because distinct texts enter the
    // table in the order they were written.
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint8_t* entry = &extSst->data[2 + 8 * b];
        const std::uint32_t at = le32(entry);
        const std::uint16_t inRecord = le16(entry + 4);
        // The string starts `inRecord` bytes after the header of the record holding it.
        const std::uint64_t recordStart = at - inRecord;
        // Going back by the offset must land exactly on a record header. A string that opens a
        // CONTINUE record has the offset 4, the size of that header.
        const std::uint16_t type = le16(&stream[recordStart]);
        EXPECT_TRUE(type == 0x00FC || type == 0x003C);
        std::u16string expected;
        // The stored length counts UTF-16 units, so the expected text is converted first: éé2 has
        // length 3, though it takes 5 bytes in UTF-8.
        workbook::utf8ToUtf16Strict(texts[b * bucketSize], expected);
        EXPECT_EQ(le16(&stream[at]), expected.size()) << "bucket " << b;
        // A string starts with a 2-byte length and a flags byte, and the characters follow at
        // offset 3. Bit 0 of the flags says whether each takes two bytes or one.
        const bool wide = stream[at + 2] & 1;
        EXPECT_EQ(wide ? le16(&stream[at + 3]) : stream[at + 3], expected[0]) << "bucket " << b;
    }
}

TEST(WriterXls, repeatedTextsShareOneEntry)
{
    QTemporaryDir dir;
    const std::string file = path(dir, "repeat.xls");
    {
        WorkbookWriter out(file);
        for (std::uint32_t row = 1; row <= 3000; ++row) {
            out.setCell(row, 1, "财政局");
            // The remainder takes only the values 0 to 9. The prefix belongs to the cell's format,
            // so it adds no entries to the string table.
            out.setCell(row, 2, std::to_string(row % 10), TextPrefix::Quote);
        }
        out.save();
    }
    for (const BiffRecord& r : biffRecords(file))
        if (r.type == 0x00FC) {
            // 3000 rows of two cells make 6000 references.
            EXPECT_EQ(le32(&r.data[0]), 6000u);
            // One Chinese text and ten digits.
            EXPECT_EQ(le32(&r.data[4]), 11u);
        }
    workbook::Workbook book = workbook::readWorkbookFile(file);
    EXPECT_EQ(book.text(*book.sheets[0].find(2999, 0)), "财政局");
    // Index 2999 is row 3000, and 3000 % 10 is 0.
    EXPECT_EQ(book.text(*book.sheets[0].find(2999, 1)), "0");
}

// Saving without a single setCell must still produce a sheet, under the default name as none was
// given.
TEST(Writer, anEmptyWorkbookHasOneEmptySheet)
{
    for (const char* name : {"empty.xls", "empty.xlsx"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string file = path(dir, name);
        WorkbookWriter out(file);
        out.save();
        testsupport::SsWorkbook book = ssRead(file);
        ASSERT_EQ(book.sheets.size(), 1);
        EXPECT_EQ(book.sheets[0].name, QStringLiteral("Sheet1"));
        EXPECT_TRUE(book.sheets[0].cells.isEmpty());
    }
}

TEST(Writer, theFormatFollowsTheName)
{
    struct Case {
        const char* name;
        workbook::WorkbookFormat format;
    };
    // Only a final .xlsx, in any mixture of case, selects the zipped format. Everything else is
    // written as .xls, including a name with no extension and one where .xlsx is not at the end.
    const Case cases[] = {
        {"a.xls", workbook::WorkbookFormat::Xls},      {"a.xlsx", workbook::WorkbookFormat::Xlsx},
        {"a.XLSX", workbook::WorkbookFormat::Xlsx},    {"a.XlSx", workbook::WorkbookFormat::Xlsx},
        {"a.xlsx.bak", workbook::WorkbookFormat::Xls}, {"oracle导出数据表", workbook::WorkbookFormat::Xls},
        {"a.csv", workbook::WorkbookFormat::Xls},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function and the file are both checked, so the writer cannot choose differently from
        // what workbookFormatFor promises.
        EXPECT_EQ(workbook::workbookFormatFor(c.name), c.format);
        const std::string file = path(dir, c.name);
        WorkbookWriter out(file);
        out.setCell(1, 1, "x");
        out.save();
        std::vector<std::uint8_t> bytes = fileBytes(file);
        // Eight bytes is the length of the compound file signature, and the prefix taken below
        // needs two.
        ASSERT_GE(bytes.size(), 8u);
        if (c.format == workbook::WorkbookFormat::Xlsx)
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "PK");
        else
            EXPECT_TRUE(workbook::CompoundFile::hasSignature(bytes.data(), bytes.size()));
        EXPECT_EQ(ssRead(file).sheets.value(0).cells.value({0, 0}).value, QStringLiteral("x"));
    }
}

} // namespace

namespace {

// Rows 1 and 2 are repeated on every sheet, so with 4 rows per sheet two are left for values.
// Seven values therefore need four sheets, holding 2, 2, 2 and 1.
TEST(Writer, numbersAreWrittenAsNumbers)
{
    const double values[] = {0, 1234, -5.5, 0.1, 1e20, 123456789012.0, 910001};
    for (const char* name : {"numbers.xls", "numbers.xlsx"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string file = path(dir, name);
        workbook::WorkbookWriterOptions options;
        options.rowsPerSheet = 4;
        {
            WorkbookWriter out(file, options);
            out.setCell(1, 1, "单位编码");
            out.setNumber(2, 1, 42); // repeated on the further sheets like any cell of row 2
            // The caller's row numbers run on across sheets, here from 3 to 9; dividing them up is
            // the writer's work.
            std::uint32_t row = 3;
            for (double v : values)
                out.setNumber(row++, 1, v);
            // A cell cannot hold NaN or infinity. The row is the next free one, so the refusal is
            // about the value and not the order, and the save afterwards must still succeed.
            EXPECT_THROW(out.setNumber(row, 1, std::nan("")), workbook::WorkbookError);
            EXPECT_THROW(out.setNumber(row, 2, HUGE_VAL), workbook::WorkbookError);
            out.save();
        }
        testsupport::SsWorkbook book = ssRead(file);
        ASSERT_EQ(book.sheets.size(), 4);
        // Lives outside the sheet loop, so the values continue from one sheet to the next.
        std::size_t i = 0;
        for (const testsupport::SsSheet& sheet : book.sheets) {
            EXPECT_EQ(sheet.cells.value({1, 0}).value, QStringLiteral("42"));
            for (int r = 2; r < 4 && i < std::size(values); ++r, ++i) {
                const testsupport::SsCell& cell = sheet.cells.value({r, 0});
                // Either type is accepted, so the test does not depend on how a particular number
                // is stored.
                EXPECT_TRUE(cell.valueType == 30 || cell.valueType == 40) << cell.valueType;
                EXPECT_DOUBLE_EQ(cell.value.toDouble(), values[i]);
            }
        }
        // Shows that the loops reached all values; too few rows visited would otherwise pass
        // unnoticed.
        EXPECT_EQ(i, std::size(values));
    }
}

} // namespace

namespace {

// Column A of the first sheet as ssconvert shows it, each cell in its number format.
QStringList ssShownFirstColumn(const std::string& file)
{
    // A folder of its own keeps the exported text away from the workbook's folder.
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("shown.csv"));
    QProcess p;
    // The preserve setting exports cells as they are displayed, not their raw values, and leaving
    // out quotes keeps the fields bare for the split below.
    p.start(QStringLiteral("ssconvert"),
            {QStringLiteral("-T"), QStringLiteral("Gnumeric_stf:stf_assistant"), QStringLiteral("-O"),
             QStringLiteral("format=preserve quote=never"), q(file), csv});
    EXPECT_TRUE(p.waitForFinished(120000));
    QFile f(csv);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList column;
    // Cutting at line ends and commas is enough because the column holds only a heading and dates.
    // Item r of the result is zero-based row r.
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        column << line.section(QLatin1Char(','), 0, 0);
    return column;
}

// Dates keep their day and time of day and show in ISO form, to ssconvert and to our reader;
// on further sheets the repeated head keeps its dates too.
TEST(Writer, datesAreWrittenAsDatesWithTheirFormat)
{
    // The last column differs where our reader leaves out a midnight time: 2024-02-29 00:00:00 is
    // read as 2024-02-29. The two dates of 1900 lie on either side of the 29 February 1900 that
    // the 1900 date system counts although it never existed.
    const struct {
        const char* iso;
        workbook::DateStyle style;
        const char* shown; // what ssconvert shows in the cell's format
        const char* ours;  // our reader's text
    } cases[] = {
        {"2023-03-15", workbook::DateStyle::Date, "2023-03-15", "2023-03-15"},
        {"1900-01-01", workbook::DateStyle::Date, "1900-01-01", "1900-01-01"},
        {"1900-03-01", workbook::DateStyle::Date, "1900-03-01", "1900-03-01"},
        {"9999-12-31", workbook::DateStyle::Date, "9999-12-31", "9999-12-31"},
        {"2024-02-29 13:04:59", workbook::DateStyle::DateTime, "2024-02-29 13:04:59", "2024-02-29 13:04:59"},
        {"2024-02-29 00:00:00", workbook::DateStyle::DateTime, "2024-02-29 00:00:00", "2024-02-29"},
    };
    for (const char* name : {"dates.xls", "dates.xlsx"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string file = path(dir, name);
        workbook::WorkbookWriterOptions options;
        // Two repeated head rows leave three for dates, so the six cases fill exactly two sheets.
        options.rowsPerSheet = 5;
        {
            WorkbookWriter out(file, options);
            out.setCell(1, 1, "日期");
            out.setDate(2, 1, *workbook::dateSerial("2020-01-02"), workbook::DateStyle::Date);
            std::uint32_t row = 3;
            for (const auto& c : cases)
                out.setDate(row++, 1, *workbook::dateSerial(c.iso), c.style);
            EXPECT_THROW(out.setDate(row, 1, -1, workbook::DateStyle::Date), workbook::WorkbookError);
            // In the 1900 date system 9999-12-31 is day 2958465, so this is the first day past the
            // end.
            EXPECT_THROW(out.setDate(row, 2, 2958466, workbook::DateStyle::Date), workbook::WorkbookError);
            out.save();
        }
        testsupport::SsWorkbook ss = ssRead(file);
        const QStringList shown = ssShownFirstColumn(file);
        workbook::Workbook book = workbook::readWorkbookFile(file);
        ASSERT_EQ(ss.sheets.size(), 2);
        ASSERT_EQ(book.sheets.size(), 2u);
        std::size_t i = 0;
        for (int s = 0; s < 2; ++s) {
            const workbook::Cell* head = book.sheets[s].find(1, 0);
            ASSERT_NE(head, nullptr);
            EXPECT_EQ(head->kind, workbook::CellKind::Date);
            EXPECT_EQ(book.text(*head), "2020-01-02");
            for (int r = 2; r < 5 && i < std::size(cases); ++r, ++i) {
                SCOPED_TRACE(cases[i].iso);
                const testsupport::SsCell& cell = ss.sheets[s].cells.value({r, 0});
                EXPECT_TRUE(cell.valueType == 30 || cell.valueType == 40) << cell.valueType;
                // The serial carries the time as a fraction of a day: 13:04:59 is 47099 of 86400
                // seconds, about 0.5451.
                EXPECT_DOUBLE_EQ(cell.value.toDouble(), *workbook::dateSerial(cases[i].iso));
                // The exported text covers the first sheet only, so there is nothing to compare
                // for the second.
                if (s == 0) {
                    EXPECT_EQ(shown.value(r).toStdString(), cases[i].shown);
                }
                const workbook::Cell* ours = book.sheets[s].find(static_cast<std::uint32_t>(r), 0);
                ASSERT_NE(ours, nullptr);
                EXPECT_EQ(ours->kind, workbook::CellKind::Date);
                EXPECT_EQ(book.text(*ours), cases[i].ours);
            }
        }
        EXPECT_EQ(i, std::size(cases));
    }
}

// Markup and a carriage return inside a text come back as they were, in both formats.
TEST(Writer, markupAndLineEndsInTextsComeBackUnchanged)
{
    // An XML parser turns a bare CR LF into LF, so in .xlsx the carriage return survives only if
    // it is written escaped. The last text must keep its literal &amp; and not shrink to an
    // ampersand.
    const std::string texts[] = {"a < b & c > d", "line one\r\nline two", "\"quoted\" 'single'", "&amp; stays"};
    for (const char* name : {"markup.xls", "markup.xlsx"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string file = path(dir, name);
        {
            WorkbookWriter out(file);
            std::uint32_t row = 1;
            for (const std::string& t : texts)
                out.setCell(row++, 1, t, TextPrefix::Quote);
            out.save();
        }
        testsupport::SsWorkbook ss = ssRead(file);
        workbook::Workbook book = workbook::readWorkbookFile(file);
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            // gnumeric's own XML, through which the oracle reads, turns CR LF into LF in both
            // formats; our reader shows the carriage return that the file keeps.
            QString fromGnumeric = q(texts[i]);
            fromGnumeric.remove(QLatin1Char('\r'));
            EXPECT_EQ(ss.sheets.value(0).cells.value({int(i), 0}).value, fromGnumeric);
            const workbook::Cell* cell = book.sheets.at(0).find(static_cast<std::uint32_t>(i), 0);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(book.text(*cell), texts[i]);
        }
    }
}

} // namespace
