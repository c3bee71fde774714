// The code rewrite: changes exactly the matching cells, keeps every other byte where it
// can, compounds replacements in order, and never leaves a half-written or changed
// read-only file.

#include "MakeWorkbook.h"
#include "Ssconvert.h"
#include "StreamChecks.h"
#include "TestPaths.h"

#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace workbook;
using wbtest::SheetSpec;
using wbtest::Value;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

std::vector<std::uint8_t> bytesOf(const QString& path) { return readFileBytes(s(path)); }

// (sheet, row, col) -> text, for every cell with a value.
using CellTexts = std::map<std::tuple<std::string, std::uint32_t, std::uint16_t>, std::string>;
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

std::size_t differingBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// The salary sheet of the tests: codes as numbers (RK-sized and one too big for an RK),
// Chinese texts, a second sheet that must not change.
QVector<SheetSpec> salarySheets()
{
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

class RewriteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString make(const QString& name, const QVector<SheetSpec>& sheets)
    {
        const QString path = m_dir.filePath(name);
        const QString err = wbtest::makeWorkbook(path, sheets);
        EXPECT_TRUE(err.isEmpty()) << s(err);
        return path;
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(RewriteTest, NumberCellsTakeTheNewCodeAndNoOtherByteChanges)
{
    const QString path = make(QStringLiteral("salary.xls"), salarySheets());
    const auto before = bytesOf(path);
    const CellTexts textsBefore = textsOf(path);

    const RewriteResult r = rewriteCodes(s(path), "工资", {{"1001", "2001"}, {"1002", "2002"}});
    EXPECT_TRUE(r.fileWritten);
    EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(r.cellsChanged, 3u);

    const auto after = bytesOf(path);
    ASSERT_EQ(after.size(), before.size());
    // Three codes fit an RK (4 bytes) or a NUMBER (8 bytes): nothing else may differ.
    EXPECT_LE(differingBytes(before, after), 3u * 8u);
    EXPECT_GT(differingBytes(before, after), 0u);

    const auto d = differences(textsBefore, textsOf(path));
    const decltype(d) expected{
        {{"工资", 1, 1}, {"1001", "2001"}},
        {{"工资", 2, 1}, {"1002", "2002"}},
        {{"工资", 3, 1}, {"1001", "2001"}},
    };
    EXPECT_EQ(d, expected); // the amount 1001 and the other sheet stay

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
    const std::size_t badBefore = wbtest::badStreamPositions(bytesOf(path)).size();
    // 1001 -> a code too large for an RK; 123456789012 -> an RK-sized one.
    const RewriteResult r
        = rewriteCodes(s(path), "工资", {{"1001", "98765432109"}, {"123456789012", "7"}, {"1003", "2.5"}});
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
    EXPECT_EQ(ss.sheets[0].cells.value(qMakePair(2, 2)).value, QStringLiteral("4200"));
    EXPECT_EQ(ss.sheets[1].cells.value(qMakePair(1, 0)).value, QStringLiteral("1001"));
}

// Real files written by Excel and LibreOffice: NUMBER, RK and MULRK cells, row blocks with
// DBCELL and INDEX records. Each rewrite is checked against a fresh reading of the copy.
struct FixtureRewrite {
    const char* file;
    const char* sheet;
    const char* heading;
    const char* oldCode;
    const char* newCode;
    bool sameSize; // every new value fits the record it is in
};

class FixtureRewriteTest : public ::testing::TestWithParam<FixtureRewrite> { };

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
    int col = -1;
    for (std::size_t i = 0; i < table.fieldNames.size(); ++i)
        if (table.fieldNames[i] == c.heading)
            col = table.firstCol + static_cast<int>(i);
    ASSERT_GE(col, 0);
    const double oldValue = std::stod(c.oldCode);
    std::set<std::pair<std::uint32_t, std::uint16_t>> expected;
    for (const Cell& cell : sheet.cells)
        if (cell.col == col && cell.row > table.headingRow && cell.kind == CellKind::Number && !cell.formula
            && cell.number == oldValue)
            expected.insert({cell.row, cell.col});
    ASSERT_FALSE(expected.empty());

    const CellTexts textsBefore = textsOf(path);
    const RewriteResult r = rewriteCodes(s(path), c.sheet, {{c.oldCode, c.newCode}}, c.heading);
    EXPECT_EQ(r.changedPerReplacement.at(0), expected.size());
    const auto after = bytesOf(path);
    EXPECT_TRUE(wbtest::badStreamPositions(before).empty());
    if (c.sameSize) {
        ASSERT_EQ(after.size(), before.size());
        EXPECT_LE(differingBytes(before, after), expected.size() * 8);
    }
    EXPECT_TRUE(wbtest::badStreamPositions(after).empty());

    const auto d = differences(textsBefore, textsOf(path));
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
        const testsupport::SsSheet* ssSheet = nullptr;
        for (const auto& x : ss.sheets)
            if (x.name == q(c.sheet))
                ssSheet = &x;
        ASSERT_NE(ssSheet, nullptr);
        EXPECT_DOUBLE_EQ(ssSheet->cells.value(qMakePair(static_cast<int>(cell.first), static_cast<int>(cell.second)))
                             .value.toDouble(),
                         std::stod(c.newCode));
    }
}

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

