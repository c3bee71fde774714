// The code rewrite: changes exactly the matching cells, keeps every other byte where it
// can, gives a list one meaning whatever its order, and never leaves a half-written or changed
// read-only file.

#include "BiffBuild.h"
#include "MakeWorkbook.h"
#include "Ssconvert.h"
#include "StreamChecks.h"
#include "TestPaths.h"

#include "cfb/CompoundFile.h"
#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace workbook;
using wbtest::SheetSpec;
using wbtest::Value;

namespace {

// The short names q and s are used on almost each line below. A local of the same name hides them,
// as `Stream s` does in everyCellKindWorkbook(), so a path cannot be converted there.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

std::vector<std::uint8_t> bytesOf(const QString& path) { return readFileBytes(s(path)); }

// The rewrite of a file with no backup, the code column headed as in the salary workbooks.
RewriteResult rewriteFile(const std::string& path, const std::string& sheet, const std::vector<CodeReplacement>& list,
                          const std::string& heading = "单位编码")
{
    return rewriteWorkbook({path, sheet, heading, list, {}});
}

// (sheet, row, col) -> text, for every cell with a value.
using CellTexts = std::map<std::tuple<std::string, std::uint32_t, std::uint16_t>, std::string>;
// The file is read afresh from disk on each call, so a comparison covers what was really written.
// Cells with an empty text are left out: a blank cell and a missing one look the same to
// differences().
CellTexts textsOf(const QString& path)
{
    CellTexts out;
    const Workbook book = readWorkbookFile(s(path));
    for (const Sheet& sh : book.sheets)
        for (const Cell& c : sh.cells)
            if (!book.text(c).empty())
                out[{sh.name, c.row, c.col}] = book.text(c);
    return out;
}

// The cells that differ between two readings: key -> (before, after).
std::map<std::tuple<std::string, std::uint32_t, std::uint16_t>, std::pair<std::string, std::string>>
differences(const CellTexts& before, const CellTexts& after)
{
    // Two passes are needed. The first walks the old cells and finds changed and vanished ones,
    // the second finds cells that exist only afterwards. As textsOf() drops empty texts, an empty
    // string in a pair means that the cell had no text on that side: {"1001", ""} is a code that
    // disappeared.
    std::map<std::tuple<std::string, std::uint32_t, std::uint16_t>, std::pair<std::string, std::string>> d;
    for (const auto& kv : before) {
        auto it = after.find(kv.first);
        const std::string now = it == after.end() ? std::string() : it->second;
        if (now != kv.second)
            d[kv.first] = {kv.second, now};
    }
    for (const auto& kv : after)
        if (!before.count(kv.first))
            d[kv.first] = {std::string(), kv.second};
    return d;
}

// The code a cell holds as the rewrite compares codes (numbers, texts of digits); none for
// formulas and every other kind.
std::optional<std::string> keyOfCell(const Workbook& book, const Cell& c)
{
    // This test comes first because a formula's result has a kind of its own, such as a number,
    // and the tests below would take it for a code.
    if (c.formula)
        return std::nullopt;
    // A number shown as a date is still stored as a number, so both kinds are compared through
    // their numeric value.
    if (c.kind == CellKind::Number || c.kind == CellKind::Date)
        return codeKeyOfNumber(c.number);
    if (c.kind == CellKind::Text)
        return codeKeyOfDigits(book.text(c));
    return std::nullopt;
}

// Bytes are compared position by position, and the difference in length is added: {1, 2, 3}
// against {1, 9} gives 1 + 1 = 2. One byte inserted near the start shifts all that follow and
// makes the count large, so the tests use it as a bound only after asserting that the sizes are
// equal.
std::size_t differingBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += a[i] != b[i];
    // The larger size is on the left in both branches, because the sizes are unsigned and 3 - 5
    // would wrap round to a huge number.
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// The salary sheet of the tests: codes as numbers (RK-sized and one too big for an RK),
// Chinese texts, a second sheet that must not change.
QVector<SheetSpec> salarySheets()
{
    // The amounts 1001 and 1002 in column 2 and the codes of the second sheet repeat codes of the
    // first sheet on purpose: a rewrite that ignored the column or the sheet would change them
    // too. An RK holds whole numbers up to 536870911 (30 bits with sign), which is why
    // 123456789012 needs another record.
    return {
        {QStringLiteral("工资"),
         {{"姓名", "单位编码", "金额"},
          {"张三", 1001, 3500.5},
          {"李四", 1002, 4200},
          {"王五", 1001, 1001},
          {"赵六", 123456789012LL, 800},
          {"钱七", 1003, 1002}}},
        {QStringLiteral("其他"), {{"单位编码"}, {1001}, {1002}}},
    };
}

// GoogleTest makes a new object for each test, so each one starts with an empty folder of its own,
// removed again with the object. Tests that count the files in the folder rely on this: whatever
// make() did not put there was left by the rewrite.
class RewriteTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with a folder that
    // does not exist.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString make(const QString& name, const QVector<SheetSpec>& sheets)
    {
        const QString path = m_dir.filePath(name);
        const QString err = wbtest::makeWorkbook(path, sheets);
        // An ASSERT cannot be used here, since it returns without a value and this function
        // returns a QString. After a failure the test goes on with the path, and its first reading
        // of the file shows the rest.
        EXPECT_TRUE(err.isEmpty()) << s(err);
        return path;
    }
    QTemporaryDir m_dir;
};

} // namespace

// New codes of the same size class as the old ones can be written over the value inside the
// record. The test therefore demands the same file size and bounds the difference at 3 cells times
// 8 bytes, 24 in all, which leaves no room for moved records.
TEST_F(RewriteTest, NumberCellsTakeTheNewCodeAndNoOtherByteChanges)
{
    const QString path = make(QStringLiteral("salary.xls"), salarySheets());
    const auto before = bytesOf(path);
    const CellTexts textsBefore = textsOf(path);

    const RewriteResult r = rewriteFile(s(path), "工资", {{"1001", "2001"}, {"1002", "2002"}});
    EXPECT_TRUE(r.fileWritten);
    EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(r.cellsChanged, 3u);

    const auto after = bytesOf(path);
    ASSERT_EQ(after.size(), before.size());
    // Three codes fit an RK (4 bytes) or a NUMBER (8 bytes): nothing else may differ.
    EXPECT_LE(differingBytes(before, after), 3u * 8u);
    // Without this lower bound, a rewrite that reported success but wrote nothing would pass the
    // check above.
    EXPECT_GT(differingBytes(before, after), 0u);

    // Keys are counted from zero: row 0 holds the headings and column 1 the codes, so {"工资", 3, 1}
    // is 王五's code. Comparing the whole map shows both that these three changed and that no other
    // cell did.
    const auto d = differences(textsBefore, textsOf(path));
    const decltype(d) expected{
        {{"工资", 1, 1}, {"1001", "2001"}},
        {{"工资", 2, 1}, {"1002", "2002"}},
        {{"工资", 3, 1}, {"1001", "2001"}},
    };
    EXPECT_EQ(d, expected); // the amount 1001 and the other sheet stay

    // A second, independent reader has to see the new codes as well; otherwise a mistake shared by
    // our reader and our writer would go unnoticed.
    const testsupport::SsWorkbook ss = testsupport::ssconvertRead(path);
    ASSERT_TRUE(ss.ok) << s(ss.error);
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(1, 1)).value, QStringLiteral("2001"));
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(3, 1)).value, QStringLiteral("2001"));
    EXPECT_EQ(ss.sheets[1].cells.value(qMakePair(1, 0)).value, QStringLiteral("1001"));
}

