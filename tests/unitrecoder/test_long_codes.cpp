// Codes up to 20 digits: a store made by the earlier version (code columns 10 wide) widened at
// its first open, rows and ids kept; the code fields taking 20 digits typed or pasted and
// refusing anything longer or not of digits, with a message, cutting nothing.
#include "helper_window.h"

#include "ConnectionStrings.h"
#include "Settings.h"
#include "StoreTables.h"

#include "data/ConnectionString.h"
#include "data/Query.h"
#include "store/StoreBackend.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPushButton>
#include <QTest>

using namespace urtest;

namespace {

// The tables as the earlier version created them.
const QString OldBudgetTable = QStringLiteral(
    "Create table ysdw (ID  Counter,预算单位编码 varchar(10),预算单位名称 varchar(26),primary key (id))");
// Two code columns stand here against one in the budget table, so widening this table has to reach
// both; the name columns are 26 wide already.
const QString OldReplacementTable
    = QStringLiteral("Create table thdwlb (ID  Counter,替换单位编码 varchar(10),替换单位名称 varchar(26),"
                     "新单位编码 varchar(10),新单位名称 varchar(26),primary key (id))");

// The value is past the signed 64-bit range and has more digits than a double holds exactly, so it
// comes back unchanged only if every step keeps it as text.
const QString Twenty = QStringLiteral("10101500000000001234");

// Runs the statements in the order given through one query, so a list may create a table first and
// fill it further on.
void runAll(const QString& cs, const QStringList& statements)
{
    platform::Query query;
    query.setConnectionString(cs);
    for (const QString& sql : statements) {
        query.setSql(sql);
        query.execute();
    }
}

} // namespace

// Adds nothing to the window fixture; the name only groups these tests.
class LongCodes : public WindowTest { };

// The store is built by hand before any window exists, which leaves the widening to the first
// openWindow(). Widths, rows and ids are then read back and compared with what stood there before.
TEST_F(LongCodes, AStoreOfTheEarlierVersionIsWidenedAtItsFirstOpenKeepingItsRows)
{
    // The user's own StorePassword, from the environment as the earlier version read it.
    qputenv(unitrecoder::StorePasswordEnvironment, "eigenes Passwort");
    // Must be the same text as the environment variable above: the store is created with this
    // password, and the window has to open that same store.
    const QString password = QStringLiteral("eigenes Passwort");
    const QString cs = unitrecoder::storeOpenString(storePath(), password);
    platform::createStore(platform::ConnectionString(unitrecoder::storeCreateString(storePath(), password)));
    // The deletion leaves a gap on purpose. The two replacement rows get ids 1 and 2, and removing
    // 101015 leaves only id 2, so a copy that numbered its rows afresh would show up as id 1.
    runAll(cs,
           {OldBudgetTable, OldReplacementTable,
            QStringLiteral("insert into ysdw (预算单位编码,预算单位名称) values ('101001','北京市财政局')"),
            QStringLiteral("insert into ysdw (预算单位编码,预算单位名称) values ('101002','北京市教育局')"),
            QStringLiteral("insert into thdwlb (替换单位编码,替换单位名称,新单位编码,新单位名称) "
                           "values ('101015','某单位','101002','北京市教育局')"),
            QStringLiteral("insert into thdwlb (替换单位编码,替换单位名称,新单位编码,新单位名称) "
                           "values ('101016','','101001','北京市财政局')"),
            QStringLiteral("delete from thdwlb where 替换单位编码='101015'")});
    // Without a proven start at 10, finding 20 further down would not show that anything had been
    // widened.
    for (const auto& [table, column] : {std::pair{"ysdw", "预算单位编码"}, std::pair{"thdwlb", "新单位编码"}})
        ASSERT_EQ(unitrecoder::storedColumnWidth(cs, QString::fromUtf8(table), QString::fromUtf8(column)), 10);
    // Reads the store anew at each call, so the rows before and after the widening come from the
    // same query; ordering by id puts the newest row last.
    const auto rowsOf = [&] {
        return queryRows(cs, QStringLiteral("select id,替换单位编码,新单位编码 from thdwlb order by id"),
                         {QStringLiteral("id"), QStringLiteral("替换单位编码"), QStringLiteral("新单位编码")});
    };
    const Rows before = rowsOf();
    ASSERT_EQ(before, (Rows{{"2", "101016", "101001"}}));

    {
        // Opening the window is the step under test. The block destroys the window before the
        // store is examined, and the two grid rows are the two budget units inserted above.
        auto window = openWindow();
        EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
        EXPECT_EQ(gridRows(child<platform::DataGrid>(*window, "dbgrdh1")).size(), 2u);
    }
    struct Column {
        const char* table;
        const char* column;
        int width;
    };
    // Only the code columns grow, from 10 to 20; the name columns must still be 26.
    const Column columns[]
        = {{"ysdw", "预算单位编码", 20},   {"ysdw", "预算单位名称", 26}, {"thdwlb", "替换单位编码", 20},
           {"thdwlb", "替换单位名称", 26}, {"thdwlb", "新单位编码", 20}, {"thdwlb", "新单位名称", 26}};
    for (const Column& c : columns)
        EXPECT_EQ(unitrecoder::storedColumnWidth(cs, QString::fromUtf8(c.table), QString::fromUtf8(c.column)), c.width)
            << c.table << "." << c.column;
    EXPECT_EQ(rowsOf(), before);
    EXPECT_EQ(queryRows(cs, QStringLiteral("select 预算单位编码 from ysdw order by id"),
                        {QStringLiteral("预算单位编码")}),
              (Rows{{"101001"}, {"101002"}}));
    // Nothing left beside the store, and a second open has nothing to widen.
    EXPECT_FALSE(QFile::exists(storePath() + QStringLiteral(".widening")));
    EXPECT_FALSE(unitrecoder::widenCodeColumns(storePath(), cs));

    // A 20-digit code is stored whole; numbering goes on after the rows kept (no id used twice).
    runAll(cs,
           {QStringLiteral(
                "insert into thdwlb (替换单位编码,替换单位名称,新单位编码,新单位名称) values ('%1','','%1','x')")
                .arg(Twenty)});
    // The one arg() call fills both %1 places, so old and new code are both the 20-digit value.
    // The id is 3: the counter goes on from 2 and does not fill the gap at 1.
    EXPECT_EQ(rowsOf().back(), (QStringList{"3", Twenty, Twenty}));
    // The environment belongs to the whole process, so the password would otherwise reach tests
    // that run later.
    qunsetenv(unitrecoder::StorePasswordEnvironment);
}

