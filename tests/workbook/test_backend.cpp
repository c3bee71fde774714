// A workbook opened as a database through the Excel connection string: the table list,
// the select of a sheet, the one update of the rewrite, and the errors of bad files.

#include "MakeWorkbook.h"
#include "TestPaths.h"

#include "data/Backend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "workbook/Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;
using wbtest::SheetSpec;

namespace {

// The text ends without a semicolon; a caller that adds a key, as the password test does, starts
// with one.
QString connectionFor(const QString& path)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + path
        + QStringLiteral(";Extended Properties=Excel 8.0;") + QStringLiteral("Persist Security Info=False");
}

std::unique_ptr<Session> open(const QString& path) { return openSession(ConnectionString(connectionFor(path))); }

// A closing bracket inside the name is doubled so that it does not end the identifier: a]b c
// becomes [a]]b c].
QString bracketed(const QString& name)
{
    QString n = name;
    return QLatin1Char('[') + n.replace(QLatin1Char(']'), QLatin1String("]]")) + QLatin1Char(']');
}

std::vector<Row> allRows(ResultCursor& cursor)
{
    std::vector<Row> rows;
    // Callers index one vector over all rows, so fetch must append to what earlier calls left
    // there. The loop ends at the first call that returns false.
    while (cursor.fetch(2, rows)) { }
    return rows;
}

QStringList texts(const Row& row)
{
    QStringList out;
    // Null gets a visible mark because toString() would turn it into an empty string, and the
    // tests tell the two apart.
    for (const QVariant& v : row.values)
        out << (v.isNull() ? QStringLiteral("<null>") : v.toString());
    return out;
}

// The same workbook as .xls and as .xlsx, both written by gnumeric: the database view must not
// tell them apart.
class WorkbookBackendTest : public ::testing::TestWithParam<const char*> {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take it for granted
    // that the file exists.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("工资数据") + QString::fromLatin1(GetParam()));
        // The first sheet starts with an empty row and an empty column, so its headings stand in
        // the second row from the second column on. Its code column mixes the number 1001 with the
        // text "001002", a blank row stands between the records, and the last amount is missing.
        // The second sheet has a bracket and a blank in its name, plus an empty and repeated
        // headings. The third has no cells at all.
        const QString err = wbtest::makeWorkbook(m_path,
                                                 {{QStringLiteral("工资"),
                                                   {{"", "", "", ""},
                                                    {"", "姓名", "单位编码", "金额"},
                                                    {"", "张三", 1001, 3500.5},
                                                    {"", "", "", ""},
                                                    {"", "李四", "001002", 0.1},
                                                    {"", "王五", 1001, ""}}},
                                                  {QStringLiteral("a]b c"), {{"x", "", "x", "X"}, {1, 2, 3, 4}}},
                                                  {QStringLiteral("空"), {}}});
        ASSERT_TRUE(err.isEmpty()) << err.toStdString();
    }
    // googletest makes a new fixture object for each test, so every test gets its own directory
    // and file, and what the update test writes reaches no other test.
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_P(WorkbookBackendTest, TablesAreTheSheetsInTabOrder)
{
    auto session = open(m_path);
    EXPECT_EQ(session->tableNames(),
              (QStringList{QStringLiteral("工资"), QStringLiteral("a]b c"), QStringLiteral("空")}));
    // There is no row writer even for a select that the back end accepts; the tests change a sheet
    // through execute() alone.
    EXPECT_EQ(session->writerFor(QStringLiteral("select * from [工资]"), {}), nullptr);
}