TEST_F(RewriteTest, ValuesThatDoNotFitTheirRecordRebuildTheStream)
{
    const QString path = make(QStringLiteral("salary.xls"), salarySheets());
    const CellTexts textsBefore = textsOf(path);
    // The generated file may hold bad positions before the rewrite, so their number is taken
    // first, and the check below asks that it does not grow, not that it is zero.
    const std::size_t badBefore = wbtest::badStreamPositions(bytesOf(path)).size();
    // 1001 -> a code too large for an RK; 123456789012 -> an RK-sized one.
    const RewriteResult r
        = rewriteFile(s(path), "工资", {{"1001", "98765432109"}, {"123456789012", "7"}, {"1003", "2.5"}});
    EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{2, 1, 1}));

    const auto d = differences(textsBefore, textsOf(path));
    const decltype(d) expected{
        {{"工资", 1, 1}, {"1001", "98765432109"}},
        {{"工资", 3, 1}, {"1001", "98765432109"}},
        {{"工资", 4, 1}, {"123456789012", "7"}},
        {{"工资", 5, 1}, {"1003", "2.5"}},
    };
    EXPECT_EQ(d, expected);
    // gnumeric writes some row-block offsets no reader uses; none may be added.
    EXPECT_LE(wbtest::badStreamPositions(bytesOf(path)).size(), badBefore);

    const testsupport::SsWorkbook ss = testsupport::ssconvertRead(path);
    ASSERT_TRUE(ss.ok) << s(ss.error);
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(1, 1)).value, QStringLiteral("98765432109"));
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(5, 1)).value, QStringLiteral("2.5"));
    // Cells nobody asked to change must still be found after records before them have grown. 4200
    // follows the first enlarged code in its sheet, and the second sheet is reached through a
    // stream position stored in the globals, which has to move along with the records.
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(2, 2)).value, QStringLiteral("4200"));
    EXPECT_EQ(ss.sheets[1].cells.value(qMakePair(1, 0)).value, QStringLiteral("1001"));
}

// Real files written by Excel and LibreOffice: NUMBER, RK and MULRK cells, row blocks with
// DBCELL and INDEX records. Each rewrite is checked against a fresh reading of the copy.
struct FixtureRewrite {
    const char* file;
    const char* sheet;
    // Compared byte for byte with the field names the reader gives, so it has to be spelled as in
    // the sheet, case and dots included.
    const char* heading;
    const char* oldCode;
    // Compared as text with what the reader shows afterwards, and passed to std::stod for the
    // comparison with gnumeric. For number cells it must therefore be written as the reader prints
    // it: "7", not "07".
    const char* newCode;
    bool sameSize; // every new value fits the record it is in
};

class FixtureRewriteTest : public ::testing::TestWithParam<FixtureRewrite> { };

// The cells that should change are worked out from the reader alone, before the rewrite runs. The
// rewrite's own count, the differences between two readings and gnumeric's values are then each
// held against that set, so the rewrite is not judged by its own search for cells.
TEST_P(FixtureRewriteTest, ChangesExactlyTheMatchingCells)
{
    const FixtureRewrite& c = GetParam();
    QTemporaryDir dir;
    const QString path = testsupport::copyFixture(QStringLiteral("xls/") + QString::fromUtf8(c.file), dir);
    const auto before = bytesOf(path);
    const Workbook book = readWorkbookFile(s(path));
    const int si = book.sheetIndex(c.sheet);
    ASSERT_GE(si, 0);
    const Sheet& sheet = book.sheets[static_cast<std::size_t>(si)];
    const SheetTable table = tableOf(book, sheet);
    // Field names are counted from the table's first column: index 2 in a table that starts at
    // column 1 is sheet column 3. The value stays -1 when no heading matches, and the assertion
    // below then ends the test.
    int col = -1;
    for (std::size_t i = 0; i < table.fieldNames.size(); ++i)
        if (table.fieldNames[i] == c.heading)
            col = table.firstCol + static_cast<int>(i);
    ASSERT_GE(col, 0);
    // Every kind of cell the reader shows holding the code: numbers, and texts of its digits.
    std::set<std::pair<std::uint32_t, std::uint16_t>> expected;
    // Both sides of the comparison are optionals, and two empty ones are equal. An oldCode that is
    // no number would give an empty key and match each cell below the heading that holds no code,
    // so the table must list real codes. Rows up to the heading are left out, since a heading may
    // be a number as well.
    for (const Cell& cell : sheet.cells)
        if (cell.col == col && cell.row > table.headingRow && keyOfCell(book, cell) == codeKeyOfText(c.oldCode))
            expected.insert({cell.row, cell.col});
    // If no cell matched, the checks below would all agree on zero changes and prove nothing.
    ASSERT_FALSE(expected.empty());

    const CellTexts textsBefore = textsOf(path);
    const RewriteResult r = rewriteFile(s(path), c.sheet, {{c.oldCode, c.newCode}}, c.heading);
    EXPECT_EQ(r.changedPerReplacement.at(0), expected.size());
    const auto after = bytesOf(path);
    // These files must have no bad stream positions to begin with. That allows the stricter check
    // after the rewrite: none at all, where the tests on generated files can only ask for no more
    // than before.
    EXPECT_TRUE(wbtest::badStreamPositions(before).empty());
    if (c.sameSize) {
        ASSERT_EQ(after.size(), before.size());
        EXPECT_LE(differingBytes(before, after), expected.size() * 8);
    }
    EXPECT_TRUE(wbtest::badStreamPositions(after).empty());

    const auto d = differences(textsBefore, textsOf(path));
    // Equal counts together with each changed cell being an expected one make the two sets the
    // same: the keys of d are unique, so no expected cell can be missing while another one takes
    // its place.
    EXPECT_EQ(d.size(), expected.size());
    for (const auto& kv : d) {
        EXPECT_EQ(std::get<0>(kv.first), c.sheet);
        EXPECT_TRUE(expected.count({std::get<1>(kv.first), std::get<2>(kv.first)}));
        EXPECT_EQ(kv.second.second, c.newCode);
    }
    // gnumeric reads the same new values.
    const testsupport::SsWorkbook ss = testsupport::ssconvertRead(path);
    ASSERT_TRUE(ss.ok) << s(ss.error);
    for (const auto& cell : expected) {
        // Looked up by name and not by index, because gnumeric also lists chart sheets, which our
        // reader leaves out, so the positions of the two lists may differ.
        const testsupport::SsSheet* ssSheet = nullptr;
        for (const auto& x : ss.sheets)
            if (x.name == q(c.sheet))
                ssSheet = &x;
        ASSERT_NE(ssSheet, nullptr);
        // Compared as numbers, because the two programs may write out a fraction such as 5.2
        // differently. EXPECT_DOUBLE_EQ lets the last few bits differ.
        EXPECT_DOUBLE_EQ(ssSheet->cells.value(qMakePair(static_cast<int>(cell.first), static_cast<int>(cell.second)))
                             .value.toDouble(),
                         std::stod(c.newCode));
    }
}

// The cases are named by their index because file names and headings hold dots, dashes and
// brackets, which GoogleTest does not accept in the name of a parameter.
INSTANTIATE_TEST_SUITE_P(
    RealFiles, FixtureRewriteTest,
    ::testing::Values(
        // NUMBER cells, written by a library.
        FixtureRewrite{"libxls__fuzz__corpus__mtcars.xls", "head(mtcars)", "cyl", "6", "7", true},
        // MULRK members of an Excel file with row blocks: an integer fits in place...
        FixtureRewrite{"readxl__inst__extdata__datasets.xls", "mtcars", "cyl", "6", "5", true},
        // ...a large code does not: the MULRK is split and every position moves.
        FixtureRewrite{"readxl__inst__extdata__datasets.xls", "mtcars", "cyl", "8", "123456789012", false},
        // MULRK of a LibreOffice file with decimals: 5.1 -> 5.2 is no RK value.
        FixtureRewrite{"libxls__fuzz__corpus__iris-excel-xls.xls", "iris", "Sepal.Length", "5.1", "5.2", false}),
    [](const ::testing::TestParamInfo<FixtureRewrite>& info) { return "case" + std::to_string(info.index); });

