// The statements the browser builds: names only ever inside quoted identifiers.
#include "BrowserSql.h"

#include <gtest/gtest.h>

namespace {

struct EntryCase {
    const char* entry;
    const char* statement;
};

TEST(BrowserSql, FrequentEntriesSplitAtTheFirstDotAndQuoteEachPart)
{
    const EntryCase cases[] = {
        {"LEDGERMAIN.T_RUDATASOURCETYPE", R"(select * from "LEDGERMAIN"."T_RUDATASOURCETYPE")"},
        {"A.B.C", R"(select * from "A"."B.C")"},
        {"NODOT", R"(select * from "NODOT")"},
        {"", R"(select * from "")"},
        {".T", R"(select * from ""."T")"},
        {"O.", R"(select * from "O"."")"},
        {R"(BAD"OWNER.T"; drop table x; --)", R"(select * from "BAD""OWNER"."T""; drop table x; --")"},
        {"财务.收入表", R"(select * from "财务"."收入表")"},
    };
    for (const EntryCase& c : cases)
        EXPECT_EQ(schemaviewer::browsersql::rowsQueryForEntry(QString::fromUtf8(c.entry)),
                  QString::fromUtf8(c.statement))
            << c.entry;
}

TEST(BrowserSql, OwnerAndTableAreQuotedSeparately)
{
    // A dot inside a name stays inside its identifier.
    EXPECT_EQ(schemaviewer::browsersql::rowsQuery(QStringLiteral("A.B"), QStringLiteral("C")),
              QStringLiteral(R"(select * from "A.B"."C")"));
    EXPECT_EQ(schemaviewer::browsersql::rowsQuery(QStringLiteral(R"(")"), QStringLiteral(R"("")")),
              QStringLiteral(R"(select * from """"."""""")"));
}

TEST(BrowserSql, ListQueriesBindTheOwnerAndUseTheChineseAliases)
{
    EXPECT_EQ(schemaviewer::browsersql::userListQuery(),
              QStringLiteral("SELECT username as 用户 FROM ALL_USERS  order by 用户"));
    const QString tables = schemaviewer::browsersql::tableListQuery();
    EXPECT_EQ(tables.count(QLatin1Char('?')), 1);
    EXPECT_TRUE(tables.contains(QStringLiteral("SYS.ALL_TABLES")));
    EXPECT_TRUE(tables.contains(QStringLiteral("as 用户表")));
    EXPECT_TRUE(tables.endsWith(QStringLiteral("order by 用户表")));
    EXPECT_EQ(schemaviewer::browsersql::rowsCaption(QStringLiteral("A.B")), QStringLiteral("数据表：A.B"));
}

// A condition: the column a quoted identifier, every typed value a parameter in its place, the
// order after it; the count counts what the condition leaves.
TEST(BrowserSql, ConditionsBindTheirValuesAndQuoteTheColumn)
{
    using Op = schemaviewer::browsersql::RowCondition::Op;
    const schemaviewer::browsersql::TableRef table = schemaviewer::browsersql::tableRef("O", "T");
    struct Case {
        const char* name;
        schemaviewer::browsersql::RowCondition condition;
        const char* where;
        std::vector<QVariant> params;
    };
    const Case cases[] = {
        {"contains",
         {"C\"1", Op::Contains, "50%_!", "", false},
         R"( where UPPER(CAST("C""1" AS VARCHAR(4000))) LIKE UPPER(?) ESCAPE '!')",
         {QStringLiteral("%50!%!_!!%")}},
        {"equals a text",
         {"C", Op::Equals, " a'b ", "", false},
         R"( where CAST("C" AS VARCHAR(4000)) = ?)",
         {QStringLiteral(" a'b ")}},
        {"equals a number",
         {"N", Op::Equals, " 2 ", "", true},
         R"( where "N" = CAST(? AS NUMERIC))",
         {QStringLiteral("2")}},
        {"a range",
         {"N", Op::Range, "1", "9", true},
         R"( where "N" >= CAST(? AS NUMERIC) AND "N" <= CAST(? AS NUMERIC))",
         {QStringLiteral("1"), QStringLiteral("9")}},
        {"a range to",
         {"C", Op::Range, " ", "z", false},
         R"( where CAST("C" AS VARCHAR(4000)) <= ?)",
         {QStringLiteral("z")}},
        {"none", {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(schemaviewer::browsersql::rowsQuery(table, c.condition, "K", true),
                  QStringLiteral(R"(select * from "O"."T")") + QString::fromUtf8(c.where)
                      + QStringLiteral(R"( order by "K" desc)"));
        EXPECT_EQ(schemaviewer::browsersql::countQuery(table, c.condition),
                  QStringLiteral(R"(select count(*) from "O"."T")") + QString::fromUtf8(c.where));
        EXPECT_EQ(schemaviewer::browsersql::conditionParams(c.condition), c.params);
        EXPECT_TRUE(schemaviewer::browsersql::conditionProblem(c.condition).isEmpty());
    }
}

} // namespace
