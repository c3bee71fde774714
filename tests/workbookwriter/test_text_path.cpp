// Texts handed over as UTF-16, and the .xls writer's reuse of repeated texts on tables where
// some columns repeat and others never do.
#include "WriterTestSupport.h"

#include "workbook/WorkbookWriter.h"
#include "core/Utf.h"

#include <cstdio>

using namespace writertest;
using workbook::TextPrefix;
using workbook::WorkbookWriter;

namespace {

std::string repeated(const std::string& unit, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

struct Utf16Case {
    std::u16string given;
    std::string expected; // UTF-8 of what the cell must hold
};

const std::vector<Utf16Case>& utf16Cases()
{
    static const std::vector<Utf16Case> cases = {
        {u"0012", "0012"},
        {u"预算单位 mixed 123", "预算单位 mixed 123"},
        {u"café", "café"},
        {u"😀 outside the basic plane", "😀 outside the basic plane"},
        {u"", ""},
        // Unpaired surrogates, which a UTF-8 encoder turns into U+FFFD, become U+FFFD here too.
        {std::u16string(u"a") + char16_t(0xD800) + u"b",
         "a\xEF\xBF\xBD"
         "b"},
        {std::u16string(u"x") + char16_t(0xDC00), "x\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xDE00)) + char16_t(0xD83D), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string(40, u'長'), repeated("長", 40)}, // longer than the texts the writer reuses
    };
    return cases;
}

class Utf16Cells : public ::testing::TestWithParam<const char*> { };

// Column 1 through the UTF-16 entry, column 2 the expected text through the UTF-8 one. A sheet
// holds five rows, so the head rows given as UTF-16 are repeated on the continuation sheets.
TEST_P(Utf16Cells, readBackAsTheSameTextGivenAsUtf8)
{
    QTemporaryDir dir;
    const std::string file = path(dir, GetParam());
    workbook::WorkbookWriterOptions options;
    options.rowsPerSheet = 5;
    {
        WorkbookWriter out(file, options);
        out.setCell(1, 1, std::u16string_view(u"标题"));
        out.setCell(2, 1, std::u16string_view(u"字段"), TextPrefix::Quote);
        std::uint32_t row = 3;
        for (const Utf16Case& c : utf16Cases()) {
            out.setCell(row, 1, c.given, TextPrefix::Quote);
            out.setCell(row, 2, c.expected, TextPrefix::Quote);
            ++row;
        }
        out.save();
    }

    testsupport::SsWorkbook book = ssRead(file);
    const int perSheet = 3; // data rows per sheet below the two head rows
    ASSERT_EQ(book.sheets.size(), static_cast<int>((utf16Cases().size() + perSheet - 1) / perSheet));
    for (const testsupport::SsSheet& sheet : book.sheets) {
        EXPECT_EQ(sheet.cells.value({0, 0}).value, QStringLiteral("标题")) << sheet.name.toStdString();
        EXPECT_EQ(sheet.cells.value({1, 0}).value, QStringLiteral("字段")) << sheet.name.toStdString();
    }
    for (std::size_t i = 0; i < utf16Cases().size(); ++i) {
        const testsupport::SsSheet& sheet = book.sheets[static_cast<int>(i / perSheet)];
        const int row = 2 + static_cast<int>(i % perSheet);
        SCOPED_TRACE("case " + std::to_string(i));
        // (ssconvert lists an empty text cell of an .xlsx file as no cell; it shows as empty.)
        if (!utf16Cases()[i].expected.empty()) {
            ASSERT_TRUE(sheet.cells.contains({row, 0}));
            EXPECT_EQ(sheet.cells.value({row, 0}).valueType, 60); // a string
        }
        EXPECT_EQ(sheet.cells.value({row, 0}).value.toStdString(), utf16Cases()[i].expected);
        EXPECT_EQ(sheet.cells.value({row, 0}).value, sheet.cells.value({row, 1}).value);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Utf16Cells, ::testing::Values("utf16.xls", "utf16.xlsx"));

TEST(Utf16Cells, keepTheRulesOfTheUtf8Entry)
{
    QTemporaryDir dir;
    WorkbookWriter out(path(dir, "rules.xls"));
    // Too long, past the last column, out of order: refused the same way.
    EXPECT_THROW(out.setCell(1, 1, std::u16string(32768, u'x')), workbook::WorkbookError);
    EXPECT_THROW(out.setCell(1, 257, std::u16string_view(u"x")), workbook::WorkbookError);
    out.setCell(2, 1, std::u16string(32767, u'x'));
    // An empty text without the prefix is no cell, so it is no error past the last column.
    EXPECT_NO_THROW(out.setCell(2, 300, std::u16string_view()));
    EXPECT_THROW(out.setCell(2, 1, std::u16string_view(u"y")), std::logic_error);
}

std::string code(int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08d", n);
    return buffer;
}

// What row `r` (from 0) holds: codes that never repeat until row 12,000 and repeat from there
// on, dates cycling through 1,000 values, names that never repeat, and a column of 7 values.
std::vector<std::string> tableRow(int r)
{
    return {r < 12000 ? code(r) : "部门" + std::to_string(r % 5), "2020-" + code(r % 1000),
            "预算单位" + std::to_string(r), "第" + std::to_string(r % 7) + "类"};
}

TEST(WriterXls, repeatedTextsShareEntriesBesideColumnsThatNeverRepeat)
{
    QTemporaryDir dir;
    const std::string file = path(dir, "mixed.xls");
    constexpr int Rows = 20000;
    {
        WorkbookWriter out(file);
        for (int r = 0; r < Rows; ++r) {
            std::uint32_t column = 1;
            for (const std::string& text : tableRow(r))
                out.setCell(static_cast<std::uint32_t>(r + 1), column++, text, TextPrefix::Quote);
        }
        out.save();
    }

    workbook::Workbook book = workbook::readWorkbookFile(file);
    ASSERT_EQ(book.sheets.size(), 1u);
    for (int r = 0; r < Rows; ++r) {
        const std::vector<std::string> expected = tableRow(r);
        for (std::size_t c = 0; c < expected.size(); ++c) {
            const workbook::Cell* cell
                = book.sheets[0].find(static_cast<std::uint32_t>(r), static_cast<std::uint16_t>(c));
            ASSERT_NE(cell, nullptr) << r << "," << c;
            ASSERT_EQ(book.text(*cell), expected[c]) << r << "," << c;
        }
    }

    // 12,000 + 20,000 texts that never repeat; the 1,000 dates, 7 classes and 5 departments
    // are shared, a few of them more than once.
    std::uint32_t references = 0, entries = 0;
    for (const BiffRecord& r : biffRecords(file))
        if (r.type == 0x00FC) {
            references = le32(&r.data[0]);
            entries = le32(&r.data[4]);
        }
    EXPECT_EQ(references, 4u * Rows);
    EXPECT_GE(entries, 12000u + 20000u + 1000u + 7u + 5u);
    EXPECT_LE(entries, 12000u + 20000u + 2000u);

    testsupport::SsWorkbook ss = ssRead(file);
    ASSERT_EQ(ss.sheets.size(), 1);
    for (int r = 0; r < Rows; r += 37) {
        const std::vector<std::string> expected = tableRow(r);
        for (std::size_t c = 0; c < expected.size(); ++c)
            ASSERT_EQ(ss.sheets[0].cells.value({r, int(c)}).value.toStdString(), expected[c]) << r << "," << c;
    }
}

} // namespace
