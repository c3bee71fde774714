// The frequent-table list: adding the chosen table, removing entries, opening an entry, and
// walking the list with Down arrow; against the real store and the PostgreSQL server.
#include "helper_browser.h"

#include <QAction>

#include <algorithm>

using namespace browsertest;

namespace {

const QString User = QStringLiteral("用户");
const QString Table = QStringLiteral("用户表");
const QString Entry = QStringLiteral("常用数据表");

class Frequent : public BrowserTest {
protected:
    void choose(const QString& owner, const QString& table)
    {
        TForm1& w = window();
        ASSERT_TRUE(clickText(w.dbgrdh1(), w.qry1, User, owner));
        ASSERT_TRUE(clickText(w.dbgrdh2(), w.qry2, Table, table));
    }
};

// A table is on the list once: adding it again is refused with a message naming it, the entry
// there made current; the list shows entries sorted, the new one current.
TEST_F(Frequent, AddingATableTwiceIsRefusedAndTheEntryThereIsShown)
{
    TForm1& w = window();
    const QStringList before = columnOf(w.qry3, Entry);
    ASSERT_EQ(before.size(), 4);
    ASSERT_TRUE(execSql(QStringLiteral(R"(CREATE SCHEMA IF NOT EXISTS "AAA"; )"
                                       R"(CREATE TABLE IF NOT EXISTS "AAA"."FIRST" ("X" integer);)")));
    w.qry1->open();
    choose(QStringLiteral("AAA"), QStringLiteral("FIRST"));

    w.N2()->trigger();
    EXPECT_TRUE(prompts().asked().empty());
    QStringList sorted = before + QStringList{"AAA.FIRST"};
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(columnOf(w.qry3, Entry), sorted);
    EXPECT_EQ(w.qry3->text(Entry), QStringLiteral("AAA.FIRST"));

    struct Case {
        const char* name;
        QString owner, table;
    };
    const Case cases[] = {
        {"the entry just added", QStringLiteral("AAA"), QStringLiteral("FIRST")},
        {"a seed", QStringLiteral("LEDGERMAIN"), QStringLiteral("T_RUDATASOURCETYPE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts().clear();
        clickRow(w.dbgrdh3(), 2); // another entry current
        choose(c.owner, c.table);
        w.N2()->trigger();
        ASSERT_EQ(prompts().errors().size(), 1);
        const QString said = prompts().errors().constFirst();
        EXPECT_TRUE(said.contains(c.owner + QLatin1Char('.') + c.table)) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("已经有"))) << said.toStdString();
        EXPECT_EQ(columnOf(w.qry3, Entry), sorted);
        EXPECT_EQ(w.qry3->text(Entry), c.owner + QLatin1Char('.') + c.table);
        EXPECT_EQ(storedEntries(storePath()), seedEntries() + QStringList({"AAA.FIRST"}));
    }

    // The entry opens its table.
    const int row = columnOf(w.qry3, Entry).indexOf(QStringLiteral("AAA.FIRST"));
    clickRow(w.dbgrdh3(), row);
    EXPECT_TRUE(w.qry4->isOpen());
    EXPECT_EQ(w.grp1()->title(), QStringLiteral("数据表：AAA.FIRST"));
}

// A store from an earlier version that holds an entry twice still opens, both rows shown; the
// store's own key is not shown.
TEST_F(Frequent, AStoreHoldingDuplicatesOpensAndTheKeyIsHidden)
{
    TForm1& w = window();
    const QString path = dir().filePath(QStringLiteral("old.mdb"));
    createFrequentStore(path,
                        {QStringLiteral("BUDGETCORE.GZ_SALARY"), QStringLiteral("BUDGETCORE.GZ_SALARY"),
                         QStringLiteral("LEDGERMAIN.GL_VOUCHER")});
    w.qry3->setConnectionString(storeOpenString(path));
    w.qry3->setSql(frequentListSql());
    w.qry3->open();
    EXPECT_EQ(columnOf(w.qry3, Entry),
              (QStringList{"BUDGETCORE.GZ_SALARY", "BUDGETCORE.GZ_SALARY", "LEDGERMAIN.GL_VOUCHER"}));
    const int key = w.qry3->fieldIndex(QStringLiteral("id"));
    ASSERT_GE(key, 0);
    EXPECT_TRUE(w.dbgrdh3()->isColumnHidden(key));
    EXPECT_FALSE(w.dbgrdh3()->isColumnHidden(w.qry3->fieldIndex(Entry)));
    for (int row : {0, 1}) {
        clickRow(w.dbgrdh3(), row);
        EXPECT_EQ(w.grp1()->title(), QStringLiteral("数据表：BUDGETCORE.GZ_SALARY"));
    }
    // Copying a row of the list leaves the key out.
    w.dbgrdh3()->selectRow(0);
    EXPECT_EQ(w.dbgrdh3()->selectedText(true), QStringLiteral("常用数据表\nBUDGETCORE.GZ_SALARY"));
    EXPECT_TRUE(prompts().errors().isEmpty());
}

// Two copies of the program on one store: what the other adds or removes shows here when this
// window is activated again, the current entry kept; the other cannot add what this one has.
TEST_F(Frequent, AnotherCopysChangesShowWhenTheWindowIsActivated)
{
    TForm1& w = window();
    clickRow(w.dbgrdh3(), 2);
    const QString current = w.qry3->text(Entry);

    TForm1 other;
    other.con1->setConnectionString(storeOpenString(storePath()));
    other.qry3->setConnectionString(storeOpenString(storePath()));
    other.qry3->setSql(frequentListSql());
    other.qry3->open();
    other.qry2->setConnectionString(testsupport::PgServer::shared().connectionString());
    other.qry2->setSql(schemaviewer::browsersql::tableListQuery());
    other.qry2->setParams({QStringLiteral("LEDGERMAIN")});
    other.qry2->open();
    ASSERT_TRUE(other.qry2->locate(Table, QStringLiteral("GL_VOUCHER")));
    other.N2()->trigger();
    ASSERT_TRUE(columnOf(other.qry3, Entry).contains(QStringLiteral("LEDGERMAIN.GL_VOUCHER")));
    ASSERT_TRUE(other.qry2->locate(Table, QStringLiteral("T_RUDATASOURCETYPE")));
    other.N2()->trigger(); // a seed this window lists: refused there too
    ASSERT_EQ(prompts().errors().size(), 1);
    EXPECT_TRUE(prompts().errors().constFirst().contains(QStringLiteral("LEDGERMAIN.T_RUDATASOURCETYPE")));
    EXPECT_FALSE(columnOf(w.qry3, Entry).contains(QStringLiteral("LEDGERMAIN.GL_VOUCHER"))) << "not yet";

    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(columnOf(w.qry3, Entry).contains(QStringLiteral("LEDGERMAIN.GL_VOUCHER")));
    EXPECT_EQ(w.qry3->text(Entry), current) << "the current entry stays current";
    EXPECT_EQ(w.dbgrdh3()->model()->rowCount(), 5);
    EXPECT_EQ(prompts().errors().size(), 1);
}

TEST_F(Frequent, AddingWithoutAChosenTableShowsTheErrorAndWritesNothing)
{
    TForm1& w = window();
    w.qry2->setParams({QStringLiteral("EMPTYOWNER")});
    w.qry2->open();
    ASSERT_EQ(w.qry2->rowCount(), 0);
    w.N2()->trigger();
    EXPECT_EQ(prompts().errors().size(), 1);
    EXPECT_EQ(columnOf(w.qry3, Entry).size(), 4);
    EXPECT_EQ(w.qry3->state(), platform::Query::State::Browse) << "no half-made row is left pending";
    EXPECT_EQ(storedEntries(storePath()), seedEntries());
}

TEST_F(Frequent, RemovingToEmptyThenOnceMoreShowsTheDataLayerError)
{
    TForm1& w = window();
    clickRow(w.dbgrdh3(), 1);
    const QString removed = w.qry3->text(Entry);
    w.N3()->trigger();
    EXPECT_FALSE(columnOf(w.qry3, Entry).contains(removed));
    EXPECT_FALSE(storedEntries(storePath()).contains(removed));

    for (int i = 0; i < 3; ++i)
        w.N3()->trigger();
    EXPECT_TRUE(columnOf(w.qry3, Entry).isEmpty());
    EXPECT_TRUE(storedEntries(storePath()).isEmpty());
    EXPECT_TRUE(prompts().asked().empty());

    w.N3()->trigger();
    ASSERT_EQ(prompts().errors().size(), 1);
    EXPECT_FALSE(prompts().errors().first().isEmpty());
    EXPECT_TRUE(storedEntries(storePath()).isEmpty());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(Frequent, OpeningASeedShowsItsRowsUnderItsName)
{
    TForm1& w = window();
    ASSERT_TRUE(clickText(w.dbgrdh3(), w.qry3, Entry, QStringLiteral("LEDGERMAIN.T_RUDATASOURCETYPE")));
    ASSERT_TRUE(w.qry4->isOpen());
    EXPECT_EQ(w.qry4->fieldNames(), QStringList({"TYPEID", "TYPENAME", "REMARK"}));
    EXPECT_EQ(columnOf(w.qry4, QStringLiteral("TYPEID")), QStringList({"01", "02", "03", "10"}));
    EXPECT_EQ(w.grp1()->title(), QStringLiteral("数据表：LEDGERMAIN.T_RUDATASOURCETYPE"));
}

TEST_F(Frequent, AnEntryThatCannotBeReadEmptiesRowsAndSaysWhichTable)
{
    TForm1& w = window();
    w.qry3->append();
    w.qry3->setValue(Entry, QStringLiteral("NOSUCHOWNER.NOSUCHTABLE"));
    w.qry3->post();
    clickRow(w.dbgrdh3(), 0);
    const QString caption = w.grp1()->title();
    ASSERT_TRUE(w.qry4->isOpen());

    clickRow(w.dbgrdh3(), 4);
    EXPECT_FALSE(w.qry4->isOpen());
    EXPECT_EQ(w.dbgrdh4()->model()->rowCount(), 0);
    EXPECT_NE(w.grp1()->title(), caption);
    EXPECT_EQ(w.grp1()->title(), QStringLiteral("数据表：NOSUCHOWNER.NOSUCHTABLE（未能打开）"));
    ASSERT_EQ(prompts().errors().size(), 1);
    EXPECT_TRUE(prompts().errors().first().contains(QStringLiteral("NOSUCHOWNER.NOSUCHTABLE")));
}

TEST_F(Frequent, DownArrowOpensEachEntryInTurn)
{
    TForm1& w = window();
    const QStringList entries = columnOf(w.qry3, Entry);
    clickRow(w.dbgrdh3(), 0);
    EXPECT_EQ(w.grp1()->title(), schemaviewer::browsersql::rowsCaption(entries.first()));
    w.dbgrdh3()->setFocus();
    for (int row = 1; row < entries.size(); ++row) {
        QTest::keyClick(w.dbgrdh3(), Qt::Key_Down);
        EXPECT_TRUE(waitForRows(w));
        ASSERT_EQ(w.qry3->currentIndex(), row);
        EXPECT_EQ(w.grp1()->title(), schemaviewer::browsersql::rowsCaption(entries.at(row)));
        EXPECT_TRUE(w.qry4->isOpen()) << entries.at(row).toStdString();
    }
}

} // namespace
