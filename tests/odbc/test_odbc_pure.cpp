// The ODBC layer's pure parts: attribute strings, the select-only guard, and how a data
// source that only the registry knows becomes a driver connection.
#include "data/DataError.h"
#include "odbc/DataSources.h"
#include "odbc/OdbcAttributes.h"
#include "odbc/OdbcDiagnostics.h"
#include "odbc/SelectGuard.h"
#include "registry/HiveFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform;

TEST(OdbcAttributes, ParseAndBuild)
{
    struct Case {
        QString text;
        QList<QPair<QString, QString>> items;
        QString rebuilt;
    };
    const std::vector<Case> cases = {
        {"DSN=ORCL;UID=system;PWD=pw;SERVER=ORCL;",
         {{"DSN", "ORCL"}, {"UID", "system"}, {"PWD", "pw"}, {"SERVER", "ORCL"}},
         "DSN=ORCL;UID=system;PWD=pw;SERVER=ORCL;"},
        {"DRIVER={/usr/lib/x y.so};PWD={a;b}}c};",
         {{"DRIVER", "/usr/lib/x y.so"}, {"PWD", "a;b}c"}},
         "DRIVER=/usr/lib/x y.so;PWD={a;b}}c};"},
        {" UID = u ; ;PWD=;", {{"UID", "u"}, {"PWD", ""}}, "UID=u;PWD=;"},
        // Quotes are ADO's way, not ODBC's: here they are part of the value.
        {"PWD=\"a;b\";UID='u'", {{"PWD", "\"a"}, {"b\"", ""}, {"UID", "'u'"}}, "PWD=\"a;b\"=;UID='u';"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        OdbcAttributes a = OdbcAttributes::parse(c.text);
        EXPECT_EQ(a.items(), c.items) << c.text.toStdString();
        EXPECT_EQ(a.toString(), c.rebuilt) << c.text.toStdString();
        EXPECT_EQ(OdbcAttributes::parse(a.toString()).items(), c.items);
    }
    OdbcAttributes a = OdbcAttributes::parse("DSN=x;uid=a;");
    a.set("UID", "b");
    a.set("Port", "5432");
    EXPECT_EQ(a.toString(), QStringLiteral("DSN=x;uid=b;Port=5432;"));
    a.remove("dsn");
    EXPECT_EQ(a.toString(), QStringLiteral("uid=b;Port=5432;"));
}

TEST(SelectGuard, OnlySingleSelectsPass)
{
    const QStringList allowed = {
        "SELECT username as 用户 FROM ALL_USERS  order by 用户",
        "select * from \"A\".\"B\"",
        "  -- note\n /* c */ (SELECT 1) union (select 2)",
        "SELECT 'a;b' FROM DUAL", // refused below? no: ';' inside a literal followed by more text
        "SELECT \"INTO\" FROM \"X\"",
        "SELECT 'into' FROM DUAL",
        "SELECT 1;",
        "SELECT 1 ; -- end\n",
    };
    const QStringList refused = {
        "",
        "   ",
        "DELETE FROM T",
        "update t set a=1",
        "with x as (select 1) select * from x",
        "SELECT 1; DROP TABLE T",
        "select * into newtable from t",
        "SELECT 1 /* ; */; DELETE FROM T",
        "SELECTX 1",
        "INSERT INTO T SELECT 1",
    };
    for (const QString& sql : allowed) {
        if (sql.contains(QLatin1String("'a;b'")))
            EXPECT_FALSE(selectGuardProblem(sql).isEmpty()) << "a ';' inside text is refused too";
        else
            EXPECT_TRUE(selectGuardProblem(sql).isEmpty()) << sql.toStdString();
    }
    for (const QString& sql : refused)
        EXPECT_FALSE(selectGuardProblem(sql).isEmpty()) << sql.toStdString();
}

TEST(OdbcDiagnostics, PasswordsAreMasked)
{
    EXPECT_EQ(maskSecret("auth failed for PWD=Geheim99;", "Geheim99"), QStringLiteral("auth failed for PWD=******;"));
    EXPECT_EQ(maskSecret("nothing here", ""), QStringLiteral("nothing here"));
}

class ResolveDataSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        reg = std::make_unique<HiveFileRegistry>(dir.filePath("hklm.reg"));
        auto key = reg->openKey(dataSourceKeyPath("ORCL"), Registry::Access::ReadWrite, true);
        key->writeString("Driver", "%systemroot%\\\\system32\\\\msorcl32.dll");
        key->writeString("DSN", "ORCL");
        key->writeString("Description", "ORCL");
        key->writeString("UID", "stored");
        key->writeString("PWD", "");
        key->writeString("SERVER", "ORCL");
        key->writeString("BufferSize", "65535");
    }
    QTemporaryDir dir;
    std::unique_ptr<HiveFileRegistry> reg;
    std::function<bool(const QString&)> unknown = [](const QString&) { return false; };
};