// A workbook whose code column holds the code in every kind of cell record a writer may use,
// beside cells that look like it but are no code (a formula's result, a boolean, other columns).
std::vector<std::uint8_t> everyCellKindWorkbook()
{
    using namespace biffbuild;
    // The stream is built record by record, since one writer would hardly use all these cell
    // records in a single file. Rows 1 to 6 of column 1 hold the code 1001 in six kinds of record;
    // the rows after them hold things that must stay.
    Stream s;
    s.record(0x0809, cat({u16(0x0600), u16(0x0005), Bytes(12)}));
    s.record(0x0042, u16(1200));
    // Sixteen cell formats are written because each cell below names format 15, and an index past
    // the end of the list would point to nothing.
    for (int i = 0; i < 16; ++i)
        s.record(0x00E0, cat({u16(0), u16(0), Bytes(16)}));
    // The first field is the sheet's position in the stream. It is not known yet, so it is written
    // as zero and filled in once the sheet's first record has been placed.
    const std::size_t boundSheet = s.record(0x0085, cat({u32(0), {0, 0}, {2, 0}, raw("S1")}));
    // Each string is its length in characters, a byte telling the width of a character, and the
    // characters. The heading takes 1 for sixteen-bit characters, while the two plain texts take 0
    // and one byte for each character.
    const Bytes heading = cat({u16(4), {1}, utf16(u"单位编码")});
    const Bytes digits = cat({u16(6), {0}, raw("001001")});
    const Bytes letters = cat({u16(3), {0}, raw("abc")});
    // The two counts are the uses of shared strings and the number of different strings. Both are
    // 3: the cells in rows 0, 4 and 9 use strings 0, 1 and 2 once each. The order here fixes the
    // indexes those cells refer to.
    s.record(0x00FC, cat({u32(3), u32(3), heading, digits, letters}));
    s.record(0x000A, {});
    const std::size_t sheetStart = s.record(0x0809, cat({u16(0x0600), u16(0x0010), Bytes(12)}));
    // record() gives back where a record begins, so 4 is added to step over its header, two bytes
    // of type and two of length, to the position field. This must wait until the sheet's first
    // record exists. The reader could not find the sheet without it.
    putLe32(s.b.data() + boundSheet + 4, static_cast<std::uint32_t>(sheetStart));
    s.record(0x00FD, cat({cell(0, 1, 15), u32(0)}));                                  // the heading
    s.record(0x0203, cat({cell(1, 1, 15), f64(1001)}));                               // NUMBER
    // An RK with bit 1 set holds a whole number in its upper 30 bits: 1001 * 4 + 2 = 4006, and
    // 4006 >> 2 gives 1001 again.
    s.record(0x027E, cat({cell(2, 1, 15), u32((1001u << 2) | 2u)}));                  // RK
    // One record for three cells of row 3: the first column 0, three pairs of format and RK, and
    // the last column 2. All three hold 1001, but only the middle one is in the code column, so
    // the rewrite has to change a single member and leave its neighbours.
    s.record(0x00BD, cat({u16(3), u16(0), u16(15), u32((1001u << 2) | 2u), u16(15), u32((1001u << 2) | 2u),
                          u16(15), u32((1001u << 2) | 2u), u16(2)}));                 // MULRK over A:C
    // The text has leading zeros and still counts as the code 1001, because texts are compared by
    // the key of their digits.
    s.record(0x00FD, cat({cell(4, 1, 15), u32(1)}));                                  // LABELSST "001001"
    s.record(0x0204, cat({cell(5, 1, 15), u16(4), {0}, raw("1001")}));               // LABEL
    s.record(0x00D6, cat({cell(6, 1, 15), u16(4), {0}, raw("1001"), u16(1), u16(0), u16(0)})); // RSTRING
    s.record(0x0205, cat({cell(7, 1, 15), {1, 0}}));                                  // BOOLERR TRUE
    // The stored result is 1001 and the expression is the constant 1001 too, as its last two
    // bytes, low byte first, are 0x03E9 = 1001. The cell looks like a code in the code column, but
    // a formula's result is not to be replaced.
    s.record(0x0006, cat({cell(8, 1, 15), f64(1001), u16(0), u32(0), u16(3), {0x1E, 0xE9, 0x03}})); // FORMULA
    s.record(0x00FD, cat({cell(9, 1, 15), u32(2)}));                                  // LABELSST "abc"
    s.record(0x0203, cat({cell(10, 1, 15), f64(2002)}));                              // another code
    s.record(0x0203, cat({cell(11, 0, 15), f64(1001)}));                              // another column
    s.record(0x000A, {});
    return buildCompoundFile(makeRoot({{"Workbook", s.b}}));
}

TEST_F(RewriteTest, EveryKindOfCellRecordAgreesWithTheReader)
{
    const QString path = m_dir.filePath(QStringLiteral("kinds.xls"));
    {
        const std::vector<std::uint8_t> bytes = everyCellKindWorkbook();
        // The file object lives only in this block. Leaving it flushes and closes the file, so the
        // reader that opens the path next sees all the bytes.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    const Workbook before = readWorkbookFile(s(path));
    const RewriteResult r = rewriteFile(s(path), "S1", {{"1001", "5005"}});
    const Workbook after = readWorkbookFile(s(path));
    // What the reader shows holding 1001 in the code column below the heading changes, keeping
    // its kind; every other cell reads as before.
    const std::set<std::uint32_t> codeRows = {1, 2, 3, 4, 5, 6};
    // This has to be fatal, because the loop uses one index for both lists. The reader's order of
    // cells must also survive the rewrite, which the assertion on row and column checks for each
    // pair.
    ASSERT_EQ(before.sheets[0].cells.size(), after.sheets[0].cells.size());
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < before.sheets[0].cells.size(); ++i) {
        const Cell& a = before.sheets[0].cells[i];
        const Cell& b = after.sheets[0].cells[i];
        SCOPED_TRACE("row " + std::to_string(a.row) + " col " + std::to_string(a.col));
        ASSERT_TRUE(a.row == b.row && a.col == b.col);
        // "5005" reads the same from a number and from a text, so the text alone would not show
        // that a text cell had been turned into a number.
        EXPECT_EQ(a.kind, b.kind);
        if (a.col == 1 && codeRows.count(a.row)) {
            EXPECT_EQ(after.text(b), "5005");
            ++changed;
        } else {
            EXPECT_EQ(after.text(b), before.text(a));
        }
    }
    // Counting the cells compared catches a code cell the reader did not list at all: it would
    // otherwise just be skipped by the loop.
    EXPECT_EQ(changed, codeRows.size());
    EXPECT_EQ(r.cellsChanged, codeRows.size());
}

