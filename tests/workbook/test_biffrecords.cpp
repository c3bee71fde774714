// The BIFF8 reader on workbooks built record by record here: every kind of cell record,
// strings split over CONTINUE records with the character width changing, 8-bit text in the
// GBK code page, formula results, date formats, and the refusals.

#include "BiffBuild.h"
#include "io/ByteIo.h"
#include "workbook/CodeRewrite.h"
#include "cfb/CompoundFile.h"
#include "core/Utf.h"
#include "workbook/Workbook.h"

#include <QString>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace workbook;
using namespace biffbuild;

namespace {

const Bytes GbkGongzi = {0xB9, 0xA4, 0xD7, 0xCA};    // 工资
const Bytes GbkMingcheng = {0xC3, 0xFB, 0xB3, 0xC6}; // 名称

struct Options {
    bool filePass = false;
    bool biff5 = false;
    bool date1904 = false;
    bool cutSst = false;
};

Bytes buildWorkbook(const Options& o)
{
    Stream s;
    s.record(0x0809, cat({u16(o.biff5 ? 0x0500 : 0x0600), u16(0x0005), o.biff5 ? Bytes(4) : Bytes(12)}));
    if (o.filePass)
        s.record(0x002F, cat({u16(1), Bytes(52)}));
    s.record(0x0042, u16(936));
    s.record(0x0022, u16(o.date1904 ? 1 : 0));
    s.record(0x041E, cat({u16(164), u16(10), {0}, raw("yyyy-mm-dd")}));
    for (int i = 0; i < 18; ++i) // XF 16 is a date format, 17 a custom non-date
        s.record(0x00E0, cat({u16(0), u16(i == 16 ? 164 : (i == 17 ? 2 : 0)), Bytes(16)}));
    const std::size_t boundSheet = s.record(0x0085, cat({u32(0), {0, 0}, {4, 0}, GbkGongzi}));
    // Shared strings: "单位编码" (16-bit); a string starting 8-bit and going on, after the
    // split, 16-bit; a rich string with formatting runs split from its characters.
    const Bytes first = cat({u16(4), {1}, utf16(u"单位编码")});
    const Bytes secondHead = cat({u16(6), {0}, raw("abc")});
    const Bytes secondTail = cat({{1}, utf16(u"定义中")});
    const Bytes third = cat({u16(2), {0x08}, u16(1), raw("xy")});
    const Bytes thirdRuns = cat({u16(0), u16(1)});
    s.record(0x00FC, cat({u32(3), u32(3), first, secondHead}));
    if (o.cutSst) {
        s.record(0x003C, Bytes{1, 0xB9}); // cut inside a 16-bit character
    } else {
        s.record(0x003C, cat({secondTail, third}));
        s.record(0x003C, thirdRuns);
    }
    s.record(0x000A, {});

    const std::size_t sheetStart = s.record(0x0809, cat({u16(0x0600), u16(0x0010), Bytes(12)}));
    putLe32(s.b.data() + boundSheet + 4, static_cast<std::uint32_t>(sheetStart));
    s.record(0x00FD, cat({cell(0, 0, 15), u32(0)}));
    s.record(0x0204, cat({cell(0, 1, 15), u16(4), {0}, GbkMingcheng}));
    s.record(0x00FD, cat({cell(0, 2, 15), u32(1)}));
    s.record(0x00FD, cat({cell(0, 3, 15), u32(2)}));
    s.record(0x0203, cat({cell(1, 0, 15), f64(1001)}));
    s.record(0x027E, cat({cell(1, 1, 15), u32((1234u << 2) | 3u)}));  // 12.34, integer form times 100
    s.record(0x027E, cat({cell(1, 2, 16), u32((45000u << 2) | 2u)})); // a date
    s.record(0x00BD,
             cat({u16(2), u16(0), u16(15), u32((7u << 2) | 2u), u16(15), u32(static_cast<std::uint32_t>(-3 * 4) | 2u),
                  u16(17), u32((9u << 2) | 2u), u16(2)}));
    s.record(0x0205, cat({cell(3, 0, 15), {1, 0}}));
    s.record(0x0205, cat({cell(3, 1, 15), {0x07, 1}}));
    auto formula = [&](std::uint16_t col, std::uint16_t xf, const Bytes& value) {
        s.record(0x0006, cat({cell(4, col, xf), value, u16(0), u32(0), u16(3), {0x1E, 1, 0}}));
    };
    formula(0, 15, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    s.record(0x04BC, Bytes(10)); // a shared formula between the formula and its text
    s.record(0x0207, cat({u16(2), {1}, utf16(u"结果")}));
    formula(1, 16, f64(45000.5));
    formula(2, 15, {1, 0, 1, 0, 0, 0, 0xFF, 0xFF});
    formula(3, 15, {2, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF});
    formula(4, 15, {3, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    s.record(0x0201, cell(5, 0, 15));
    s.record(0x00BE, cat({u16(5), u16(1), u16(15), u16(15), u16(2)}));
    // A chart embedded in the sheet: its records are not the sheet's.
    s.record(0x0809, cat({u16(0x0600), u16(0x0020), Bytes(12)}));
    s.record(0x0203, cat({cell(9, 9, 15), f64(99)}));
    s.record(0x000A, {});
    s.record(0x0203, cat({cell(6, 0, 15), f64(-0.5)}));
    s.record(0x000A, {});
    return buildCompoundFile(makeRoot({{"Workbook", s.b}}));
}

std::map<std::pair<int, int>, std::string> texts(const Workbook& book)
{
    std::map<std::pair<int, int>, std::string> out;
    for (const Cell& c : book.sheets.at(0).cells)
        out[{static_cast<int>(c.row), static_cast<int>(c.col)}] = book.text(c);
    return out;
}

} // namespace

TEST(BiffRecords, EveryKindOfCellReadsAsItsText)
{
    const Workbook book = readWorkbook(buildWorkbook({}), "built.xls");
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "工资"); // an 8-bit name in the GBK code page
    const std::map<std::pair<int, int>, std::string> expected{
        {{0, 0}, "单位编码"},   {{0, 1}, "名称"},
        {{0, 2}, "abc定义中"},  {{0, 3}, "xy"},
        {{1, 0}, "1001"},       {{1, 1}, "12.34"},
        {{1, 2}, "2023-03-15"}, {{2, 0}, "7"},
        {{2, 1}, "-3"},         {{2, 2}, "9"},
        {{3, 0}, "TRUE"},       {{3, 1}, "#DIV/0!"},
        {{4, 0}, "结果"},       {{4, 1}, "2023-03-15 12:00:00"},
        {{4, 2}, "TRUE"},       {{4, 3}, "#N/A"},
        {{4, 4}, ""},           {{6, 0}, "-0.5"},
    };
    EXPECT_EQ(texts(book), expected);
    const Cell* date = book.sheets[0].find(1, 2);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->kind, CellKind::Date);
    EXPECT_TRUE(book.sheets[0].find(4, 0)->formula);

    const SheetTable t = tableOf(book, book.sheets[0]);
    EXPECT_EQ(t.headingRow, 0u);
    EXPECT_EQ(t.fieldNames, (std::vector<std::string>{"单位编码", "名称", "abc定义中", "xy"}));
    EXPECT_EQ(t.recordCount, 6u);
}

TEST(BiffRecords, TheDateSystemOfTheWorkbookApplies)
{
    Options o;
    o.date1904 = true;
    const Workbook book = readWorkbook(buildWorkbook(o), "built.xls");
    EXPECT_TRUE(book.date1904);
    EXPECT_EQ(book.text(*book.sheets[0].find(1, 2)), "2027-03-16");
}

TEST(BiffRecords, RefusalsAndCutData)
{
    struct Case {
        const char* what;
        Options options;
        WorkbookError::Kind kind;
    };
    Options encrypted, old;
    encrypted.filePass = true;
    old.biff5 = true;
    for (const Case& c : {Case{"encrypted", encrypted, WorkbookError::Kind::Encrypted}}) {
        SCOPED_TRACE(c.what);
        try {
            readWorkbook(buildWorkbook(c.options), "built.xls");
            ADD_FAILURE() << "opened";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find("built.xls"), std::string::npos);
        }
    }
    // An Excel 5.0/95 workbook is shown but not rewritten; the rewrite says so and changes nothing.
    {
        const Bytes in = buildWorkbook(old);
        Bytes out;
        try {
            rewriteWorkbookBytes(in, out, RewriteRequest{"built.xls", "工资", "单位编码", {{"1001", "2002"}}, {}});
            ADD_FAILURE() << "rewrote an Excel 95 workbook";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), WorkbookError::Kind::OldFormatRewrite) << e.what();
            EXPECT_EQ(e.subject().format, "Excel 5.0/95");
            EXPECT_NE(std::string(e.what()).find("built.xls"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Excel 5.0/95"), std::string::npos) << e.what();
            EXPECT_TRUE(out.empty() || out == in); // nothing new made
        }
    }
    // A shared-string table cut inside a character keeps what it has; nothing breaks.
    Options cut;
    cut.cutSst = true;
    const Workbook book = readWorkbook(buildWorkbook(cut), "built.xls");
    EXPECT_EQ(book.text(*book.sheets[0].find(0, 0)), "单位编码");
    EXPECT_EQ(book.text(*book.sheets[0].find(0, 2)), "abc");
    EXPECT_EQ(book.text(*book.sheets[0].find(0, 3)), "");

