// The programs' tables in the store: their Create statements, auto-numbered ids, bounded
// text, Chinese and case-insensitive names, and writing rows back through a select.
#include "StoreTestSupport.h"

#include <QTemporaryDir>

using namespace platform;
using namespace storetest;

namespace {

// Each test starts from a new temporary folder holding one store with a password and the three
// tables, made through m_session. Tests write through writers bound to a select, and several read
// back through a second session from openSession(), so that what they check has reached the file
// and is not just the writing session's view.
class StoreData : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.filePath(QStringLiteral("ysdw.mdb"));
        createStore(createString(m_path, QStringLiteral("8056")));
        m_session = openSession();
        // The order here matters: tableNames() is later expected to list the tables in the order
        // they were created.
        for (const QString& ddl : {CreateYsdw, CreateThdwlb, CreateTablecy})
            m_session->execute(ddl, {});
    }
    std::unique_ptr<Session> openSession() const
    {
        return openStoreSession(openString(m_path, QStringLiteral("8056")));
    }
    std::unique_ptr<RowWriter> writer(Session& s, const QString& sql) const
    {
        // The select is run once just for its field names, which writerFor needs beside the
        // statement. A statement that cannot be written gives a null writer, so this helper is for
        // writable selects. EXPECT is used because gtest's ASSERT macros need a function that
        // returns void.
        auto w = s.writerFor(sql, s.select(sql, {})->fieldNames());
        EXPECT_NE(w, nullptr) << sql.toStdString();
        return w;
    }

    // Members are destroyed in reverse order, so m_session closes the file before m_dir deletes
    // the folder. Keep m_dir declared ahead of the session.
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<Session> m_session;
};

// Turns a row into comparable text. A null becomes "<null>", so it cannot pass for an empty
// string, and an id of 1 compares as "1".
QStringList texts(const Row& row)
{
    QStringList out;
    for (const QVariant& v : row.values)
        out << (v.isNull() ? QStringLiteral("<null>") : v.toString());
    return out;
}

} // namespace