// Every order of a list's rows gives the same workbook and the same counts: each old code
// ends at its chain's end, counted under its own row.
TEST_F(RewriteTest, AListMeansTheSameInEveryOrder)
{
    // The workbook is made once and copied for each order, as a rewrite changes its file. The
    // expected values are written for the list as it stands in the table and are carried over to
    // the shuffled list through order[].
    const QString original = make(QStringLiteral("order.xls"), salarySheets());
    struct Case {
        const char* name;
        std::vector<CodeReplacement> list;
        std::vector<std::string> codes; // the code column, rows 1 to 5
        // A cell counts under the row whose old code it held at the start, not under each row its
        // value passes. With 1001 -> 1002 -> 1003, two cells held 1001 and one held 1002, which
        // gives {2, 1} although three cells end as 1003.
        std::vector<std::uint64_t> counts;
        // The code at the end of each row's chain, in the spelling of the row that supplies it. A
        // row that does nothing keeps its own spelling, as "001002" and "1003.0" show.
        std::vector<std::string> finals;
        std::vector<bool> doesNothing;
    };
    const std::string big = "123456789012";
    const Case cases[] = {
        {"a chain A->B, B->C",
         {{"1001", "1002"}, {"1002", "1003"}},
         {"1003", "1003", "1003", big, "1003"},
         {2, 1},
         {"1003", "1003"},
         {false, false}},
        {"a longer chain, codes with zeros",
         {{"1001", "01002"}, {"1002", "1003"}, {"1003", "1004"}},
         {"1004", "1004", "1004", big, "1004"},
         {2, 1, 1},
         {"1004", "1004", "1004"},
         {false, false, false}},
        {"a row that does nothing, and one leading into it",
         {{"1001", "1002"}, {"1002", "001002"}, {"1003", "1003.0"}},
         {"1002", "1002", "1002", big, "1003"},
         {2, 0, 0},
         {"1002", "001002", "1003.0"},
         {false, true, true}},
        {"two chains ending in one code, a 20-digit old code",
         {{"00000000123456789012", "1003"}, {"1001", "1003"}, {"1003", "7"}},
         {"7", "1002", "7", "7", "7"},
         {1, 2, 1},
         {"7", "7", "7"},
         {false, false, false}},
    };
    for (const Case& c : cases) {
        // std::next_permutation returns false when it comes back to ascending order. Starting from
        // 0, 1, 2 therefore runs through all orders: two for a list of two rows, six for three.
        // Any other start would leave some out.
        std::vector<std::size_t> order(c.list.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        do {
            std::string trace = c.name;
            for (std::size_t i : order)
                trace += " " + std::to_string(i);
            SCOPED_TRACE(trace);
            const QString path = m_dir.filePath(QStringLiteral("permuted.xls"));
            // QFile::copy does not overwrite, so the file of the previous order has to go first,
            // or the assertion below would fail from the second round on.
            QFile::remove(path);
            ASSERT_TRUE(QFile::copy(original, path));
            std::vector<CodeReplacement> list;
            for (std::size_t i : order)
                list.push_back(c.list[i]);
            const RewriteResult r = rewriteFile(s(path), "工资", list);
            const CellTexts t = textsOf(path);
            // codes[] begins with row 1, hence row - 1. at() throws if a code cell has vanished.
            // The extra brackets round the lookup keep the commas of the braced key from splitting
            // the macro's arguments.
            for (std::uint32_t row = 1; row <= 5; ++row)
                EXPECT_EQ((t.at({"工资", row, 1})), c.codes[row - 1]) << "row " << row;
            // Row k of the shuffled list is row order[k] of the table. For the first chain in the
            // order {1, 0}, the list starts with 1002 -> 1003, so the counts must come out as {1,
            // 2}.
            for (std::size_t k = 0; k < order.size(); ++k) {
                EXPECT_EQ(r.changedPerReplacement[k], c.counts[order[k]]) << "row " << k;
                EXPECT_EQ(r.finalCodes[k], c.finals[order[k]]) << "row " << k;
                EXPECT_EQ(r.doesNothing[k], c.doesNothing[order[k]]) << "row " << k;
            }
            // The second sheet is never touched.
            EXPECT_EQ((t.at({"其他", 1, 0})), "1001");
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// Lists with no single meaning are refused before the file is read, naming every row involved.
TEST_F(RewriteTest, CyclesAndTwoRowsForOneCodeAreRefusedNamingTheRows)
{
    const QString path = make(QStringLiteral("cycle.xls"), salarySheets());
    const auto before = bytesOf(path);
    using Problem = ReplacementError::Problem;
    struct Case {
        const char* name;
        std::vector<CodeReplacement> list;
        Problem problem;
        // Counted from zero and ascending, whatever way round the cycle runs; the message counts
        // from one.
        std::vector<std::size_t> rows;
    };
    // Only the rows of the cycle itself are named: 9 -> 1 leads into 1 -> 2 -> 1, yet the rows are
    // {1, 2}. A row that does nothing still claims its old code, so 7 -> 7 beside 7 -> 8 is one
    // code given twice. Where a list has both problems, the double code is reported.
    const Case cases[] = {
        {"a swap", {{"1001", "1002"}, {"1002", "1001"}}, Problem::Cycle, {0, 1}},
        {"a swap written with other zeros", {{"0012", "13"}, {"13.0", "12"}}, Problem::Cycle, {0, 1}},
        {"three codes round, listed out of order",
         {{"3", "1"}, {"1", "2"}, {"5", "6"}, {"2", "3"}},
         Problem::Cycle,
         {0, 1, 3}},
        {"a chain running into a cycle", {{"9", "1"}, {"1", "2"}, {"2", "1"}}, Problem::Cycle, {1, 2}},
        {"one code twice, by value", {{"1001", "2"}, {"5", "6"}, {"01001", "3"}}, Problem::DuplicateOldCode, {0, 2}},
        {"one code three times", {{"7", "7"}, {"7", "8"}, {"7.00", "9"}}, Problem::DuplicateOldCode, {0, 1, 2}},
        {"twice beats a cycle", {{"1", "2"}, {"2", "1"}, {"1", "3"}}, Problem::DuplicateOldCode, {0, 2}},
        {"20-digit codes round",
         {{"12345678901234567890", "12345678901234567891"}, {"12345678901234567891", "012345678901234567890"}},
         Problem::Cycle,
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            rewriteFile(s(path), "工资", c.list);
            ADD_FAILURE() << "no error";
        } catch (const ReplacementError& e) {
            EXPECT_EQ(e.kind(), WorkbookError::Kind::BadList) << e.what();
            EXPECT_EQ(e.problem(), c.problem) << e.what();
            EXPECT_EQ(e.rows(), c.rows) << e.what();
            // Fatal, because the next line takes the last element, which an empty list does not
            // have.
            ASSERT_EQ(e.replacements().size(), c.rows.size());
            EXPECT_EQ(e.replacements().back().oldCode, c.list[c.rows.back()].oldCode);
            // The space after the number belongs to the check: without it, "Replacements 1" would
            // also be found in a message that starts with row 12.
            EXPECT_NE(std::string(e.what()).find("Replacements " + std::to_string(c.rows[0] + 1) + " "),
                      std::string::npos)
                << e.what();
        }
        // The same list is refused with no workbook in play, so a caller can check a list before
        // any file is chosen.
        EXPECT_THROW(resolveReplacements(c.list), ReplacementError);
        EXPECT_EQ(bytesOf(path), before);
    }
}

// The preview finds what the rewrite then changes, cell for cell, in both formats, and the
// rewrite refuses a file changed after it.
TEST_F(RewriteTest, ThePreviewShowsWhatTheRewriteChanges)
{
    const QString csv = m_dir.filePath(QStringLiteral("preview.csv"));
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("姓名,单位编码,金额\n张三,1001,1\n李四,1002,2\n王五,1001,3\n赵六,1003,4\n钱七,1001,5\n孙八,,6\n周九,甲,"
                "7\n");
    }
    const QString xls = m_dir.filePath(QStringLiteral("preview.xls"));
    const QString xlsx = m_dir.filePath(QStringLiteral("preview.xlsx"));
    // The block above has closed the csv, so ssconvert finds it complete. An empty answer means
    // that it succeeded; anything else is its error text.
    ASSERT_TRUE(testsupport::ssconvertWrite(csv, xls).isEmpty());
    ASSERT_TRUE(testsupport::ssconvertWrite(csv, xlsx).isEmpty());
    // By this list the three cells with 1001 go through 1002 to 2002, and the one with 1002 goes
    // to 2002. No cell holds 9, and 1003 -> 01003 is the same code, so it changes nothing. The
    // counts are 1, 3, 0 and 0, four cells in all.
    const std::vector<CodeReplacement> list{{"1002", "2002"}, {"1001", "1002"}, {"9", "10"}, {"1003", "01003"}};
    for (const QString& path : {xls, xlsx}) {
        SCOPED_TRACE(s(path));
        const RewriteRequest request{s(path), "", "单位编码", list, {}};
        // At most two rows are shown for each rule. The last argument lists headings that may hold
        // the name to show: 没有 is not in the sheet, so 姓名 supplies 张三 below.
        const RewritePreview p = previewRewrite(request, 2, {"没有", "姓名"});
        ASSERT_EQ(p.rules.size(), 4u);
        EXPECT_EQ(p.rules[0].cells, 1u);
        EXPECT_EQ(p.rules[1].cells, 3u);
        EXPECT_EQ(p.rules[2].cells, 0u);
        EXPECT_EQ(p.rules[3].cells, 0u);
        EXPECT_TRUE(p.meanings[3].doesNothing);
        EXPECT_EQ(p.meanings[1].finalCode, "2002");
        EXPECT_EQ(p.cellsChanged, 4u);
        // The blank cell and the text 甲 hold no code either, and neither is counted here.
        EXPECT_EQ(p.codeCellsUntouched, 1u);        // 1003: its row does nothing
        ASSERT_EQ(p.rules[1].firstRows.size(), 2u); // at most two shown
        // Rows are counted from one here, as a spreadsheet shows them, with the headings in row 1.
        // 张三 is thus in row 2 and 王五, the next with 1001, in row 4. The reader's cells count from
        // zero.
        EXPECT_EQ(p.rules[1].firstRows[0].row, 2u);
        EXPECT_EQ(p.rules[1].firstRows[0].name, "张三");
        EXPECT_EQ(p.rules[1].firstRows[0].newText, "2002");
        EXPECT_EQ(p.rules[1].firstRows[1].row, 4u);
        EXPECT_EQ(p.rules[1].firstRows[1].oldText, "1001");
        EXPECT_EQ(p.digest, fileDigest(s(path)));

        // The rewrite agrees, and refuses a file that changed since the preview.
        EXPECT_THROW(
            try { rewriteWorkbook(request, nullptr, std::string(64, '0')); } catch (const WorkbookError& e) {
                // The kind is checked inside and the error thrown on, because EXPECT_THROW looks
                // only at the type and would accept a WorkbookError of any kind.
                EXPECT_EQ(e.kind(), WorkbookError::Kind::Changed);
                throw;
            },
            WorkbookError);
        EXPECT_EQ(fileDigest(s(path)), p.digest);
        // Handing over the preview's digest ties the rewrite to the content that was previewed.
        // The check before this line makes sure that the refused attempt has not altered the file.
        const RewriteResult r = rewriteWorkbook(request, nullptr, p.digest);
        EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{1, 3, 0, 0}));
        EXPECT_EQ(r.cellsChanged, p.cellsChanged);
        EXPECT_EQ(r.digestBefore, p.digest);
        EXPECT_EQ(r.digestAfter, fileDigest(s(path)));

        // A list the rewrite refuses, the preview refuses the same way.
        EXPECT_THROW(previewRewrite({s(path), "", "单位编码", {{"1", "2"}, {"2", "1"}}, {}}, 5), ReplacementError);
        EXPECT_THROW(previewRewrite({s(path), "", "单位名称", list, {}}, 5), WorkbookError);
    }
}

// Undo puts the kept workbook back, only over the content the rewrite left.
TEST_F(RewriteTest, RestoringPutsTheBackupBackUnlessTheFileChanged)
{
    const QString path = make(QStringLiteral("restore.xls"), salarySheets());
    const auto original = bytesOf(path);
    const std::string backup = s(m_dir.filePath(QStringLiteral("kept.xls")));
    const RewriteResult r = rewriteWorkbook({s(path), "工资", "单位编码", {{"1001", "2001"}}, backup});
    const auto rewritten = bytesOf(path);
    // If the rewrite had changed nothing, both digests would be the same and the refusal below
    // could not be told from a mistake.
    ASSERT_NE(rewritten, original);

    try {
        // The digest names the content the caller expects to find at the path. The file holds the
        // rewritten workbook by now, so the digest of the original does not fit, and the file must
        // stay as it is.
        restoreWorkbook(s(path), backup, r.digestBefore);
        ADD_FAILURE() << "restored over other content";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::Changed) << e.what();
    }
    EXPECT_EQ(bytesOf(path), rewritten);

    const std::string undone = s(m_dir.filePath(QStringLiteral("undone.xls")));
    // With the digest the rewrite left, the restore goes through. It returns the digest of the
    // content now in place, which is the original's, and keeps the replaced workbook under the
    // last path, so the undo can itself be undone.
    EXPECT_EQ(restoreWorkbook(s(path), backup, r.digestAfter, undone), r.digestBefore);
    EXPECT_EQ(bytesOf(path), original);
    EXPECT_EQ(bytesOf(q(undone)), rewritten);
    // The original is back, so digestBefore does fit the file this time, and the missing backup is
    // what remains to be refused.
    EXPECT_THROW(restoreWorkbook(s(path), s(m_dir.filePath(QStringLiteral("gone.xls"))), r.digestBefore),
                 WorkbookError);
    EXPECT_EQ(bytesOf(path), original);
}

