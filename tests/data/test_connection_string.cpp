#include "data/ConnectionString.h"
#include "data/Connection.h"

#include <gtest/gtest.h>

using platform::ConnectionString;

TEST(ConnectionString, ProviderPicksTheBackEnd)
{
    struct Case {
        const char* text;
        ConnectionString::Kind kind;
    };
    const Case cases[] = {
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=ysdw.mdb;Mode=ReadWrite;Persist Security Info=false;Jet "
         "OLEDB:Database Password=8056",
         ConnectionString::Kind::Store},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/tmp/a.xls;Extended Properties=Excel 8.0;Persist Security "
         "Info=False",
         ConnectionString::Kind::Workbook},
        {"Provider=MSDASQL.1;Password=p;Persist Security Info=True;User ID=u;Mode=Read;Extended "
         "Properties=\"DSN=ORCL;UID=u;PWD=p;SERVER=ORCL;\"",
         ConnectionString::Kind::Odbc},
        {"Data Source=x", ConnectionString::Kind::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionString(QString::fromUtf8(c.text)).kind(), c.kind) << c.text;
}

TEST(ConnectionString, QuotedValuesKeepTheirSemicolons)
{
    ConnectionString cs(QStringLiteral(
        "Provider=MSDASQL.1;Password=a;b;User ID=u;Extended Properties=\"DSN=ORCL;UID=u;PWD=x\"\"y;SERVER=ORCL;\""));
    EXPECT_EQ(cs.value("extended properties"), QStringLiteral("DSN=ORCL;UID=u;PWD=x\"y;SERVER=ORCL;"));
    EXPECT_EQ(cs.value("User ID"), QStringLiteral("u"));
    // Unquoted, a ';' ends the value: what ADO does with such a password too.
    EXPECT_EQ(cs.value("Password"), QStringLiteral("a"));
    EXPECT_TRUE(cs.contains("b"));
    EXPECT_FALSE(cs.contains("Mode"));

    // Single quotes protect as double ones do; braces are ODBC's and protect nothing here.
    ConnectionString other(QStringLiteral("Data Source='/a;b/it''s.mdb';Password={x;y};User ID=u"));
    EXPECT_EQ(other.value("Data Source"), QStringLiteral("/a;b/it's.mdb"));
    EXPECT_EQ(other.value("Password"), QStringLiteral("{x"));
    EXPECT_TRUE(other.contains("y}"));
    EXPECT_EQ(other.value("User ID"), QStringLiteral("u"));
}

TEST(ConnectionString, DataSourceWithChineseAndSpaces)
{
    ConnectionString cs(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/home/财务 "
                                       "科/工资数据.xls;Extended Properties=Excel 8.0;Persist Security Info=False"));
    EXPECT_EQ(cs.value("Data Source"), QStringLiteral("/home/财务 科/工资数据.xls"));
    EXPECT_EQ(cs.value("Extended Properties"), QStringLiteral("Excel 8.0"));
}

TEST(TableList, OnlyAsciiLettersAreFolded)
{
    const QStringList tables{QStringLiteral("YSDW"), QStringLiteral("替换表"), QStringLiteral("ÄBC")};
    EXPECT_TRUE(platform::tableListHas(tables, QStringLiteral("ysdw")));
    EXPECT_TRUE(platform::tableListHas(tables, QStringLiteral("替换表")));
    EXPECT_FALSE(platform::tableListHas(tables, QStringLiteral("äbc")));
    EXPECT_FALSE(platform::tableListHas(tables, QStringLiteral("thdwlb")));
    EXPECT_EQ(platform::asciiUpper(QStringLiteral("tableCy表ä")), QStringLiteral("TABLECY表ä"));
}