    // Every cut of a valid workbook is either read or refused as damaged.
    const Bytes whole = buildWorkbook({});
    const CompoundFile cf = CompoundFile::parse(whole);
    const Bytes stream = cf.readStream("Workbook");
    for (std::size_t len = 0; len < stream.size(); len += 7) {
        const Bytes cutFile = buildCompoundFile(makeRoot({{"Workbook", Bytes(stream.begin(), stream.begin() + len)}}));
        try {
            readWorkbook(cutFile, "cut.xls");
        } catch (const WorkbookError& e) {
            EXPECT_TRUE(e.kind() == WorkbookError::Kind::Damaged || e.kind() == WorkbookError::Kind::NotWorkbook)
                << len << ": " << e.what();
        }
    }
}

namespace {

// An Excel 5.0/95 workbook ("Book" stream): 8-bit texts in the workbook's code page, one
// sheet named 工资 with a heading row, a code and a name; `codepage` 0 leaves the CODEPAGE
// record out; `charsets` are the character sets of the FONT records, in order.
Bytes buildExcel95(std::uint16_t codepage, const std::vector<std::uint8_t>& charsets = {0})
{
    Stream s;
    s.record(0x0809, cat({u16(0x0500), u16(0x0005), Bytes(4)}));
    if (codepage)
        s.record(0x0042, u16(codepage));
    for (std::uint8_t charset : charsets)
        s.record(0x0031, cat({u16(200), u16(0), u16(0x7FFF), u16(400), u16(0), {0, 0, charset, 0}, {5}, raw("Arial")}));
    for (int i = 0; i < 16; ++i)
        s.record(0x00E0, cat({u16(0), u16(0), Bytes(12)}));
    const std::size_t boundSheet = s.record(0x0085, cat({u32(0), {0, 0}, {4}, GbkGongzi}));
    s.record(0x000A, {});
    const std::size_t sheetStart = s.record(0x0809, cat({u16(0x0500), u16(0x0010), Bytes(4)}));
    putLe32(s.b.data() + boundSheet + 4, static_cast<std::uint32_t>(sheetStart));
    const Bytes danwei = {0xB5, 0xA5, 0xCE, 0xBB, 0xB1, 0xE0, 0xC2, 0xEB}; // 单位编码
    s.record(0x0204, cat({cell(0, 0, 15), u16(8), danwei}));
    s.record(0x0204, cat({cell(0, 1, 15), u16(4), GbkMingcheng}));
    s.record(0x0203, cat({cell(1, 0, 15), f64(101001)}));
    s.record(0x0204, cat({cell(1, 1, 15), u16(4), GbkGongzi}));
    s.record(0x027E, cat({cell(2, 0, 15), u32((101002u << 2) | 2u)}));
    s.record(0x0204, cat({cell(2, 1, 15), u16(3), raw("abc")}));
    s.record(0x000A, {});
    return buildCompoundFile(makeRoot({{"Book", s.b}}));
}

} // namespace