TEST_F(RewriteTest, TextCodesMatchByTheirDigitsAndTakeTheNewCodeAsText)
{
    const QString path = make(QStringLiteral("text.xls"),
                              {{QStringLiteral("Sheet1"),
                                {{"单位编码", "名称"},
                                 {"001001", "甲"},
                                 {"1001", "乙"},
                                 {"1002", "丙"},
                                 {"A1001", "丁"},
                                 {1001, "戊"},
                                 {"001002", "003003"}}}});
    const CellTexts before = textsOf(path);
    const std::size_t badBefore = wbtest::badStreamPositions(bytesOf(path)).size();
    // 1002 -> "003003" already is a shared string; 1001 -> "002002" is a new one.
    const RewriteResult r = rewriteFile(s(path), "Sheet1", {{"1001", "002002"}, {"1002", "003003"}});
    // 1001 is found in rows 1, 2 and 5, as "001001", as "1001" and as a number. 1002 is found in
    // rows 3 and 6. "A1001" is not made of digits alone and stays.
    EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{3, 2}));
    const auto d = differences(before, textsOf(path));
    const decltype(d) expected{
        {{"Sheet1", 1, 0}, {"001001", "002002"}}, {{"Sheet1", 2, 0}, {"1001", "002002"}},
        {{"Sheet1", 3, 0}, {"1002", "003003"}},   {{"Sheet1", 5, 0}, {"1001", "2002"}},
        {{"Sheet1", 6, 0}, {"001002", "003003"}},
    };
    EXPECT_EQ(d, expected);
    EXPECT_LE(wbtest::badStreamPositions(bytesOf(path)).size(), badBefore);

    const testsupport::SsWorkbook ss = testsupport::ssconvertRead(path);
    ASSERT_TRUE(ss.ok) << s(ss.error);
    const auto& cells = ss.sheets[0].cells;
    // gnumeric gives the type 60 for a text cell and 40 for a number. Row 1 must still be a text,
    // or its leading zeros would be lost; the number in row 5 takes the same new code as plain
    // 2002.
    EXPECT_EQ(cells.value(qMakePair(1, 0)).valueType, 60);
    EXPECT_EQ(cells.value(qMakePair(1, 0)).value, QStringLiteral("002002"));
    EXPECT_EQ(cells.value(qMakePair(3, 0)).value, QStringLiteral("003003"));
    EXPECT_EQ(cells.value(qMakePair(4, 0)).value, QStringLiteral("A1001"));
    EXPECT_EQ(cells.value(qMakePair(5, 0)).valueType, 40);
    EXPECT_EQ(cells.value(qMakePair(2, 1)).value, QStringLiteral("乙"));
}

TEST_F(RewriteTest, RefusedFilesStayAsTheyWere)
{
    const QString path = make(QStringLiteral("ro.xls"), salarySheets());
    const auto original = bytesOf(path);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> undo;
        WorkbookError::Kind kind;
    };
    // The lambdas below hold this by reference: one case opens the file and stores the descriptor
    // here, and its undo closes the same one.
    int lockFd = -1;
    const std::string folder = s(m_dir.path());
    const std::vector<Case> cases{
        {"read-only file", [&] { ::chmod(s(path).c_str(), 0444); }, [&] { ::chmod(s(path).c_str(), 0644); },
         WorkbookError::Kind::ReadOnly},
        {"file locked by another program",
         [&] {
             // flock() belongs to the open file, not to the process. The lock taken through this
             // descriptor therefore also stands against the rewrite's own opening of the file in
             // the same process. Closing the descriptor releases it.
             lockFd = ::open(s(path).c_str(), O_RDONLY);
             ::flock(lockFd, LOCK_EX);
         },
         [&] { ::close(lockFd); }, WorkbookError::Kind::Locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        try {
            rewriteFile(s(path), "工资", {{"1001", "2001"}});
            ADD_FAILURE() << "no error";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find("ro.xls"), std::string::npos) << e.what();
        }
        // Undone before the next case starts, so that each one meets an ordinary, unlocked file
        // and fails for its own reason alone.
        c.undo();
        EXPECT_EQ(bytesOf(path), original);
    }
    // A folder where nothing new can be made: the file cannot be replaced safely. (Root
    // writes anywhere, so this case only holds for other users.)
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0555);
        // The file itself may still be written here; only its folder is closed to new entries.
        // This is an EXPECT because a fatal check would return before the folder's mode is given
        // back, and the temporary folder could then not be emptied.
        EXPECT_THROW(rewriteFile(s(path), "工资", {{"1001", "2001"}}), WorkbookError);
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(bytesOf(path), original);
    }
    // No leftovers beside the file.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    try {
        rewriteFile(s(m_dir.filePath(QStringLiteral("gone.xls"))), "工资", {{"1", "2"}});
        ADD_FAILURE() << "no error for a missing file";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::NotFound);
    }
}

TEST_F(RewriteTest, KeepsPermissionsAndLeavesAnUnmatchedFileUntouched)
{
    const QString path = make(QStringLiteral("perm.xls"), salarySheets());
    ::chmod(s(path).c_str(), 0640);
    struct stat st { };
    ::stat(s(path).c_str(), &st);
    // A rewrite puts a new file in the old one's place, which gives the path a new inode. The
    // number thus tells a replaced file from one left alone, even when the bytes are the same.
    const ino_t inode = st.st_ino;

    const RewriteResult none = rewriteFile(s(path), "工资", {{"4242", "1"}});
    EXPECT_FALSE(none.fileWritten);
    EXPECT_EQ(none.changedPerReplacement, (std::vector<std::uint64_t>{0}));
    ::stat(s(path).c_str(), &st);
    EXPECT_EQ(st.st_ino, inode); // not even replaced by an identical copy

    rewriteFile(s(path), "工资", {{"1001", "2001"}});
    ::stat(s(path).c_str(), &st);
    // The old file still exists while the new one is being made, so the two cannot share a number.
    EXPECT_NE(st.st_ino, inode);
    // The mask drops the bits for the type of file and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a symbolic link the file it points to is rewritten; the link stays a link.
    const QString link = m_dir.filePath(QStringLiteral("link.xls"));
    ASSERT_EQ(::symlink(s(path).c_str(), s(link).c_str()), 0);
    // The old code is 2001 because the rewrite above has already turned 1001 into it.
    rewriteFile(s(link), "工资", {{"2001", "3001"}});
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ((textsOf(path)[{"工资", 1, 1}]), "3001");
}