TEST_F(RewriteTest, ReplacementsCompoundInTheOrderGiven)
{
    const QString path = make(QStringLiteral("chain.xls"), salarySheets());
    const QString copy = m_dir.filePath(QStringLiteral("chain2.xls"));
    ASSERT_TRUE(QFile::copy(path, copy));

    // A->B then B->C: a cell holding A ends as C.
    RewriteResult r = rewriteCodes(s(path), "工资", {{"1001", "1002"}, {"1002", "1003"}});
    EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{2, 3}));
    CellTexts t = textsOf(path);
    EXPECT_EQ((t[{"工资", 1, 1}]), "1003");
    EXPECT_EQ((t[{"工资", 2, 1}]), "1003");
    EXPECT_EQ((t[{"工资", 5, 1}]), "1003");

    // In the opposite order, A ends as B.
    r = rewriteCodes(s(copy), "工资", {{"1002", "1003"}, {"1001", "1002"}});
    t = textsOf(copy);
    EXPECT_EQ((t[{"工资", 1, 1}]), "1002");
    EXPECT_EQ((t[{"工资", 2, 1}]), "1003");

    // One call per replacement gives the same as one call with the list.
    const QString third = m_dir.filePath(QStringLiteral("chain3.xls"));
    const QString fourth = m_dir.filePath(QStringLiteral("chain4.xls"));
    ASSERT_TRUE(QFile::copy(copy, third));
    ASSERT_TRUE(QFile::copy(copy, fourth));
    rewriteCodes(s(third), "工资", {{"1002", "1001"}, {"1001", "1004"}, {"1004", "1002"}});
    rewriteCodes(s(fourth), "工资", {{"1002", "1001"}});
    rewriteCodes(s(fourth), "工资", {{"1001", "1004"}});
    rewriteCodes(s(fourth), "工资", {{"1004", "1002"}});
    EXPECT_EQ(textsOf(third), textsOf(fourth));
    EXPECT_EQ(bytesOf(third), bytesOf(fourth));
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
                                 {"001002", "己"}}}});
    const CellTexts before = textsOf(path);
    const std::size_t badBefore = wbtest::badStreamPositions(bytesOf(path)).size();
    // 1002 -> "001001" already is a shared string; 1001 -> "002002" is a new one.
    const RewriteResult r = rewriteCodes(s(path), "Sheet1", {{"1001", "002002"}, {"1002", "001001"}});
    EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{3, 2}));
    const auto d = differences(before, textsOf(path));
    const decltype(d) expected{
        {{"Sheet1", 1, 0}, {"001001", "002002"}}, {{"Sheet1", 2, 0}, {"1001", "002002"}},
        {{"Sheet1", 3, 0}, {"1002", "001001"}},   {{"Sheet1", 5, 0}, {"1001", "2002"}},
        {{"Sheet1", 6, 0}, {"001002", "001001"}},
    };
    EXPECT_EQ(d, expected);
    EXPECT_LE(wbtest::badStreamPositions(bytesOf(path)).size(), badBefore);

    const testsupport::SsWorkbook ss = testsupport::ssconvertRead(path);
    ASSERT_TRUE(ss.ok) << s(ss.error);
    const auto& cells = ss.sheets[0].cells;
    EXPECT_EQ(cells.value(qMakePair(1, 0)).valueType, 60);
    EXPECT_EQ(cells.value(qMakePair(1, 0)).value, QStringLiteral("002002"));
    EXPECT_EQ(cells.value(qMakePair(3, 0)).value, QStringLiteral("001001"));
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
    int lockFd = -1;
    const std::string folder = s(m_dir.path());
    const std::vector<Case> cases{
        {"read-only file", [&] { ::chmod(s(path).c_str(), 0444); }, [&] { ::chmod(s(path).c_str(), 0644); },
         WorkbookError::Kind::ReadOnly},
        {"file locked by another program",
         [&] {
             lockFd = ::open(s(path).c_str(), O_RDONLY);
             ::flock(lockFd, LOCK_EX);
         },
         [&] { ::close(lockFd); }, WorkbookError::Kind::Locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        try {
            rewriteCodes(s(path), "工资", {{"1001", "2001"}});
            ADD_FAILURE() << "no error";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find("ro.xls"), std::string::npos) << e.what();
        }
        c.undo();
        EXPECT_EQ(bytesOf(path), original);
    }
    // A folder where nothing new can be made: the file cannot be replaced safely. (Root
    // writes anywhere, so this case only holds for other users.)
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0555);
        EXPECT_THROW(rewriteCodes(s(path), "工资", {{"1001", "2001"}}), WorkbookError);
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(bytesOf(path), original);
    }
    // No leftovers beside the file.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    try {
        rewriteCodes(s(m_dir.filePath(QStringLiteral("gone.xls"))), "工资", {{"1", "2"}});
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
    const ino_t inode = st.st_ino;

    const RewriteResult none = rewriteCodes(s(path), "工资", {{"4242", "1"}});
    EXPECT_FALSE(none.fileWritten);
    EXPECT_EQ(none.changedPerReplacement, (std::vector<std::uint64_t>{0}));
    ::stat(s(path).c_str(), &st);
    EXPECT_EQ(st.st_ino, inode); // not even replaced by an identical copy

    rewriteCodes(s(path), "工资", {{"1001", "2001"}});
    ::stat(s(path).c_str(), &st);
    EXPECT_NE(st.st_ino, inode);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a symbolic link the file it points to is rewritten; the link stays a link.
    const QString link = m_dir.filePath(QStringLiteral("link.xls"));
    ASSERT_EQ(::symlink(s(path).c_str(), s(link).c_str()), 0);
    rewriteCodes(s(link), "工资", {{"2001", "3001"}});
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ((textsOf(path)[{"工资", 1, 1}]), "3001");
}