TEST(BiffRecords, Excel95TextsReadInTheWorkbooksCodePage)
{
    // GBK from the CODEPAGE record, and GBK for a file without one (a Chinese machine's own).
    for (std::uint16_t codepage : {std::uint16_t(936), std::uint16_t(0)}) {
        SCOPED_TRACE(codepage);
        const Workbook book = readWorkbook(buildExcel95(codepage), "excel95.xls");
        ASSERT_EQ(book.sheets.size(), 1u);
        EXPECT_EQ(book.sheets[0].name, "工资");
        const std::map<std::pair<int, int>, std::string> expected = {
            {{0, 0}, "单位编码"}, {{0, 1}, "名称"},   {{1, 0}, "101001"},
            {{1, 1}, "工资"},     {{2, 0}, "101002"}, {{2, 1}, "abc"},
        };
        EXPECT_EQ(texts(book), expected);
        const SheetTable t = tableOf(book, book.sheets[0]);
        EXPECT_EQ(t.fieldNames, (std::vector<std::string>{"单位编码", "名称"}));
        EXPECT_EQ(t.recordCount, 2u);
    }
    // A Western code page is honoured: the same bytes are then not Chinese.
    const Workbook western = readWorkbook(buildExcel95(1252), "excel95.xls");
    EXPECT_EQ(western.sheets[0].name, "¹¤×Ê");

    // Without a CODEPAGE record the fonts' character set decides where it names one; the record,
    // where there is one, always does.
    struct Case {
        const char* name;
        std::uint16_t codepage;
        std::vector<std::uint8_t> charsets;
        const char* sheet; // the bytes B9 A4 D7 CA read in the code page chosen
    };
    const Case cases[] = {
        {"Cyrillic fonts", 0, {0, 204}, "№¤ЧК"},
        {"Central European fonts", 0, {238}, "ą¤×Ę"},
        {"Chinese fonts", 0, {134}, "工资"},
        {"ANSI and symbol fonts only: GBK", 0, {0, 2, 1}, "工资"},
        {"the record over the fonts", 936, {204}, "工资"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readWorkbook(buildExcel95(c.codepage, c.charsets), "excel95.xls").sheets[0].name, c.sheet);
    }
}