TEST_F(RewriteTest, ANameNearTheFileNameLimitIsRewrittenWithNothingLeftBeside)
{
    // 254 bytes: the longest name most file systems allow is 255, so the new file written
    // beside it cannot simply add to the name.
    const QString name = QString(250, QLatin1Char('n')) + QStringLiteral(".xls");
    const QString path = m_dir.filePath(name);
    // Renamed and not copied, so that short.xls is gone and the folder holds the single file the
    // last check expects.
    ASSERT_TRUE(QFile::rename(make(QStringLiteral("short.xls"), salarySheets()), path));

    const RewriteResult r = rewriteFile(s(path), "工资", {{"1001", "2001"}});
    EXPECT_TRUE(r.fileWritten);
    EXPECT_EQ((textsOf(path)[{"工资", 1, 1}]), "2001");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

TEST_F(RewriteTest, ABadRowChangesNothingAndIsNamed)
{
    const QString path = make(QStringLiteral("bad.xls"), salarySheets());
    const auto before = bytesOf(path);
    using Problem = ReplacementError::Problem;
    struct Case {
        const char* name;
        std::vector<CodeReplacement> list;
        std::size_t row;
        Problem problem;
    };
    // Whole numbers between 2^53 = 9007199254740992 and 2^54 are two apart in a double, so
    // 12345678901234567 would be stored as 12345678901234568. In the chained case the cells hold
    // 1001 from row 0, but the row named is 2, whose new code is the one that cannot be held.
    const Case cases[] = {
        {"an old code that is no number, in the middle",
         {{"1001", "2001"}, {"10x2", "2002"}, {"1003", "2003"}},
         1,
         Problem::OldCodeNotNumber},
        {"a new code that is no number, last", {{"1001", "2001"}, {"1002", "abc"}}, 1, Problem::NewCodeNotNumber},
        {"an old code of blanks", {{"1001", "2001"}, {"1002", "2002"}, {" \t", "3"}}, 2, Problem::OldCodeEmpty},
        {"an empty new code, first", {{"1001", ""}, {"1002", "2002"}}, 0, Problem::NewCodeEmpty},
        {"a code with an exponent", {{"1e3", "2"}}, 0, Problem::OldCodeNotNumber},
        // 1001 is held by number cells, which cannot hold 17 significant digits exactly.
        {"a number cell that would lose digits",
         {{"1002", "2002"}, {"1001", "12345678901234567"}},
         1,
         Problem::NewCodeNotExactAsNumber},
        {"the same, reached through a chain",
         {{"1001", "1004"}, {"1003", "3"}, {"1004", "00012345678901234567891"}},
         2,
         Problem::NewCodeNotExactAsNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            rewriteFile(s(path), "工资", c.list);
            ADD_FAILURE() << "no error";
        } catch (const ReplacementError& e) {
            EXPECT_EQ(e.kind(), WorkbookError::Kind::BadValue);
            // A single faulty row is reported through row(), with the kind BadValue; lists whose
            // rows contradict each other use rows() and the kind BadList. The row counts from
            // zero, and the message from one.
            EXPECT_EQ(e.row(), c.row) << e.what();
            EXPECT_EQ(e.problem(), c.problem) << e.what();
            EXPECT_EQ(e.replacement().oldCode, c.list[c.row].oldCode);
            EXPECT_NE(std::string(e.what()).find("Replacement " + std::to_string(c.row + 1)), std::string::npos)
                << e.what();
        }
        // Correct rows before the faulty one are not carried out either: 1001 -> 2001 stands first
        // in several of the lists, and no byte of the file may change.
        EXPECT_EQ(bytesOf(path), before);
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("bad.xls")});

    struct Refusal {
        const char* sheet;
        const char* heading;
        WorkbookError::Kind kind;
    } refusals[] = {{"没有", "单位编码", WorkbookError::Kind::NoSuchSheet},
                    {"工资", "单位名称", WorkbookError::Kind::NoSuchColumn}};
    for (const Refusal& c : refusals) {
        try {
            // The list is valid in itself, so the sheet or the heading is the only thing left to
            // refuse.
            rewriteFile(s(path), c.sheet, {{"1", "2"}}, c.heading);
            ADD_FAILURE() << "no error";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
    EXPECT_EQ(bytesOf(path), before);
}

// Codes of any length compared digit for digit: 17 to 20 digits in text cells, a number cell
// holding a 17-digit value exactly, zero-led texts keeping their zeros.
TEST_F(RewriteTest, CodesAreComparedExactlyWhateverTheirLength)
{
    const QString path = make(QStringLiteral("long.xls"),
                              {{QStringLiteral("Sheet1"),
                                {{"单位编码", "行"},
                                 {"12345678901234567", "1"},
                                 {"12345678901234568", "2"},
                                 {"0012345678901234567", "3"},
                                 {"12345678901234567890", "4"},
                                 {"12345678901234567891", "5"},
                                 {12345678901234568LL, "6"},
                                 {1234, "7"},
                                 {"001234", "8"},
                                 {"1234", "9"},
                                 {12345678901234560LL, "10"}}}});
    const Workbook book = readWorkbookFile(s(path));
    // Fatal, because the test makes sense only if row 6 is stored as a number holding exactly this
    // value; the writer could have made it a text or rounded it.
    ASSERT_EQ(book.sheets[0].find(6, 0)->kind, CellKind::Number);
    ASSERT_EQ(book.sheets[0].find(6, 0)->number, 12345678901234568.0);

    const RewriteResult r = rewriteFile(s(path), "", // the first sheet
                                        {{"12345678901234567", "98765432109876543"},
                                         {"12345678901234567890", "00000000000000000001"},
                                         {"0012345678901234568", "12345678901234570"},
                                         {"1234", "005678"}});
    EXPECT_EQ(r.sheet, "Sheet1");
    // By rule: rows 1 and 3 hold the first code, row 4 the second, rows 2 and 6 the third (a text
    // and a number), and rows 7, 8 and 9 the fourth. That makes eight. Rows 5 and 10 differ from a
    // listed code in their last digits and stay.
    EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{2, 1, 2, 3}));
    EXPECT_EQ(r.cellsChanged, 8u);

    const Workbook after = readWorkbookFile(s(path));
    const Sheet& sheet = after.sheets[0];
    auto textAt = [&](std::uint32_t row) { return after.text(*sheet.find(row, 0)); };
    EXPECT_EQ(textAt(1), "98765432109876543");
    EXPECT_EQ(textAt(2), "12345678901234570");
    EXPECT_EQ(textAt(3), "98765432109876543");
    EXPECT_EQ(textAt(4), "00000000000000000001");
    EXPECT_EQ(textAt(5), "12345678901234567891"); // one digit apart: untouched
    EXPECT_EQ(sheet.find(6, 0)->kind, CellKind::Number);
    // The new code is even and below 2^54, so a double holds it exactly and the number cell can
    // take it.
    EXPECT_EQ(sheet.find(6, 0)->number, 12345678901234570.0);
    EXPECT_EQ(sheet.find(7, 0)->kind, CellKind::Number);
    // A number cell has no leading zeros to keep, so "005678" arrives as 5678, while the texts in
    // rows 8 and 9 take all six characters.
    EXPECT_EQ(sheet.find(7, 0)->number, 5678.0);
    EXPECT_EQ(textAt(8), "005678");
    EXPECT_EQ(textAt(9), "005678");
    EXPECT_EQ(sheet.find(10, 0)->number, 12345678901234560.0); // floating point would call it equal
    EXPECT_EQ(after.text(*sheet.find(10, 1)), "10");

    const testsupport::SsWorkbook ss = testsupport::ssconvertRead(path);
    ASSERT_TRUE(ss.ok) << s(ss.error);
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(4, 0)).value, QStringLiteral("00000000000000000001"));
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(8, 0)).value, QStringLiteral("005678"));
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(7, 0)).valueType, 40);
}