TEST_P(WorkbookBackendTest, SelectYieldsTheRowsBelowTheHeadingsAsText)
{
    auto session = open(m_path);
    // Mixed case, a double blank and a closing semicolon must all be accepted.
    auto cursor = session->select(QStringLiteral("SELECT *  FROM [工资];"), {});
    // The heading row is the first row with a value; the columns start at the first used one.
    EXPECT_EQ(cursor->fieldNames(),
              (QStringList{QStringLiteral("姓名"), QStringLiteral("单位编码"), QStringLiteral("金额")}));
    const std::vector<Row> rows = allRows(*cursor);
    // Four records and not three: the blank row between two filled ones counts and comes back as
    // nulls.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(texts(rows[0]), (QStringList{QStringLiteral("张三"), QStringLiteral("1001"), QStringLiteral("3500.5")}));
    EXPECT_EQ(texts(rows[1]),
              (QStringList{QStringLiteral("<null>"), QStringLiteral("<null>"), QStringLiteral("<null>")}));
    // The text cell keeps its leading zeros, and 0.1, written to the gnumeric source with 17
    // digits, reads as the short form again.
    EXPECT_EQ(texts(rows[2]), (QStringList{QStringLiteral("李四"), QStringLiteral("001002"), QStringLiteral("0.1")}));
    EXPECT_EQ(texts(rows[3]), (QStringList{QStringLiteral("王五"), QStringLiteral("1001"), QStringLiteral("<null>")}));
    // This cell is a number in the file; its value must still arrive as a string, like that of a
    // text cell in the same column.
    EXPECT_EQ(rows[0].values[1].typeId(), QMetaType::QString);

    // A name with "]" and a blank, written as a bracketed identifier; unnamed and repeated
    // headings get names of their own.
    cursor = session->select(QStringLiteral("select * from ") + bracketed(QStringLiteral("a]b c")), {});
    // The unnamed second column is called F2 after its position. Repeats are counted without
    // regard to case, so the headings x, x and X become x, x_2 and X_3, each keeping the case it
    // was written in.
    EXPECT_EQ(cursor->fieldNames(),
              (QStringList{QStringLiteral("x"), QStringLiteral("F2"), QStringLiteral("x_2"), QStringLiteral("X_3")}));
    EXPECT_EQ(texts(allRows(*cursor).at(0)), (QStringList{"1", "2", "3", "4"}));

    // A sheet without cells is no error: it gives a cursor with no fields and no rows.
    cursor = session->select(QStringLiteral("select * from [空]"), {});
    EXPECT_TRUE(cursor->fieldNames().isEmpty());
    EXPECT_TRUE(allRows(*cursor).empty());
}

TEST_P(WorkbookBackendTest, TheQueryComponentReadsTheSheet)
{
    Query query;
    query.setConnectionString(connectionFor(m_path));
    query.setSql(QStringLiteral("select * from [工资]"));
    query.open();
    query.first();
    EXPECT_EQ(query.text(QStringLiteral("单位编码")), QStringLiteral("1001"));
    // locate() also moves the query to the row it finds, which is why the next line reads a
    // different code than before.
    EXPECT_TRUE(query.locate(QStringLiteral("姓名"), QStringLiteral("李四")));
    EXPECT_EQ(query.text(QStringLiteral("单位编码")), QStringLiteral("001002"));
}

TEST_P(WorkbookBackendTest, TheUpdateRewritesTheCodeColumnInTheFile)
{
    auto session = open(m_path);
    // Both placeholders name the same column: the first value is what gets written, the second is
    // what to look for.
    const QString update = QStringLiteral("update [工资] set [单位编码] = ? where [单位编码] = ?");
    // New code first, old code second, both as numbers.
    EXPECT_EQ(session->execute(update, {QVariant(2001.0), QVariant(1001)}), 2);
    // The codes are compared as numbers, so "1002" finds the text cell "001002". The new code goes
    // in as given, without the old leading zeros, as the check on rows[2] below shows.
    EXPECT_EQ(session->execute(update, {QVariant(QStringLiteral("2002")), QVariant(QStringLiteral("1002"))}), 1);
    // The column may stand without brackets and the keywords in capitals. A code that no row holds
    // gives a count of 0 and no error.
    EXPECT_EQ(session->execute(QStringLiteral("UPDATE [工资] SET 单位编码=? WHERE 单位编码=?"),
                               {QVariant(1), QVariant(4242)}),
              0);

    // Another connection sees the file as it is now.
    auto other = open(m_path);
    auto cursor = other->select(QStringLiteral("select * from [工资]"), {});
    const std::vector<Row> rows = allRows(*cursor);
    EXPECT_EQ(rows[0].values[1].toString(), QStringLiteral("2001"));
    EXPECT_EQ(rows[2].values[1].toString(), QStringLiteral("2002"));
    // The first and the last record both held 1001, which accounts for the count of 2 above; both
    // must have changed in the file.
    EXPECT_EQ(rows[3].values[1].toString(), QStringLiteral("2001"));
}