TEST_F(RewriteTest, ANameNearTheFileNameLimitIsRewrittenWithNothingLeftBeside)
{
    // 254 bytes: the longest name most file systems allow is 255, so the new file written
    // beside it cannot simply add to the name.
    const QString name = QString(250, QLatin1Char('n')) + QStringLiteral(".xls");
    const QString path = m_dir.filePath(name);
    ASSERT_TRUE(QFile::rename(make(QStringLiteral("short.xls"), salarySheets()), path));

    const RewriteResult r = rewriteCodes(s(path), "工资", {{"1001", "2001"}});
    EXPECT_TRUE(r.fileWritten);
    EXPECT_EQ((textsOf(path)[{"工资", 1, 1}]), "2001");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

TEST_F(RewriteTest, ABadCodeStopsThereAndKeepsTheOnesBefore)
{
    const QString path = make(QStringLiteral("bad.xls"), salarySheets());
    try {
        rewriteCodes(s(path), "工资", {{"1001", "2001"}, {"10x2", "2002"}, {"1003", "2003"}});
        ADD_FAILURE() << "no error";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::BadValue);
        EXPECT_NE(std::string(e.what()).find("10x2"), std::string::npos);
    }
    CellTexts t = textsOf(path);
    EXPECT_EQ((t[{"工资", 1, 1}]), "2001");
    EXPECT_EQ((t[{"工资", 2, 1}]), "1002");
    EXPECT_EQ((t[{"工资", 5, 1}]), "1003");

    struct Case {
        const char* sheet;
        const char* heading;
        WorkbookError::Kind kind;
    } cases[] = {{"没有", "单位编码", WorkbookError::Kind::NoSuchSheet},
                 {"工资", "单位名称", WorkbookError::Kind::NoSuchColumn}};
    const auto before = bytesOf(path);
    for (const Case& c : cases) {
        try {
            rewriteCodes(s(path), c.sheet, {{"1", "2"}}, c.heading);
            ADD_FAILURE() << "no error";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
    EXPECT_EQ(bytesOf(path), before);
}
