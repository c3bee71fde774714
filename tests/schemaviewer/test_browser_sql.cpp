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

} // namespace