TEST_P(WorkbookBackendTest, OtherStatementsAndBadUpdatesAreRefused)
{
    auto session = open(m_path);
    // Each phrase belongs to one reason for refusal, so a statement turned down for the wrong
    // reason fails as well. The cases cover unsupported statements, a wrong number of values, a
    // value that is not numeric, an unknown column, an unknown sheet and an unclosed bracket.
    const struct {
        const char* sql;
        Params params;
        const char* phrase;
    } cases[] = {
        {"delete from [工资]", {}, "does not support"},
        {"select 姓名 from [工资]", {}, "does not support"},
        {"update [工资] set [金额] = ? where [单位编码] = ?", {1, 2}, "does not support"},
        {"update [工资] set [单位编码] = ? where [单位编码] = ?", {1}, "two values"},
        {"update [工资] set [单位编码] = ? where [单位编码] = ?", {QStringLiteral("abc"), 1001}, "not a number"},
        {"update [工资] set [单位名称] = ? where [单位名称] = ?", {1, 2}, "no column"},
        {"update [没有] set [单位编码] = ? where [单位编码] = ?", {1, 2}, "no sheet"},
        {"select * from [工资", {}, "does not support"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            // The comparison is case-sensitive, so a select added to the table has to begin in
            // lower case to reach select() and not execute().
            if (QString::fromUtf8(c.sql).startsWith(QLatin1String("select")))
                session->select(QString::fromUtf8(c.sql), c.params);
            else
                session->execute(QString::fromUtf8(c.sql), c.params);
            // Reached only when nothing was thrown. It records a failure without leaving the loop,
            // so the remaining statements are still tried.
            ADD_FAILURE() << "no error";
        } catch (const DataError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.phrase))) << e.message().toStdString();
        }
    }
}

// Skips the dot of the extension, because googletest allows only letters, digits and underscores
// in a parameter name: ".xls" gives "xls".
INSTANTIATE_TEST_SUITE_P(BothFormats, WorkbookBackendTest, ::testing::Values(".xls", ".xlsx"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });

TEST(WorkbookBackendErrors, FilesThatAreNoReadableWorkbookGiveAClearError)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.xls"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Plain text under an .xls name: the error has to come from the content, since the extension
    // looks right.
    f.write("单位编码,名称\n1,a\n");
    f.close();
    // A zip that holds no workbook, and an .xlsx cut short.
    const QString zip = dir.filePath(QStringLiteral("archive.xlsx"));
    const QString cut = dir.filePath(QStringLiteral("cut.xlsx"));
    {
        QFile in(testsupport::fixturePath(QStringLiteral("xlsx/calamine__date.xlsx")));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray whole = in.readAll();
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // A zip file keeps its directory and end record at the end, so the first two thirds still
        // start like a package but lack the end record needed to list the entries.
        out.write(whole.left(whole.size() * 2 / 3));
        QFile other(zip);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        // One stored entry "a.txt" holding "hi".
        other.write(QByteArray::fromHex("504b0304140000000000d552915dac2a93d8020000000200000005000000612e74787468"
                                        "69504b01021403140000000000d552915dac2a93d80200000002000000050000000000"
                                        "000000000000800100000000612e747874504b050600000000010001003300000025000000"
                                        "0000"));
    }
    const struct {
        QString path;
        const char* phrase;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing.xls")), "does not exist"},
        {text, "is not an Excel workbook"},
        {testsupport::fixturePath(QStringLiteral("xls/phpss__data__Reader__XLS__pwtest2.xls")), "password-protected"},
        {testsupport::fixturePath(QStringLiteral("xls/phpss__data__Reader__XLS__oleloop.xls")), "is damaged"},
        {zip, "is a zip package that holds no Excel workbook"},
        {cut, "is damaged"},
        {testsupport::fixturePath(QStringLiteral("xlsx/calamine__pass_protected.xlsx")), "password-protected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            // The session is dropped at once; only the exception matters here.
            open(c.path);
            ADD_FAILURE() << "opened";
        } catch (const DataError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.phrase))) << e.message().toStdString();
            // The message must name the file as well as the reason, whatever the cause.
            EXPECT_TRUE(e.message().contains(QFileInfo(c.path).fileName())) << e.message().toStdString();
        }
    }
}

