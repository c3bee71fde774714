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

// Checks the ODBC code that needs neither a driver nor a database: reading and writing attribute
// strings, refusing all but a single SELECT, masking passwords, and turning a DSN found only in
// the registry into a DRIVER connection. The data source tests share a fixture that registers one
// source, ORCL, in a fresh registry file. They hand the driver setting to resolveDataSource as a
// callable, while the last test puts one into global state and has to take it out again.
TEST(OdbcAttributes, ParseAndBuild)
{
    // rebuilt is kept apart from text because toString writes a normal form: bracing, blanks and
    // separators may change while the pairs stay the same.
    struct Case {
        QString text;
        QList<QPair<QString, QString>> items;
        QString rebuilt;
    };
    // In the second row }} inside braces stands for one }, so {a;b}}c} is read as a;b}c and braced
    // again on the way out, while the path with its blank is written bare. The third row drops the
    // empty piece between semicolons but keeps PWD with its empty value. In the fourth the
    // semicolon splits the quoted text, which leaves b" as a name without a value.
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
        // Building must lose nothing: the rebuilt string has to parse into the same pairs even
        // where it differs from the text that came in.
        EXPECT_EQ(OdbcAttributes::parse(a.toString()).items(), c.items);
    }
    // Names are matched without regard to case. A replaced value keeps its place and the spelling
    // of its name, so setting UID gives uid=b and no second entry, while the new name Port goes to
    // the end.
    OdbcAttributes a = OdbcAttributes::parse("DSN=x;uid=a;");
    a.set("UID", "b");
    a.set("Port", "5432");
    EXPECT_EQ(a.toString(), QStringLiteral("DSN=x;uid=b;Port=5432;"));
    a.remove("dsn");
    EXPECT_EQ(a.toString(), QStringLiteral("uid=b;Port=5432;"));
}

// selectGuardProblem returns the reason for refusing a statement, or an empty string when it
// passes. It has to find where literals, quoted names and comments end, since a semicolon or INTO
// counts only outside them.
TEST(SelectGuard, OnlySingleSelectsPass)
{
    struct Case {
        const char* name;
        QString sql;
        bool allowed;
    };
    // Text that databases split differently is refused. In 'a\'' standard SQL sees a doubled quote
    // and reads on to the quote after --, so DELETE is plain text; with MySQL's escape the last
    // quote closes the literal and DELETE is a statement. Nested comments and dollar quoting raise
    // the same doubt. WITH is refused even for a plain query, because SELECT must come first once
    // comments and parentheses are skipped.
    const std::vector<Case> cases = {
        {"the user list", "SELECT username as 用户 FROM ALL_USERS  order by 用户", true},
        {"quoted owner and table", "select * from \"A\".\"B\"", true},
        {"comments and parentheses before SELECT", "  -- note\n /* c */ (SELECT 1) union (select 2)", true},
        {"';' inside a literal", "SELECT 'a;b' FROM DUAL", true},
        {"';' and a statement inside a quoted name", "select * from \"O\".\"X; DROP TABLE T\"", true},
        {"a doubled quote inside a quoted name", "select * from \"A\"\"; DELETE\".\"B\"", true},
        {"a doubled quote inside a literal", "SELECT 'it''s; x' FROM DUAL", true},
        {"INTO inside a quoted name", "SELECT \"INTO\" FROM \"X\"", true},
        {"INTO inside a literal", "SELECT 'into' FROM DUAL", true},
        {"INTO inside a comment", "SELECT 1 /* into */ FROM DUAL -- into\n", true},
        {"';' inside comments", "SELECT 1 /* ; drop */ FROM DUAL -- ; drop", true},
        {"a word that only contains INTO", "SELECT INTOX, XINTO FROM DUAL", true},
        {"one ';' at the end", "SELECT 1;", true},
        {"a ';' followed by a comment", "SELECT 1 ; -- end\n", true},
        {"an order by on a quoted column", "select * from \"A\".\"B\" order by \"C;D\" desc", true},
        {"a positional parameter", "SELECT * FROM T WHERE A = $1", true},
        {"a backslash that is not before a quote", "SELECT 'C:\\dir' FROM DUAL", true},
        {"empty", "", false},
        {"blank", "   ", false},
        {"only a comment", "-- SELECT 1", false},
        {"delete", "DELETE FROM T", false},
        {"update", "update t set a=1", false},
        {"with", "with x as (select 1) select * from x", false},
        {"a second statement", "SELECT 1; DROP TABLE T", false},
        {"a second statement after a quoted name", "select * from \"A;\"; DROP TABLE T", false},
        {"a second statement after a literal", "SELECT 'a;b'; DELETE FROM T", false},
        {"select into", "select * into newtable from t", false},
        {"into after a quoted name", "select * from \"A\" into \"B\"", false},
        {"a second statement after a comment", "SELECT 1 /* ; */; DELETE FROM T", false},
        {"a line comment ended by CR alone", "SELECT 1 -- x\r; DELETE FROM T", false},
        {"SELECTX", "SELECTX 1", false},
        {"insert ... select", "INSERT INTO T SELECT 1", false},
        {"a literal left open", "SELECT 'a; DELETE FROM T", false},
        {"a quoted name left open", "SELECT * FROM \"A; DELETE FROM T", false},
        {"a comment left open", "SELECT 1 /* ; DELETE FROM T", false},
        {"backslash before a quote (MySQL-style escape)", "SELECT 'a\\'' ; DELETE FROM T; --' FROM DUAL", false},
        {"E-string escape", "SELECT E'a\\'; DELETE' FROM DUAL", false},
        {"a comment nested inside a comment", "SELECT /* /* */ ' */ ; DELETE FROM T; -- ' FROM DUAL", false},
        {"PostgreSQL dollar quoting", "SELECT $$ ' $$ ; DELETE FROM T; -- ' FROM DUAL", false},
        {"PostgreSQL tagged dollar quoting", "SELECT $x$ ' $x$ ; DELETE FROM T; -- '", false},
        {"Oracle q-quoting", "SELECT q'[ '; DELETE FROM T; -- ]' FROM DUAL", false},
        {"Oracle nq-quoting", "SELECT NQ'{ x }' FROM DUAL", false},
        {"a NUL character", QStringLiteral("SELECT 1") + QChar(0) + QStringLiteral("; DELETE FROM T"), false},
    };
    for (const Case& c : cases) {
        const QString problem = selectGuardProblem(c.sql);
        EXPECT_EQ(problem.isEmpty(), c.allowed) << c.name << ": " << problem.toStdString();
    }
}

