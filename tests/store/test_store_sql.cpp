// The statement text the store reads: tokens, the shape of a select, the Create table form.
#include "store/StoreSql.h"
#include "StoreTestSupport.h"

using namespace platform::store;

TEST(StoreSql, TokensKeepChineseWordsAndQuotedNames)
{
    const auto t = tokenize(QStringLiteral("select 预算单位编码, \"a \"\"b\"\"\", [x]y], `c``d` -- note\n"
                                           "from ysdw /* block */ where n='it''s'"));
    QStringList names;
    for (const Token& tok : t)
        if (tok.kind == Token::Word || tok.kind == Token::QuotedName)
            names << tok.name();
    EXPECT_EQ(names, // "[x]y]" is the bracketed name "x", the word "y" and a stray "]".
              (QStringList{"select", "预算单位编码", "a \"b\"", "x", "y", "c`d", "from", "ysdw", "where", "n"}))
        << names.join('|').toStdString();
    EXPECT_EQ(t.back().kind, Token::End);
}

TEST(StoreSql, UnterminatedQuotesAreReported)
{
    for (const char* sql : {"select 'abc", "select \"abc", "select [abc", "select `abc"})
        EXPECT_FALSE(storetest::messageOf([&] { tokenize(QString::fromUtf8(sql)); }).isEmpty()) << sql;
}

TEST(StoreSql, QuotedNamesCannotBeEnded)
{
    EXPECT_EQ(quoteName(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    const auto t = tokenize(quoteName(QStringLiteral("x\" ; drop table y; --")));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].name(), QStringLiteral("x\" ; drop table y; --"));
}

TEST(StoreSql, WidthConstraintNamesRoundTrip)
{
    const auto limit = parseWidthConstraint(widthConstraintName(QStringLiteral("预算单位 名称"), 26));
    ASSERT_TRUE(limit.has_value());
    EXPECT_EQ(limit->column, QStringLiteral("预算单位 名称"));
    EXPECT_EQ(limit->width, 26);
    EXPECT_FALSE(parseWidthConstraint(QStringLiteral("some_rule")).has_value());
}

TEST(StoreSql, SelectShapes)
{
    struct Case {
        const char* sql;
        bool single;
        const char* table;
    };
    const Case cases[] = {
        {"select 预算单位编码,预算单位名称,id from ysdw  order by 预算单位编码", true, "ysdw"},
        {"SELECT * FROM [thdwlb] WHERE 替换单位编码 = ?", true, "thdwlb"},
        {"select a from \"my table\" t where t.a = 1", true, "my table"},
        {"select a from main.ysdw as y limit 3", true, "ysdw"},
        {"select all a, (select count(*) from other) from ysdw;", true, "ysdw"},
        {"select distinct a from ysdw", false, ""},
        {"select a from ysdw, thdwlb", false, ""},
        {"select a from ysdw join thdwlb on 1", false, ""},
        {"select a, count(*) from ysdw group by a", false, ""},
        {"select a from ysdw union select a from thdwlb", false, ""},
        {"select a from (select a from ysdw)", false, ""},
        {"select 1", false, ""},
        {"with x as (select 1) select * from x", false, ""},
        {"insert into ysdw values (1)", false, ""},
        {"select a from other.ysdw", false, ""},
    };
    for (const Case& c : cases) {
        const SelectShape s = analyseSelect(QString::fromUtf8(c.sql));
        EXPECT_EQ(s.singleTable, c.single) << c.sql;
        if (c.single) {
            EXPECT_EQ(s.table, QString::fromUtf8(c.table)) << c.sql;
        }
    }
}

TEST(StoreSql, TheEndOfTheOrderClauseIsFound)
{
    // The text before the offset, for a statement with an ORDER BY of its own; nullptr: none.
    struct Case {
        const char* sql;
        const char* upToEnd;
    };
    const Case cases[] = {
        {"select 替换单位编码,id from thdwlb order by 替换单位编码",
         "select 替换单位编码,id from thdwlb order by 替换单位编码"},
        {"select a from ysdw  order by a desc, b limit 3", "select a from ysdw  order by a desc, b"},
        {"select a from ysdw order by (select 1 limit 1);", "select a from ysdw order by (select 1 limit 1)"},
        {"select a from ysdw order by a -- the code\n", "select a from ysdw order by a"},
        {"select a from ysdw where b = (select max(b) from ysdw order by b)", nullptr},
        {"select a from ysdw limit 2", nullptr},
    };
    for (const Case& c : cases) {
        const QString sql = QString::fromUtf8(c.sql);
        const SelectShape s = analyseSelect(sql);
        ASSERT_TRUE(s.singleTable) << c.sql;
        if (c.upToEnd)
            EXPECT_EQ(sql.left(s.orderByEnd), QString::fromUtf8(c.upToEnd)) << c.sql;
        else
            EXPECT_EQ(s.orderByEnd, -1) << c.sql;
    }
}

TEST(StoreSql, ColumnNamesAsWritten)
{
    struct Case {
        const char* sql;
        QStringList names;
    };
    const Case cases[] = {
        {"select 预算单位编码,预算单位名称,id from ysdw  order by 预算单位编码",
         {"预算单位编码", "预算单位名称", "id"}},
        {"select y.Id, \"a b\", [c], count(*), x as y, f(a, b) from t", {"Id", "a b", "c", "", "", ""}},
        {"select distinct iD from t where a in (select id from u)", {"iD"}},
        {"select 1, 'x'", {"", ""}},
        {"select * from t", {}},
        {"select a, t.* from t", {}},
        {"delete from t", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writtenColumnNames(QString::fromUtf8(c.sql)), c.names) << c.sql;
}

TEST(StoreSql, CreateTableRecognised)
{
    EXPECT_TRUE(isCreateTable(storetest::CreateYsdw));
    EXPECT_TRUE(isCreateTable(QStringLiteral("  CREATE TEMP TABLE x (a)")));
    EXPECT_FALSE(isCreateTable(QStringLiteral("create index i on x(a)")));
    EXPECT_FALSE(isCreateTable(QStringLiteral("select 'create table'")));
}

TEST(StoreSql, CreateTableFormsThatCannotKeepTheirMeaning)
{
    const char* refused[] = {
        "create table t (a counter, b counter)",
        "create table t (a counter, b varchar(10), primary key (b))",
        "create table t (a counter, b varchar(10) primary key)",
        "create table t (a varchar(0))",
        "create table t (a varchar(10)",
        "create table t",
    };
    for (const char* sql : refused)
        EXPECT_FALSE(storetest::messageOf([&] { translateCreateTable(QString::fromUtf8(sql)); }).isEmpty()) << sql;
}

TEST(StoreSql, CreateTableKeepsNamesAndOtherTypes)
{
    const QString out = translateCreateTable(
        QStringLiteral("Create table 常用 (\"Odd\"\"Name\" long not null, b memo, c counter primary key, d char(3))"));
    EXPECT_TRUE(out.startsWith(QStringLiteral("Create table 常用 ("))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\"Odd\"\"Name\" long not null"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\"c\" INTEGER PRIMARY KEY AUTOINCREMENT"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("AUTOINCREMENT primary"), Qt::CaseInsensitive)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("length(\"d\") <= 3"))) << out.toStdString();
}