// codeKeyOfText() reads what a user types in a list, with sign, decimal point and blanks around
// it. codeKeyOfDigits() reads text cells and accepts digits and surrounding blanks only, so a text
// "12.5" in a sheet is no code although the same entry in a list is one. All three functions give
// the same form of key, which makes their results comparable as strings.
TEST(CodeKeys, TextsDigitsAndNumbersAreWrittenOutExactly)
{
    struct Case {
        const char* name;
        std::optional<std::string> key;
        const char* expected; // nullptr: no code
    };
    const double twoTo60 = 1152921504606846976.0;
    // Leading zeros and trailing zeros of a fraction fall away, and zero loses its sign, so equal
    // values give equal keys. Whole numbers are written out in full, without an exponent, as 1e20
    // shows. A fraction is written with just the digits needed to get the same double back: "5.1",
    // but "0.30000000000000004" for 0.1 + 0.2.
    const Case cases[] = {
        {"leading zeros", codeKeyOfText("0012"), "12"},
        {"blanks around", codeKeyOfText(" \t12 "), "12"},
        {"plus sign", codeKeyOfText("+12"), "12"},
        {"minus zero", codeKeyOfText("-0.000"), "0"},
        {"negative", codeKeyOfText("-0012.50"), "-12.5"},
        {"trailing zeros of a fraction", codeKeyOfText("1.0"), "1"},
        {"fraction only", codeKeyOfText(".5"), "0.5"},
        {"point without fraction", codeKeyOfText("5."), "5"},
        {"twenty digits, zero-led", codeKeyOfText("00000000000000000001"), "1"},
        {"twenty-three digits", codeKeyOfText("12345678901234567890123"), "12345678901234567890123"},
        {"empty", codeKeyOfText(""), nullptr},
        {"only a sign", codeKeyOfText("-"), nullptr},
        {"an exponent", codeKeyOfText("1e5"), nullptr},
        {"a letter", codeKeyOfText("12a"), nullptr},
        {"two signs", codeKeyOfText("--1"), nullptr},
        {"full-width digits", codeKeyOfText("１２"), nullptr},
        {"digit text", codeKeyOfDigits(" 001234 "), "1234"},
        {"digit text of zeros", codeKeyOfDigits("000"), "0"},
        {"a decimal text is no digit text", codeKeyOfDigits("12.5"), nullptr},
        {"a signed text is no digit text", codeKeyOfDigits("-1"), nullptr},
        {"a whole number", codeKeyOfNumber(12.0), "12"},
        {"seventeen digits held exactly", codeKeyOfNumber(12345678901234568.0), "12345678901234568"},
        {"two to the sixtieth", codeKeyOfNumber(twoTo60), "1152921504606846976"},
        {"ten to the twentieth", codeKeyOfNumber(1e20), "100000000000000000000"},
        {"a fraction as typed", codeKeyOfNumber(5.1), "5.1"},
        {"a fraction with its error", codeKeyOfNumber(0.1 + 0.2), "0.30000000000000004"},
        {"negative zero", codeKeyOfNumber(-0.0), "0"},
        {"not a number", codeKeyOfNumber(std::nan("")), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.key, c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    }
}

TEST(ReplacementChain, AValueGoesToTheEndOfItsChain)
{
    struct Case {
        const char* name;
        std::vector<CodeReplacement> list;
        const char* start;
        // The rows passed, in the order of the steps and not of the list: with 2 -> 3 above 1 ->
        // 2, the code 1 goes through row 1 and then row 0.
        std::vector<std::size_t> path;
    };
    const Case cases[] = {
        {"A->B above B->C turns A into C", {{"1", "2"}, {"2", "3"}}, "1", {0, 1}},
        {"B->C above A->B too", {{"2", "3"}, {"1", "2"}}, "1", {1, 0}},
        {"codes equal as numbers", {{"007", "8"}, {"8.0", "9"}}, "7", {0, 1}},
        {"a row that does nothing is no step", {{"1", "2"}, {"2", "02"}}, "1", {0}},
        {"no replacement for the value", {{"1", "2"}}, "3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const detail::ReplacementChain chain(detail::checkReplacements(c.list));
        // follow() takes a key and not a code as typed, so the start is converted first. The
        // conversion is dereferenced unchecked, and each start in the table must therefore be a
        // number.
        EXPECT_EQ(chain.follow(*codeKeyOfText(c.start)), c.path);
    }

    // Cells counted under the row of the code they hold, ending with the chain's last row.
    const detail::ReplacementChain chain(detail::checkReplacements({{"1", "2"}, {"2", "3"}, {"4", "5"}}));
    detail::ChainTally tally(chain);
    // add() counts under the row of the code held and returns the row whose new code the cell ends
    // with. The key "1" adds 2 to row 0 and returns 1, "2" adds 3 to row 1, and "9" meets no row,
    // returns -1 and is counted nowhere. Without a number one cell is added, which gives {3, 3,
    // 0}.
    EXPECT_EQ(tally.add("1", 2), 1);
    EXPECT_EQ(tally.add("2", 3), 1);
    EXPECT_EQ(tally.add("9", 7), -1);
    EXPECT_EQ(tally.add("1"), 1);
    EXPECT_EQ(tally.perReplacement(), (std::vector<std::uint64_t>{3, 3, 0}));

    // The blanks of " 3 " are gone from the final code, and the row 1 -> 2 ends there through the
    // row listed above it. The last row does nothing: it keeps its spelling "005" and has no
    // chain.
    const std::vector<ReplacementMeaning> meant = resolveReplacements({{"2", " 3 "}, {"1", "2"}, {"5", "005"}});
    ASSERT_EQ(meant.size(), 3u);
    EXPECT_EQ(meant[1].finalCode, "3");
    EXPECT_EQ(meant[1].chain, (std::vector<std::size_t>{1, 0}));
    EXPECT_TRUE(meant[2].doesNothing);
    EXPECT_EQ(meant[2].finalCode, "005");
    EXPECT_TRUE(meant[2].chain.empty());
}

TEST_F(RewriteTest, ThePreviousWorkbookIsKeptBesideItForOneGeneration)
{
    const QString path = make(QStringLiteral("工资数据.xls"), salarySheets());
    ::chmod(s(path).c_str(), 0640);
    const std::string backup = backupPathBeside(s(path), "替换前");
    EXPECT_EQ(backup, s(m_dir.filePath(QStringLiteral("工资数据(替换前).xls"))));
    const auto original = bytesOf(path);

    RewriteResult r = rewriteWorkbook({s(path), "工资", "单位编码", {{"1001", "2001"}}, backup});
    EXPECT_EQ(r.backupPath, backup);
    EXPECT_EQ(bytesOf(q(backup)), original);
    struct stat st { };
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    // The backup has to be no more widely readable than the workbook it was made from.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const auto first = bytesOf(path);
    EXPECT_NE(first, original);

    // The next rewrite keeps the workbook before it, not the one before that.
    r = rewriteWorkbook({s(path), "工资", "单位编码", {{"2001", "3001"}}, backup});
    EXPECT_EQ(bytesOf(q(backup)), first);
    // Nothing to change: no new file, and the backup stays.
    const auto second = bytesOf(path);
    // Writing a backup here would replace the last real one with a copy of the current file, and
    // the state before the previous rewrite would be lost.
    r = rewriteWorkbook({s(path), "工资", "单位编码", {{"4242", "1"}}, backup});
    EXPECT_FALSE(r.fileWritten);
    EXPECT_TRUE(r.backupPath.empty());
    EXPECT_EQ(bytesOf(path), second);
    EXPECT_EQ(bytesOf(q(backup)), first);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("工资数据(替换前).xls"), QStringLiteral("工资数据.xls")}));

    // On another file system no second name can be made: the backup is a copy.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/rewrite-backup-XXXXXX"));
    // Where this folder cannot be made, the part is left out and does not fail.
    if (elsewhere.isValid()) {
        const std::string copy = s(elsewhere.filePath(QStringLiteral("copy.xls")));
        r = rewriteWorkbook({s(path), "工资", "单位编码", {{"3001", "4001"}}, copy});
        EXPECT_EQ(bytesOf(q(copy)), second);
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        // A copy is a new file with a mode of its own, so the permissions have to be carried over
        // explicitly.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("copy.xls")});
    }
}