// Excel 5.0/95 workbooks and workbooks encrypted with Excel's default password open as tables
// like any other: the sheets listed, the rows selected with every value as the reader reads it.
TEST(WorkbookBackend, Excel95AndDefaultPasswordWorkbooksOpenAsTables)
{
    for (const char* file : {"parseexcel__sample__Excel__Test95.xls", "parseexcel__sample__Excel__Test95J.xls",
                             "parseexcel__t__excel_files__pers-protected.xls"}) {
        SCOPED_TRACE(file);
        const QString path = testsupport::fixturePath(QStringLiteral("xls/") + QLatin1String(file));
        // The file is read twice, once directly by the workbook reader and once through the
        // session, and the two results are compared below.
        const workbook::Workbook book = workbook::readWorkbookFile(path.toStdString());
        auto session = open(path);
        const QStringList tables = session->tableNames();
        // Fatal on purpose of the lines below, which take the first entry of both lists.
        ASSERT_EQ(tables.size(), static_cast<int>(book.sheets.size()));
        const workbook::Sheet& sheet = book.sheets.at(0);
        EXPECT_EQ(tables.at(0).toStdString(), sheet.name);
        const workbook::SheetTable table = workbook::tableOf(book, sheet);
        auto cursor = session->select(QStringLiteral("select * from ") + bracketed(tables.at(0)), {});
        const std::vector<Row> rows = allRows(*cursor);
        ASSERT_EQ(rows.size(), table.recordCount);
        // Without this check an empty table would pass, because the loops below would compare
        // nothing.
        ASSERT_GT(rows.size(), 0u);
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < table.fieldNames.size(); ++c) {
                // Turns a position in the table into one on the sheet: with firstRecordRow 2 and
                // firstCol 1, the first value of rows[0] is the cell at row 2, column 1.
                const workbook::Cell* cell = sheet.find(static_cast<std::uint32_t>(table.firstRecordRow + r),
                                                        static_cast<std::uint16_t>(table.firstCol + c));
                // A cell that is absent from the sheet is expected as an empty string, which is
                // also what toString() gives for a null value.
                const std::string expected = cell ? book.text(*cell) : std::string();
                EXPECT_EQ(rows[r].values.at(c).toString().toStdString(), expected) << r << "," << c;
            }
    }
}

namespace {

// The engine's kind behind a data-layer error of the workbook back end.
workbook::WorkbookError::Kind engineKindOf(const DataError& e)
{
    EXPECT_EQ(e.kind(), DataError::Kind::Workbook) << e.message().toStdString();
    try {
        // An exception pointer shows its type only when rethrown, so the cause is thrown again and
        // caught here. A missing cause or one of another type ends in the failure below.
        if (e.cause())
            std::rethrow_exception(e.cause());
    } catch (const workbook::WorkbookError& cause) {
        return cause.kind();
    } catch (...) {
    }
    ADD_FAILURE() << "no engine error behind " << e.message().toStdString();
    // The test that calls this expects other kinds, so its own comparison fails too after the
    // failure recorded above.
    return workbook::WorkbookError::Kind::Unsupported;
}

} // namespace

