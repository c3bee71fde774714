#include "MemoryBackend.h"
#include "data/DataError.h"
#include "data/Query.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using platform::DataError;
using platform::Query;
using testsupport::makeMemoryTable;
using testsupport::memoryConnectionString;

namespace {

std::shared_ptr<testsupport::MemoryTable> unitTable(const QString& name, int rows)
{
    auto t = makeMemoryTable(name, {QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("id")});
    for (int i = 1; i <= rows; ++i)
        t->addRow({QString::number(100000 + i), QStringLiteral("单位%1").arg(i), i});
    t->nextKey = rows + 1;
    return t;
}

void openOn(Query& q, const QString& table)
{
    q.setConnectionString(memoryConnectionString(table));
    q.setSql(QStringLiteral("select code,name,id from t"));
    q.open();
}

} // namespace

TEST(Query, RecordNumbersCountFromOneAndAreMinusOneWhenEmpty)
{
    unitTable("empty", 0);
    Query q;
    openOn(q, "empty");
    EXPECT_EQ(q.recordNumber(), -1);
    EXPECT_TRUE(q.eof());
    EXPECT_TRUE(q.isEmpty());
    EXPECT_THROW(q.value("code"), DataError);

    unitTable("three", 3);
    openOn(q, "three");
    EXPECT_EQ(q.recordNumber(), 1);
    q.next();
    EXPECT_EQ(q.recordNumber(), 2);
    q.next();
    q.next(); // past the end: the last row stays current
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.recordNumber(), 3);
    EXPECT_EQ(q.text("NAME"), QStringLiteral("单位3")); // field names without ASCII case
    q.first();
    EXPECT_FALSE(q.eof());
    EXPECT_EQ(q.text("code"), QStringLiteral("100001"));
}

TEST(Query, ReadsInBlocksAsRowsAreNeeded)
{
    auto t = unitTable("big", 10000);
    Query q;
    openOn(q, "big");
    EXPECT_EQ(q.rowCount(), Query::BlockSize);
    EXPECT_TRUE(q.canFetchMore());
    ASSERT_TRUE(q.moveTo(Query::BlockSize + 10));
    EXPECT_EQ(q.rowCount(), 2 * Query::BlockSize);
    EXPECT_EQ(q.text("code"), QString::number(100000 + Query::BlockSize + 10));
    EXPECT_FALSE(q.moveTo(10001));
    q.last();
    EXPECT_EQ(q.recordNumber(), 10000);
    EXPECT_FALSE(q.canFetchMore());
}

TEST(Query, LocateFindsTheFirstExactTextInResultOrder)
{
    auto t = makeMemoryTable("dups", {QStringLiteral("code"), QStringLiteral("name")});
    t->addRow({QStringLiteral("001"), QStringLiteral("a")});
    t->addRow({QStringLiteral("002"), QStringLiteral("b")});
    t->addRow({QStringLiteral("002"), QStringLiteral("c")});
    t->addRow({QVariant(), QStringLiteral("d")});
    Query q;
    openOn(q, "dups");
    EXPECT_TRUE(q.locate("code", "002"));
    EXPECT_EQ(q.text("name"), "b");
    EXPECT_FALSE(q.locate("code", "02"));   // no partial match
    EXPECT_FALSE(q.locate("code", "002 ")); // nor a trimmed one
    EXPECT_EQ(q.text("name"), "b");         // a failed locate keeps the row
    EXPECT_THROW(q.locate("nosuch", "x"), DataError);
}

TEST(Query, AppendedRowsStayAtTheEndUntilReopened)
{
    auto t = unitTable("append", 2);
    Query q;
    openOn(q, "append");
    q.append();
    EXPECT_EQ(q.recordNumber(), -1); // being inserted
    q.setValue("code", "000001");
    q.setValue("name", "新单位");
    q.post();
    EXPECT_EQ(q.recordNumber(), 3);
    EXPECT_EQ(q.text("code"), "000001");
    EXPECT_EQ(q.value("id").toInt(), 3); // the store's counter came back
    ASSERT_EQ(t->rows.size(), 3u);

    q.edit();
    q.setValue("name", "改名");
    q.first(); // leaving the row posts it
    EXPECT_EQ(t->rows[2].values[1].toString(), QStringLiteral("改名"));
}

TEST(Query, AFailedPostKeepsThePendingRow)
{
    auto t = unitTable("failing", 1);
    Query q;
    openOn(q, "failing");
    q.append();
    q.setValue("code", "123456");
    t->failWrites = true;
    EXPECT_THROW(q.post(), DataError);
    EXPECT_EQ(q.state(), Query::State::Insert);
    EXPECT_EQ(q.text("code"), "123456");
    t->failWrites = false;
    q.post();
    EXPECT_EQ(t->rows.size(), 2u);
}

TEST(Query, RemoveDeletesAndFailsOnAnEmptyList)
{
    auto t = unitTable("remove", 2);
    Query q;
    openOn(q, "remove");
    q.next();
    q.remove();
    EXPECT_EQ(t->rows.size(), 1u);
    EXPECT_EQ(q.recordNumber(), 1); // moved to the neighbouring row
    q.remove();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.recordNumber(), -1);
    EXPECT_THROW(q.remove(), DataError);
}

TEST(Query, ReadOnlyResultsRefuseEditing)
{
    auto t = unitTable("ro", 1);
    t->readOnly = true;
    Query q;
    openOn(q, "ro");
    EXPECT_FALSE(q.isUpdatable());
    EXPECT_THROW(q.append(), DataError);
    EXPECT_THROW(q.edit(), DataError);
    EXPECT_THROW(q.setValue("code", "x"), DataError);
}

TEST(Query, ChangingTheStatementClosesAndSignals)
{
    unitTable("sig", 3);
    Query q;
    openOn(q, "sig");
    QSignalSpy closed(&q, &Query::closed);
    q.setSql(QStringLiteral("select other"));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(q.isOpen());
    EXPECT_TRUE(q.fieldNames().isEmpty());
    EXPECT_THROW(q.first(), DataError);
    EXPECT_THROW(Query().open(), DataError); // no statement
}