TEST(BackupName, TheLabelGoesBeforeTheExtension)
{
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    const std::string longStem(250, 'n');
    // "(替换前)" takes 11 bytes, two brackets and three characters of three bytes, and ".xls" four
    // more. Of the 255 bytes a name may have, 240 are left for the stem, so the last case loses
    // ten of its 250 letters. A dot at the very start of a name, or in a folder's name, begins no
    // extension.
    const Case cases[] = {
        {"in a folder", "/data/工资数据.xls", "/data/工资数据(替换前).xls"},
        {"a bare name", "工资数据.xls", "工资数据(替换前).xls"},
        {"no extension", "/data/工资数据", "/data/工资数据(替换前)"},
        {"a dot in the folder only", "/a.b/工资", "/a.b/工资(替换前)"},
        {"a hidden name", "/data/.xls", "/data/.xls(替换前)"},
        {"in the root", "/工资.xls", "/工资(替换前).xls"},
        {"a name near the limit", "/d/" + longStem + ".xls", "/d/" + longStem.substr(0, 255 - 15) + "(替换前).xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backupPathBeside(c.path, "替换前"), c.expected);
    }
    // A cut never splits a character.
    std::string wide;
    // 90 characters of three bytes are 270 bytes, too long even before the label is added, so the
    // stem has to be shortened.
    for (int i = 0; i < 90; ++i)
        wide += "工";
    const std::string cut = backupPathBeside("/d/" + wide + ".xls", "替换前");
    // Drops "/d/", since the limit applies to the name alone and not to the whole path.
    const std::string base = cut.substr(3);
    EXPECT_LE(base.size(), 255u);
    EXPECT_EQ(base.size() % 3, 15u % 3); // whole characters of three bytes, then "(替换前).xls"
    EXPECT_EQ(base.substr(base.size() - 15), "(替换前).xls");
}

TEST_F(RewriteTest, LeftoversOfAKilledRewriteGoWithTheNextRewrite)
{
    const QString path = make(QStringLiteral("工资.xls"), salarySheets());
    QDir dir(m_dir.path());
    const QStringList leftovers{QStringLiteral(".工资.xls.rewrite-4d2a1b.tmp"),
                                QStringLiteral(".工资.xls.rewrite-x.tmp")};
    // Each of these misses the pattern in one place: the first belongs to another workbook, the
    // second lacks "rewrite-", and the third has no leading dot. Clearing by a looser pattern
    // would delete files that are not this workbook's leftovers.
    const QStringList others{QStringLiteral(".其他.xls.rewrite-1.tmp"), QStringLiteral(".工资.xls.4d2a1b.tmp"),
                             QStringLiteral("工资.xls.rewrite-1.tmp")};
    for (const QString& name : leftovers + others) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a workbook");
    }
    ASSERT_TRUE(dir.mkdir(QStringLiteral(".工资.xls.rewrite-folder.tmp")));

    // Even a rewrite that changes nothing clears them.
    rewriteFile(s(path), "工资", {{"4242", "1"}});
    QStringList expected = others + QStringList{QStringLiteral("工资.xls")};
    expected.sort();
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    // Asked for separately, because the listing above shows files only. A folder stays even when
    // its name fits the pattern.
    EXPECT_TRUE(dir.exists(QStringLiteral(".工资.xls.rewrite-folder.tmp")));
}

// Extended attributes, the access ACL among them, go over to the new file.
TEST_F(RewriteTest, ExtendedAttributesAndTheAclAreKept)
{
    const QString path = make(QStringLiteral("acl.xls"), salarySheets());
    const std::string file = s(path);
    ::chmod(file.c_str(), 0660);
    const std::string comment = "工资 2024";
    // A file system without user attributes cannot show whether they are kept, so the test is
    // skipped there. errno is read straight away, before another call can overwrite it.
    if (::setxattr(file.c_str(), "user.comment", comment.data(), comment.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no extended attributes: " << std::strerror(errno);
    // An access ACL giving user 4321 read access: owner rw, named user r, group rw, mask rw, other none.
    std::vector<std::uint8_t> acl;
    // The attribute's numbers are stored low byte first, so they are put together byte by byte and
    // do not depend on the machine's own order.
    auto put16 = [&](unsigned v) {
        acl.push_back(static_cast<std::uint8_t>(v));
        acl.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&](unsigned v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    auto entry = [&](unsigned tag, unsigned perm, unsigned id) {
        put16(tag);
        put16(perm);
        put32(id);
    };
    // The version comes first, then five entries of eight bytes, 44 bytes in all. The entries
    // stand in the order the kernel demands: owner, named user, group, mask, others. The four that
    // name nobody carry 0xffffffff as their id.
    put32(2);
    entry(0x01, 6, 0xffffffff);
    entry(0x02, 4, 4321);
    entry(0x04, 6, 0xffffffff);
    entry(0x10, 6, 0xffffffff);
    entry(0x20, 0, 0xffffffff);
    const bool aclKept = ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

    auto attribute = [&](const char* name) {
        std::vector<char> value(4096);
        const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
        // A missing attribute gives -1 and is turned into an empty value. A lost comment then
        // fails the comparison below and does not read stray bytes of the buffer.
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return value;
    };
    // Read back from the file, so that the two sides compared were both handed out by the system.
    const std::vector<char> aclBefore = attribute("system.posix_acl_access");
    struct stat before { };
    ::stat(file.c_str(), &before);

    rewriteFile(file, "工资", {{"1001", "2001"}});
    struct stat after { };
    ::stat(file.c_str(), &after);
    // Had the file been written in place, its attributes would have stayed by themselves. A new
    // inode shows that they were really carried over.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    const std::vector<char> commentAfter = attribute("user.comment");
    EXPECT_EQ(std::string(commentAfter.begin(), commentAfter.end()), comment);
    if (aclKept) {
        EXPECT_EQ(attribute("system.posix_acl_access"), aclBefore);
    } else {
        std::printf("[ note ] this file system keeps no ACLs; only the user attribute was checked\n");
    }
}

// Progress comes stage by stage; a cancel at any point before the new file takes the old one's
// place leaves the file as it was with nothing beside it, and from that point on it completes.
TEST_F(RewriteTest, ProgressAndCancellingAtEveryStep)
{
    const QString path = make(QStringLiteral("cancel.xls"), salarySheets());
    const auto original = bytesOf(path);
    class Recorder : public RewriteProgress {
    public:
        explicit Recorder(int cancelAt)
            : m_cancelAt(cancelAt)
        {
        }
        void advanced(RewriteStage stage, double fraction) override { events.emplace_back(stage, fraction); }
        bool cancelRequested() const override
        {
            // True as soon as the event with the index m_cancelAt has been recorded, and from then
            // on: with 0 it turns true after the first event. A negative index stands for no
            // cancel at all.
            return m_cancelAt >= 0 && static_cast<int>(events.size()) > m_cancelAt;
        }
        std::vector<std::pair<RewriteStage, double>> events;

    private:
        int m_cancelAt;
    };

    const RewriteRequest request{s(path), "工资", "单位编码", {{"1001", "2001"}}, {}};
    std::vector<std::uint8_t> expected;
    // The same request carried out in memory gives the bytes the file must have after each run
    // that completes.
    rewriteWorkbookBytes(original, expected, request);

    // A first run without a cancel records all the events. Their number and the place where
    // replacing begins decide what the loop below expects.
    Recorder measured(-1);
    rewriteWorkbook(request, &measured);
    ASSERT_EQ(bytesOf(path), expected);
    const auto& events = measured.events;
    ASSERT_GE(events.size(), 5u);
    for (std::size_t i = 1; i < events.size(); ++i) {
        // This compares the enumerators by value, so RewriteStage has to list the stages in the
        // order they run. The fraction may start again with each stage and is compared within one
        // stage only.
        EXPECT_GE(events[i].first, events[i - 1].first) << "event " << i;
        if (events[i].first == events[i - 1].first) {
            EXPECT_GE(events[i].second, events[i - 1].second) << "event " << i;
        }
    }
    EXPECT_EQ(events.back(), std::make_pair(RewriteStage::Replacing, 1.0));
    const auto replacing
        = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.first == RewriteStage::Replacing; });
    // The index of the last event before replacing begins: if the first Replacing event has index
    // 6, this is 5. A cancel seen up to there must stop the rewrite, and a later one must not.
    const int lastCancellable = static_cast<int>(replacing - events.begin()) - 1;

    // The indexes come from the measured run, so this relies on each run reporting the same events
    // for the same file and request.
    for (int k = 0; k < static_cast<int>(events.size()); ++k) {
        SCOPED_TRACE("cancelled after event " + std::to_string(k));
        // The file is written anew for each round, because an earlier round may have completed and
        // left the new codes in it.
        ASSERT_TRUE(QFile::remove(path));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(original.data()), static_cast<qint64>(original.size()));
        }
        Recorder cancelling(k);
        try {
            rewriteWorkbook(request, &cancelling);
            // Reached only when the rewrite returned normally, which is right only for a cancel
            // that came once replacing had begun.
            EXPECT_GT(k, lastCancellable) << "the rewrite went on after the cancel";
            EXPECT_EQ(bytesOf(path), expected);
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), WorkbookError::Kind::Cancelled) << e.what();
            EXPECT_LE(k, lastCancellable);
            EXPECT_EQ(bytesOf(path), original);
        }
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("cancel.xls")});
    }
}