TEST(BiffRecords, EightBitCodePagesDecodeEveryCharacter)
{
    struct Case {
        std::uint16_t codepage;
        Bytes bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {10000, {0x8A, 0xBF}, "äø"},                                                  // Macintosh Roman
        {10029, {0xFC, 0x61, 0x64, 0x6F, 0x77, 0x6E, 0x6F, 0xE6, 0x8D}, "Ładowność"}, // Mac Central Europe
        {1258, {0x56, 0x69, 0xEA, 0xF2, 0x74}, "Việt"},                               // the mark combines
        {1258, {0x74, 0xEA}, "tê"},                                                   // last letter not lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        appendCodepageAsUtf8(out, c.bytes.data(), c.bytes.size(), c.codepage);
#ifdef _WIN32
        // Windows' code page 1258 leaves a tone mark as a combining character after its letter,
        // where iconv composes the two: the same text, compared in its composed form.
        out = QString::fromStdString(out).normalized(QString::NormalizationForm_C).toStdString();
#endif
        EXPECT_EQ(out, c.text);
    }
}

namespace {

// A one-row sheet whose cells hold these headings, left to right (empty: no cell).
Workbook headingsBook(const std::vector<std::string>& headings)
{
    Workbook book;
    Sheet sheet;
    for (std::size_t i = 0; i < headings.size(); ++i) {
        if (headings[i].empty())
            continue;
        Cell c;
        c.col = static_cast<std::uint16_t>(i);
        c.kind = CellKind::Text;
        c.text = book.strings.add(headings[i]);
        sheet.cells.push_back(c);
    }
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace

TEST(SheetTable, RepeatedHeadingsTakeTheLowestFreeNumber)
{
    struct Case {
        const char* name;
        std::vector<std::string> headings;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"distinct", {"a", "b"}, {"a", "b"}},
        {"empty heading", {"a", "", "b"}, {"a", "F2", "b"}},
        {"repeats", {"x", "x", "x"}, {"x", "x_2", "x_3"}},
        {"ASCII case ignored", {"x", "X", "x"}, {"x", "X_2", "x_3"}},
        {"a numbered heading of its own", {"x", "x_2", "x", "x"}, {"x", "x_2", "x_3", "x_4"}},
        {"numbered heading taken later", {"x", "x", "x_3", "x"}, {"x", "x_2", "x_3", "x_4"}},
        {"number of a number", {"x_2", "x", "x", "x_2"}, {"x_2", "x", "x_3", "x_2_2"}},
        {"repeated empty columns", {"a", "", "F2", "a"}, {"a", "F2", "F2_2", "a_2"}},
        {"Chinese", {"单位编码", "单位编码"}, {"单位编码", "单位编码_2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Workbook book = headingsBook(c.headings);
        EXPECT_EQ(tableOf(book, book.sheets[0]).fieldNames, c.fields);
    }
    // The widest sheet of equal headings (a real workbook has one): every name is numbered in turn.
    const Workbook wide = headingsBook(std::vector<std::string>(16384, "h"));
    const SheetTable t = tableOf(wide, wide.sheets[0]);
    ASSERT_EQ(t.fieldNames.size(), 16384u);
    EXPECT_EQ(t.fieldNames[1], "h_2");
    EXPECT_EQ(t.fieldNames.back(), "h_16384");
}

TEST(BiffRecords, Excel2CellRecordsAreReadInEveryOldWorksheet)
{
    // Writers of Excel 3 and 4 worksheets often kept Excel 2's cell records; Excel reads them.
    const Bytes attr = {0, 0, 0};
    for (const std::uint16_t bof : {std::uint16_t(0x0009), std::uint16_t(0x0209), std::uint16_t(0x0409)}) {
        SCOPED_TRACE(bof);
        Stream s;
        s.record(bof, bof == 0x0009 ? cat({u16(0x0002), u16(0x0010)}) : cat({u16(0), u16(0x0010), u16(0)}));
        s.record(0x0004, cat({u16(0), u16(0), attr, {4}, GbkGongzi}));       // LABEL
        s.record(0x0002, cat({u16(1), u16(0), attr, u16(1001)}));           // INTEGER
        s.record(0x0003, cat({u16(2), u16(0), attr, f64(12.5)}));           // NUMBER
        s.record(0x0005, cat({u16(3), u16(0), attr, {1, 0}}));              // BOOLERR: TRUE
        s.record(0x0005, cat({u16(3), u16(1), attr, {0x07, 1}}));           // BOOLERR: #DIV/0!
        s.record(0x0006, cat({u16(4), u16(0), attr, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {0, 1, 0x1E}})); // FORMULA, text
        s.record(0x0007, cat({{2}, raw("ok")}));                             // its STRING
        s.record(0x000A, {});
        const Workbook book = readWorkbook(s.b, "old.xls");
        ASSERT_EQ(book.sheets.size(), 1u);
        const std::map<std::pair<int, int>, std::string> expected = {
            {{0, 0}, "工资"}, {{1, 0}, "1001"},    {{2, 0}, "12.5"},
            {{3, 0}, "TRUE"}, {{3, 1}, "#DIV/0!"}, {{4, 0}, "ok"},
        };
        EXPECT_EQ(texts(book), expected);
    }
}