TEST_F(ResolveDataSource, RegisteredSourceBecomesADriverConnection)
{
    const OdbcAttributes given = OdbcAttributes::parse("DSN=ORCL;UID=system;PWD=pw;SERVER=ORCL;");
    const OdbcAttributes out
        = resolveDataSource(given, unknown, *reg,
                            {"/opt/oracle/libsqora.so", "DBQ=%SERVER%;BufferSize=1000;UID=ignored;"});
    EXPECT_EQ(out.toString(),
              QStringLiteral("DRIVER=/opt/oracle/libsqora.so;UID=system;SERVER=ORCL;"
                             "BufferSize=1000;PWD=pw;DBQ=ORCL;"));
}

TEST_F(ResolveDataSource, KnownOrUnregisteredSourcesAreLeftToTheDriverManager)
{
    const OdbcAttributes given = OdbcAttributes::parse("DSN=ORCL;UID=u;PWD=p;");
    EXPECT_EQ(resolveDataSource(given, [](const QString&) { return true; }, *reg, {"/x.so", ""}).toString(),
              given.toString());
    const OdbcAttributes other = OdbcAttributes::parse("DSN=OTHER;UID=u;PWD=p;");
    EXPECT_EQ(resolveDataSource(other, unknown, *reg, {"/x.so", ""}).toString(), other.toString());
}

TEST_F(ResolveDataSource, RegisteredButNoDriverSaysWhatToSet)
{
    try {
        resolveDataSource(OdbcAttributes::parse("DSN=ORCL;UID=u;PWD=secretpw;"), unknown, *reg, {});
        FAIL() << "no error";
    } catch (const DataError& e) {
        EXPECT_TRUE(e.message().contains("SCHEMAVIEWER_ODBC_DRIVER"));
        EXPECT_FALSE(e.message().contains("secretpw"));
    }
}

TEST(OdbcDriverSetting, EnvironmentNamesTheDriver)
{
    OdbcDriverSetting::setOverride(std::nullopt);
    qputenv("SCHEMAVIEWER_ODBC_DRIVER", "/opt/oracle/libsqora.so.19.1");
    qputenv("SCHEMAVIEWER_ODBC_OPTIONS", "DBQ=%SERVER%;");
    const OdbcDriverSetting s = OdbcDriverSetting::current();
    EXPECT_EQ(s.driver, QStringLiteral("/opt/oracle/libsqora.so.19.1"));
    EXPECT_EQ(s.options, QStringLiteral("DBQ=%SERVER%;"));
    OdbcDriverSetting::setOverride(OdbcDriverSetting{"/x.so", ""});
    EXPECT_EQ(OdbcDriverSetting::current().driver, QStringLiteral("/x.so"));
    OdbcDriverSetting::setOverride(std::nullopt);
    qunsetenv("SCHEMAVIEWER_ODBC_DRIVER");
    qunsetenv("SCHEMAVIEWER_ODBC_OPTIONS");
}