// Eight characters become six stars, so the mask does not show the password's length. An empty
// secret must leave the text alone: an empty string matches at every position, and a plain
// replacement would put stars between all the letters.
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
    // Declared before reg and so destroyed after it: the folder outlives the registry that works
    // in it.
    QTemporaryDir dir;
    std::unique_ptr<HiveFileRegistry> reg;
    // Plays a driver manager that knows no data source of any name.
    std::function<bool(const QString&)> unknown = [](const QString&) { return false; };
};

// A source that always gives the same setting.
OdbcDriverSetting::Source fixed(const OdbcDriverSetting& setting)
{
    return [setting] { return setting; };
}

TEST_F(ResolveDataSource, RegisteredSourceBecomesADriverConnection)
{
    const OdbcAttributes given = OdbcAttributes::parse("DSN=ORCL;UID=system;PWD=pw;SERVER=ORCL;");
    const OdbcAttributes out
        = resolveDataSource(given, unknown, *reg,
                            fixed({"/opt/oracle/libsqora.so", "DBQ=%SERVER%;BufferSize=1000;UID=ignored;", ""}));
    // UID comes from the caller and beats both the registry's "stored" and the setting's
    // "ignored". BufferSize comes from the setting, 1000 over the registry's 65535, and %SERVER%
    // in DBQ becomes ORCL. DSN and the registry's own Driver are gone.
    EXPECT_EQ(out.toString(),
              QStringLiteral("DRIVER=/opt/oracle/libsqora.so;UID=system;SERVER=ORCL;"
                             "BufferSize=1000;PWD=pw;DBQ=ORCL;"));
}

TEST_F(ResolveDataSource, KnownOrUnregisteredSourcesAreLeftToTheDriverManager)
{
    // The setting is not even asked for: a settings file that cannot be read must not stand in
    // the way of a data source that does not need it.
    const OdbcDriverSetting::Source unreadable
        = []() -> OdbcDriverSetting { throw DataError(QStringLiteral("unreadable settings")); };
    const OdbcAttributes given = OdbcAttributes::parse("DSN=ORCL;UID=u;PWD=p;");
    EXPECT_EQ(resolveDataSource(
                  given, [](const QString&) { return true; }, *reg, unreadable)
                  .toString(),
              given.toString());
    const OdbcAttributes other = OdbcAttributes::parse("DSN=OTHER;UID=u;PWD=p;");
    EXPECT_EQ(resolveDataSource(other, unknown, *reg, unreadable).toString(), other.toString());
    // A registered one needs it, and the reason it cannot be read reaches the caller.
    try {
        resolveDataSource(given, unknown, *reg, unreadable);
        FAIL() << "no error";
    } catch (const DataError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("unreadable settings"));
    }
}

TEST_F(ResolveDataSource, RegisteredButNoDriverSaysWhatToSet)
{
    struct Case {
        const char* name;
        OdbcDriverSetting::Source source;
        QString said; // what the message must hold beside the data source's name
    };
    const Case cases[] = {
        {"the program's own advice", fixed({"", "", QStringLiteral("请设置 SOME_VARIABLE。")}),
         QStringLiteral("请设置 SOME_VARIABLE。")},
        {"a blank driver counts as none", fixed({"  ", "", QStringLiteral("advice")}), QStringLiteral("advice")},
        {"no source at all", nullptr, QStringLiteral("Install the Oracle ODBC driver")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            resolveDataSource(OdbcAttributes::parse("DSN=ORCL;UID=u;PWD=secretpw;"), unknown, *reg, c.source);
            // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const DataError& e) {
            EXPECT_TRUE(e.message().contains(c.said)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"ORCL\""))) << e.message().toStdString();
            // The password from the connection string must not turn up in the message.
            EXPECT_FALSE(e.message().contains("secretpw"));
        }
    }
}

TEST(OdbcDriverSetting, TheSourceHandedOverIsAskedAtEachUse)
{
    int asked = 0;
    // The lambda refers to the local variable asked but is kept in global state, so
    // setSource(nullptr) has to remove it before the test returns.
    OdbcDriverSetting::setSource([&asked] { return OdbcDriverSetting{QString::number(++asked), "", ""}; });
    EXPECT_EQ(OdbcDriverSetting::current().driver, QStringLiteral("1"));
    EXPECT_EQ(OdbcDriverSetting::current().driver, QStringLiteral("2"));
    OdbcDriverSetting::setSource(nullptr);
    EXPECT_TRUE(OdbcDriverSetting::current().driver.isEmpty());
}
