// The frequent-table list: adding the chosen table, removing entries, opening an entry, and
// walking the list with Down arrow; against the real store and the PostgreSQL server.
#include "helper_browser.h"

#include <QAction>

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

TEST_F(Frequent, AddingTwiceAddsTwoRowsAtTheEndUntilTheListIsReopened)
{
    TForm1& w = window();
    const QStringList before = columnOf(w.qry3, Entry);
    ASSERT_EQ(before.size(), 4);
    // AAA sorts before every seed, yet stays at the end: the list is not read again.
    ASSERT_TRUE(execSql(QStringLiteral(R"(CREATE SCHEMA IF NOT EXISTS "AAA"; )"
                                       R"(CREATE TABLE IF NOT EXISTS "AAA"."FIRST" ("X" integer);)")));
    w.qry1->open();
    choose(QStringLiteral("AAA"), QStringLiteral("FIRST"));

    w.N2()->trigger();
    w.N2()->trigger();
    const QStringList after = columnOf(w.qry3, Entry);
    EXPECT_EQ(after, before + QStringList({"AAA.FIRST", "AAA.FIRST"}));
    EXPECT_EQ(w.qry3->currentIndex(), after.size() - 1);
    EXPECT_EQ(w.dbgrdh3()->model()->rowCount(), 6);
    EXPECT_EQ(storedEntries(storePath()), seedEntries() + QStringList({"AAA.FIRST", "AAA.FIRST"}));
    EXPECT_TRUE(prompts().asked().empty());

    // Both rows open the same table.
    for (int row : {4, 5}) {
        clickRow(w.dbgrdh3(), row);
        EXPECT_TRUE(w.qry4->isOpen());
        EXPECT_EQ(w.grp1()->title(), QStringLiteral("数据表：AAA.FIRST"));
    }

    // The next login reads the list sorted.
    w.qry3->open();
    EXPECT_EQ(columnOf(w.qry3, Entry).mid(0, 2), QStringList({"AAA.FIRST", "AAA.FIRST"}));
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