TEST_F(LongCodes, TheCodeFieldsTakeTwentyDigitsAndRefuseTheRestWithAMessage)
{
    // 101002 is the new code in every case below; as a known budget unit its name is found by
    // look-up.
    seedStore({{"101002", QString::fromUtf8("北京市教育局")}});
    auto window = openWindow();
    auto* oldCode = child<QLineEdit>(*window, "lbledtjk");
    auto* newCode = child<QLineEdit>(*window, "lbledt1");
    auto* newName = child<QLineEdit>(*window, "lbl2");
    auto* add = child<QPushButton>(*window, "btn3");

    struct Case {
        const char* name;
        QString entry;
        bool pasted;
        bool accepted;
    };
    // Both sides of the limit are tried by both ways of entry, 20 digits accepted and 21 refused,
    // then entries that are short enough but not all digits.
    const std::vector<Case> cases = {
        {"20 digits typed", Twenty, false, true},
        {"20 digits pasted", QStringLiteral("20202000000000005678"), true, true},
        {"6 digits typed", QStringLiteral("101015"), false, true},
        {"21 digits pasted", Twenty + QStringLiteral("5"), true, false},
        {"21 digits typed", QStringLiteral("3") + Twenty, false, false},
        {"letters", QStringLiteral("10a015"), false, false},
        {"a Chinese name pasted", QString::fromUtf8("张三"), true, false},
    };
    // The cases share one window and one store, so rows pile up: the three accepted entries bring
    // the list to 3, and the four refused ones must leave it there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        if (c.pasted) {
            focus(oldCode);
            // A paste goes in at the cursor, so the previous case's entry has to be cleared first
            // or the two would run together.
            oldCode->clear();
            QApplication::clipboard()->setText(c.entry);
            QTest::keyClick(oldCode, Qt::Key_V, Qt::ControlModifier);
        } else {
            typeInto(oldCode, c.entry);
        }
        EXPECT_EQ(oldCode->text(), c.entry); // nothing cut, whatever its length
        QTest::keyClick(oldCode, Qt::Key_Return);
        typeInto(newCode, QStringLiteral("101002"));
        QTest::keyClick(newCode, Qt::Key_Return);
        ASSERT_TRUE(add->hasFocus());
        // Counted just before the button is pressed, so the difference afterwards is due to this
        // add alone.
        const std::size_t stored = replacements(storePath()).size();
        QTest::keyClick(add, Qt::Key_Return);
        if (c.accepted) {
            EXPECT_TRUE(prompts->messages().isEmpty()) << prompts->messages().join("\n").toStdString();
            // Stops the test before back() is called on a list that might be empty.
            ASSERT_EQ(replacements(storePath()).size(), stored + 1);
            EXPECT_EQ(replacements(storePath()).back().value(0), c.entry);
        } else {
            // Said when the field is left, and again when the add refuses it.
            ASSERT_EQ(prompts->messages().size(), 2) << prompts->messages().join("\n").toStdString();
            for (const QString& m : prompts->messages())
                EXPECT_TRUE(m.contains(c.entry) && m.contains(QString::fromUtf8("最多 20 位"))) << m.toStdString();
            EXPECT_EQ(replacements(storePath()).size(), stored);
            // A refused add puts the focus back on the old code, where the entry can be corrected.
            EXPECT_TRUE(oldCode->hasFocus());
        }
        EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
        (void)newName;
    }
}