TEST_F(StoreData, SelectsReportFieldsAsWritten)
{
    struct Case {
        QString sql;
        QStringList fields;
    };
    // A listed column keeps the spelling of the select ("id"), a star gives the table's own
    // spelling and column order ("ID" first), an alias replaces the column's name, and an
    // expression without an alias is reported as its own text.
    const Case cases[] = {
        {SelectYsdw, {"预算单位编码", "预算单位名称", "id"}},
        {SelectThdwlb, {"替换单位编码", "替换单位名称", "新单位编码", "新单位名称", "id"}},
        {SelectTablecy, {"常用数据表", "id"}},
        {QStringLiteral("select * from YSDW"), {"ID", "预算单位编码", "预算单位名称"}},
        {QStringLiteral("select Id as 编号, count(*) from ysdw"), {"编号", "count(*)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_session->select(c.sql, {})->fieldNames(), c.fields) << c.sql.toStdString();
}

TEST_F(StoreData, CounterIdsAreAssignedOnInsertAndKeyTheRows)
{
    auto w = writer(*m_session, SelectYsdw);
    const QStringList fields{"预算单位编码", "预算单位名称"};
    const Row a = w->insert(fields, {QStringLiteral("300003"), QStringLiteral("教育局")});
    const Row b = w->insert(fields, {QStringLiteral("100001"), QStringLiteral("财政局")});
    // No fields at all is still a valid insert: the row is all nulls apart from its id.
    const Row c = w->insert({}, {});
    EXPECT_EQ(texts(a), (QStringList{"300003", "教育局", "1"}));
    EXPECT_EQ(texts(b), (QStringList{"100001", "财政局", "2"}));
    EXPECT_EQ(texts(c), (QStringList{"<null>", "<null>", "3"}));
    EXPECT_EQ(a.key, 1);
    EXPECT_EQ(b.key, 2);

    // Ids are not reused after a delete (the counter only grows).
    w->remove(c);
    // Row 3 was the highest and is now gone, so taking the largest id plus one would give 3 again.
    // Getting 4 shows that the counter is kept apart from the rows.
    EXPECT_EQ(w->insert({QStringLiteral("预算单位编码")}, {QStringLiteral("200002")}).key, 4);

    // Another connection reads them in the select's order, each with its key.
    auto other = openSession();
    const auto rows = readAll(*other, SelectYsdw);
    ASSERT_EQ(rows.size(), 3u);
    // The select sorts by unit code, so the ids come as 2, 4, 1 and the position of a row says
    // nothing about its key.
    EXPECT_EQ(texts(rows[0]), (QStringList{"100001", "财政局", "2"}));
    EXPECT_EQ(texts(rows[1]), (QStringList{"200002", "<null>", "4"}));
    EXPECT_EQ(texts(rows[2]), (QStringList{"300003", "教育局", "1"}));
    for (const Row& r : rows)
        EXPECT_EQ(r.key, r.values[2].toLongLong());
}

TEST_F(StoreData, RowsThatTieOnTheOrderComeInTheOrderTheyWereAdded)
{
    auto w = writer(*m_session, SelectThdwlb);
    int n = 0;
    // The new code is a running number that records when a row was added: the 200s get 1, 3 and 5,
    // the 100s get 2 and 4. The expected lists below can then be read as orders of insertion.
    for (const char* code : {"200", "100", "200", "100", "200"})
        w->insert({QStringLiteral("替换单位编码"), QStringLiteral("新单位编码")},
                  {QString::fromLatin1(code), QString::number(++n)});
    // An index read backwards would give the ties newest first.
    m_session->execute(QStringLiteral("create index 按旧编码 on thdwlb(替换单位编码)"), {});

    struct Case {
        QString sql;
        std::size_t newCodeColumn;
        QStringList newCodes; // the rows in the order they come
    };
    // Ascending puts the 100s (2, 4) before the 200s (1, 3, 5). Descending swaps the two groups
    // but must keep the order inside each, and the limit is applied after that, giving 1, 3, 5, 2.
    // In the last case id desc is part of the statement, so it turns each group round: 4, 2 and
    // then 5, 3, 1.
    const Case cases[] = {
        {SelectThdwlb, 2, {"2", "4", "1", "3", "5"}},
        {SelectThdwlb + QStringLiteral(" desc"), 2, {"1", "3", "5", "2", "4"}},
        {SelectThdwlb + QStringLiteral(" desc limit 4"), 2, {"1", "3", "5", "2"}},
        // The statement's own last term still decides before the order of adding.
        {QStringLiteral("select 新单位编码,id from thdwlb order by 替换单位编码, id desc"),
         0,
         {"4", "2", "5", "3", "1"}},
    };
    for (const Case& c : cases) {
        QStringList got;
        // A new connection reads each case, so the order cannot come from anything held by the
        // session that inserted.
        for (const Row& r : readAll(*openSession(), c.sql))
            got << r.values.at(c.newCodeColumn).toString();
        EXPECT_EQ(got, c.newCodes) << c.sql.toStdString();
    }
}

TEST_F(StoreData, UpdateAndRemoveWriteAtOnceByKey)
{
    auto w = writer(*m_session, SelectThdwlb);
    const Row row = w->insert({QStringLiteral("替换单位编码"), QStringLiteral("新单位编码")},
                              {QStringLiteral("111111"), QStringLiteral("222222")});
    // update() finds the row by the key inside the Row it is given and returns the whole row as it
    // now stands, in the select's field order, not just the changed field.
    const Row changed = w->update(row, {QStringLiteral("新单位名称")}, {QStringLiteral("新单位")});
    EXPECT_EQ(texts(changed), (QStringList{"111111", "<null>", "222222", "新单位", "1"}));

    auto other = openSession();
    // m_session is still open and no commit was called, so a match here means the change was
    // written by update() itself.
    EXPECT_EQ(texts(readAll(*other, SelectThdwlb).at(0)), texts(changed));

    w->remove(changed);
    EXPECT_TRUE(readAll(*other, SelectThdwlb).empty());
    // A row that another connection removed cannot be changed silently.
    const QString gone = messageOf([&] { w->update(changed, {QStringLiteral("新单位名称")}, {QStringLiteral("x")}); });
    // Here the same writer removed the row, but what counts is that its key matches nothing any
    // more. The update must raise an error, and the check after it shows that the row was not put
    // back.
    EXPECT_TRUE(gone.contains(QLatin1String("no longer in table"))) << gone.toStdString();
    EXPECT_TRUE(readAll(*other, SelectThdwlb).empty());
}

TEST_F(StoreData, TextLongerThanItsColumnIsRefusedWithNothingWritten)
{
    struct Case {
        QString select;
        QString field;
        int width;
    };
    const Case cases[] = {
        {SelectYsdw, QStringLiteral("预算单位编码"), 10},   {SelectYsdw, QStringLiteral("预算单位名称"), 26},
        {SelectThdwlb, QStringLiteral("替换单位名称"), 26}, {SelectThdwlb, QStringLiteral("新单位编码"), 10},
        {SelectTablecy, QStringLiteral("常用数据表"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        auto w = writer(*m_session, c.select);
        // This character takes three bytes in UTF-8, so 26 of them are 78 bytes. The insert below
        // succeeds only if the width counts characters and not bytes.
        const QString fits(c.width, QChar(0x4e2d)); // Chinese characters count one each
        const QString tooLong = fits + QStringLiteral("A");
        const Row row = w->insert({c.field}, {fits});
        // Taken after the fitting insert. Two cases share a table, so rows of an earlier case may
        // be present and the comparison is with this snapshot, not with a fixed count.
        const auto before = readAll(*m_session, c.select);

        const QString inserting = messageOf([&] { w->insert({c.field}, {tooLong}); });
        // For a width of 10 the text has 11 characters, and the message must name the field, the
        // limit, the text and its length. The checks use startsWith because more text follows.
        const QString expected = QStringLiteral("%1 holds at most %2 characters; \"%3\" has %4.")
                                     .arg(c.field)
                                     .arg(c.width)
                                     .arg(tooLong)
                                     .arg(c.width + 1);
        EXPECT_TRUE(inserting.startsWith(expected)) << inserting.toStdString();
        EXPECT_TRUE(inserting.contains(QLatin1String("Nothing was written"))) << inserting.toStdString();

        const QString updating = messageOf([&] { w->update(row, {c.field}, {tooLong}); });
        EXPECT_TRUE(updating.startsWith(expected)) << updating.toStdString();

        // One comparison covers both refusals: no row was added by the insert, and the fitting
        // text was not replaced or shortened by the update.
        const auto after = readAll(*m_session, c.select);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(texts(after[i]), texts(before[i]));
    }

    // A statement run directly is bounded the same way.
    const QString raw = messageOf([&] {
        // No writer takes part here, so the limit cannot live in the writers alone. The first
        // value fits and the second is one over 26, so the message has to pick out the right
        // column.
        m_session->execute(QStringLiteral("insert into ysdw (预算单位编码, 预算单位名称) values (?, ?)"),
                           {QStringLiteral("1"), QString(27, QLatin1Char('x'))});
    });
    EXPECT_TRUE(raw.startsWith(
        QStringLiteral("预算单位名称 holds at most 26 characters; \"%1\" has 27.").arg(QString(27, QLatin1Char('x')))))
        << raw.toStdString();
}

TEST_F(StoreData, NamesIgnoreAsciiCase)
{
    m_session->execute(QStringLiteral("INSERT INTO YSDW (Id, 预算单位编码) VALUES (7, '1')"), {});
    const auto rows = readAll(*m_session, QStringLiteral("select iD, 预算单位编码 from YsDw where ID = ?"), {7});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(texts(rows[0]), (QStringList{"7", "1"}));

    auto w = writer(*m_session, QStringLiteral("select ID, 预算单位名称 from YSDW"));
    // The row comes from another select with other fields. That works because the update goes by
    // key, and the result has the fields of the writer's own select.
    const Row changed = w->update(rows[0], {QStringLiteral("预算单位名称")}, {QStringLiteral("名")});
    EXPECT_EQ(texts(changed), (QStringList{"7", "名"}));
    // The counter continues after an id written explicitly.
    EXPECT_EQ(w->insert({}, {}).key, 8);

    const QString again = messageOf([&] {
        // The new table has different columns and a different case in its name, and must still be
        // taken for the existing ysdw.
        m_session->execute(QStringLiteral("Create table YSDW (ID  Counter,x varchar(1),primary key (id))"), {});
    });
    EXPECT_TRUE(again.contains(QLatin1String("already has a table"))) << again.toStdString();
}

TEST_F(StoreData, ChangingTheIdMovesTheKey)
{
    auto w = writer(*m_session, SelectYsdw);
    const Row row = w->insert({QStringLiteral("预算单位编码")}, {QStringLiteral("1")});
    // Typed in a grid, the id arrives as text.
    const Row moved = w->update(row, {QStringLiteral("id")}, {QStringLiteral("50")});
    // The returned row carries the new key, while the old Row still holds 1, which no longer
    // matches anything. Callers must go on with the returned one.
    EXPECT_EQ(moved.key, 50);
    EXPECT_EQ(texts(moved), (QStringList{"1", "<null>", "50"}));
    const QString refused = messageOf([&] { w->update(moved, {QStringLiteral("id")}, {QStringLiteral("五十")}); });
    // The field was passed as "id", but the message uses the table's spelling, "ID".
    EXPECT_TRUE(refused.contains(QLatin1String("ID holds whole numbers only"))) << refused.toStdString();
    EXPECT_EQ(texts(readAll(*m_session, SelectYsdw).at(0)), texts(moved));
}

TEST_F(StoreData, OnlyPlainReadsOfOneTableAreWritable)
{
    m_session->execute(QStringLiteral("create view 视图 as select * from ysdw"), {});
    // None of these is a plain read of one table's rows: a distinct row may stand for several, a
    // join mixes two tables, and a count has no row behind it. The view is refused too, though it
    // only wraps ysdw. The answer is a null writer, not an error.
    const QString readOnly[] = {
        QStringLiteral("select * from 视图"),
        QStringLiteral("select distinct 预算单位编码 from ysdw"),
        QStringLiteral("select y.id, t.id from ysdw y join thdwlb t on y.id = t.id"),
        QStringLiteral("select count(*) from ysdw"),
    };
    for (const QString& sql : readOnly)
        EXPECT_EQ(m_session->writerFor(sql, m_session->select(sql, {})->fieldNames()), nullptr) << sql.toStdString();
    EXPECT_EQ(m_session->tableNames(), (QStringList{"ysdw", "thdwlb", "tablecy", "视图"}));

    // A computed field beside real columns: the columns are written, the computed one refused.
    const QString mixed = QStringLiteral("select 预算单位编码, length(预算单位名称) as n from ysdw");
    auto w = writer(*m_session, mixed);
    const Row row = w->insert({QStringLiteral("预算单位编码")}, {QStringLiteral("9")});
    // The length of a null name is null, so the computed field shows as "<null>" in the row that
    // comes back.
    EXPECT_EQ(texts(row), (QStringList{"9", "<null>"}));
    EXPECT_FALSE(messageOf([&] { w->update(row, {QStringLiteral("n")}, {3}); }).isEmpty());
}

TEST_F(StoreData, StatementErrorsAreReadable)
{
    struct Case {
        QString sql;
        Params params;
        bool asSelect;
        const char* expected;
    };
    // asSelect picks the call under test. It matters for the delete, which is a valid statement
    // and wrong only because select() was asked to return rows from it.
    const Case cases[] = {
        {QStringLiteral("select * from 无此表"), {}, true, "has no table \"无此表\""},
        {QStringLiteral("select 无此列 from ysdw"), {}, true, "column \"无此列\""},
        {QStringLiteral("select * from ysdw where id = ?"), {}, true, "expects 1 values, but 0 were given"},
        {QStringLiteral("insert into ysdw (id) values (1); drop table ysdw"), {}, false, "one statement at a time"},
        {QStringLiteral("delete from ysdw"), {}, true, "returns no rows"},
        {QStringLiteral("selec * from ysdw"), {}, true, "cannot run the statement"},
        {QStringLiteral("insert into ysdw (id) values (?)"),
         {QStringLiteral("abc")},
         false,
         "holds whole numbers only"},
    };
    for (const Case& c : cases) {
        const QString message = messageOf([&] {
            if (c.asSelect)
                m_session->select(c.sql, c.params);
            else
                m_session->execute(c.sql, c.params);
        });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.expected)))
            << c.sql.toStdString() << ": " << message.toStdString();
    }
    // All three tables are still there, so the drop after the semicolon was not run along with the
    // insert before it.
    EXPECT_EQ(m_session->tableNames().size(), 3);
}

TEST_F(StoreData, ExecuteCountsChangedRowsAndValuesAreBound)
{
    // Pasted into the statement's text, this value would end the string and drop a table. Bound,
    // it is stored and found again as plain data.
    const QString hostile = QStringLiteral("x'); drop table ysdw; --");
    EXPECT_EQ(m_session->execute(QStringLiteral("insert into tablecy (常用数据表) values (?)"), {hostile}), 1);
    EXPECT_EQ(m_session->execute(QStringLiteral("insert into tablecy (常用数据表) values (?)"), {QStringLiteral("b")}),
              1);
    // Setting a column to itself still counts both rows: the result is the number of rows the
    // update reached, not of values that differ.
    EXPECT_EQ(m_session->execute(QStringLiteral("update tablecy set 常用数据表 = 常用数据表"), {}), 2);
    const auto rows
        = readAll(*m_session, QStringLiteral("select 常用数据表 from tablecy where 常用数据表 = ?"), {hostile});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[0].toString(), hostile);
    // SQLite's own change counter keeps its last value over a create statement, which would be 2
    // here, so execute() must report 0 for statements that change no rows. The name is altered
    // because ysdw already exists.
    EXPECT_EQ(m_session->execute(QString(CreateYsdw).replace(QStringLiteral("ysdw"), QStringLiteral("ysdw2")), {}), 0);
}