// A workbook protected with a password opens with the connection string's Password and reads
// as its unprotected content; without it, or with a wrong one, the engine's kind reaches the
// caller (the window asks); the update is refused and the file stays as it was.
TEST(WorkbookBackend, AProtectedWorkbookOpensWithThePasswordOfItsConnectionString)
{
    const struct {
        const char* file;
        const char* password;
    } books[] = {
        {"xls/made__libreoffice_rc4_chinese_password.xls", "工资表密码"},
        {"xlsx/made__xlsx-populate_agile.xlsx", "Pa55word!"},
        {"xlsx/made__libreoffice_standard_chinese_password.xlsx", "工资表密码"},
    };
    // The three files hold the same two records, so one list serves for both formats and all the
    // ways of encryption.
    const QList<QStringList> expected = {
        {QStringLiteral("张三"), QStringLiteral("001234"), QStringLiteral("1500.5"), QStringLiteral("2024-01-31")},
        {QStringLiteral("李四"), QStringLiteral("5678"), QStringLiteral("-20.25"), QStringLiteral("2024-02-29")},
    };
    using Kind = workbook::WorkbookError::Kind;
    for (const auto& b : books) {
        SCOPED_TRACE(b.file);
        QTemporaryDir dir;
        // Works on a copy, because the test attempts an update and then counts the files in the
        // directory.
        const QString path = testsupport::copyFixture(QString::fromUtf8(b.file), dir);
        QFile original(path);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        // Closed so that the test holds no handle on the file during the update, and so that the
        // same QFile can be opened again afterwards.
        original.close();
        // Quoted as the programs' connection-string builder quotes a value.
        auto withPassword = [&](const QString& password) {
            // The password stands in double quotes with inner quotes doubled. replace() changes
            // its string in place, so it runs on a copy.
            return openSession(ConnectionString(connectionFor(path) + QStringLiteral(";Password=\"")
                                                + QString(password).replace(QLatin1Char('"'), QLatin1String("\"\""))
                                                + QLatin1Char('"')));
        };

        auto session = withPassword(QString::fromUtf8(b.password));
        EXPECT_EQ(session->tableNames(), QStringList({QStringLiteral("工资"), QStringLiteral("备注")}));
        auto cursor = session->select(QStringLiteral("select * from [工资]"), {});
        const std::vector<Row> rows = allRows(*cursor);
        ASSERT_EQ(rows.size(), 2u);
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(texts(rows[r]), expected[static_cast<int>(r)]);

        // The code 5678 exists in the second record and the session has the right password, so the
        // refusal can only come from the protection of the file.
        try {
            session->execute(QStringLiteral("update [工资] set [单位编码] = ? where [单位编码] = ?"),
                             {QVariant(5679), QVariant(5678)});
            ADD_FAILURE() << "rewritten";
        } catch (const DataError& e) {
            EXPECT_EQ(engineKindOf(e), Kind::ProtectedRewrite);
        }
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(original.readAll(), before);
        original.close();
        // Only the copied workbook may be left; hidden files are counted too, so a leftover backup
        // or temporary file under a dot name would show.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

        const struct {
            QString password;
            Kind kind;
        } refusals[] = {{QString(), Kind::PasswordNeeded}, {QStringLiteral("工资表密码x"), Kind::WrongPassword}};
        for (const auto& r : refusals) {
            SCOPED_TRACE(r.password.toStdString());
            try {
                // An empty password goes through open(), which leaves the Password key out
                // altogether, so the first case tests a missing password and not an empty one.
                r.password.isEmpty() ? open(path) : withPassword(r.password);
                ADD_FAILURE() << "opened";
            } catch (const DataError& e) {
                EXPECT_EQ(engineKindOf(e), r.kind);
                EXPECT_TRUE(e.message().contains(QFileInfo(path).fileName())) << e.message().toStdString();
            }
        }
    }
}
