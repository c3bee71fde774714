// What the login says when it cannot go on: Chinese words naming the data source, the file or
// the registry file, with the driver's or the system's own text below them, through the real
// windows, the private PostgreSQL server and real ODBC.
#include "LoginFixture.h"

#include "PgServer.h"
#include "UserWords.h"

#include <functional>

using namespace logintest;
using testsupport::isWordedForUser;
using testsupport::PgServer;

class FailureTexts : public LoginTest { };

TEST_F(FailureTexts, ALoginThatCannotGoOnNamesWhatFailedAndSaysWhatToDo)
{
    REQUIRE_PG_SERVER();
    const PgServer& pg = PgServer::shared();
    struct Case {
        const char* name;
        QStringList fields; // host, port, SID, user, password
        std::function<void()> prepare;
        std::function<QStringList()> named;
    };
    const QString wrongPassword = QStringLiteral("Wrong-Password-1");
    const std::vector<Case> cases = {
        {"the database refuses the password",
         {QStringLiteral("127.0.0.1"), QStringLiteral("1521"), pg.sid(), pg.user(), wrongPassword},
         [] {},
         [&] {
             return QStringList{pg.sid(), pg.user()};
         }},
        {"nothing answers at the server's address",
         {QStringLiteral("127.0.0.1"), QStringLiteral("1521"), QStringLiteral("127.1"), pg.user(), pg.password()},
         [] {
             platform::OdbcDriverSetting::setSource([] {
                 return platform::OdbcDriverSetting{PgServer::driverLibrary(),
                                                    QStringLiteral("Port=1;Database=finance;"), QString()};
             });
         },
         [] { return QStringList{QStringLiteral("127.1")}; }},
        {"no driver is set up for the data source",
         {QStringLiteral("127.0.0.1"), QStringLiteral("1521"), QStringLiteral("NOWHERE"), pg.user(), pg.password()},
         [] {},
         [&] {
             return QStringList{QStringLiteral("NOWHERE"), QDir::toNativeSeparators(settingsFile())};
         }},
        {"the service-name file cannot be written",
         {QStringLiteral("h"), QStringLiteral("1521"), QStringLiteral("ORCL"), QStringLiteral("u"),
          QStringLiteral("p")},
         [&] { QDir().mkpath(inFolder("tnsnames.ora")); },
         [&] { return QStringList{QDir::toNativeSeparators(inFolder("tnsnames.ora"))}; }},
        {"the registry file is damaged",
         {QStringLiteral("h"), QStringLiteral("1521"), QStringLiteral("ORCL"), QStringLiteral("u"),
          QStringLiteral("p")},
         [&] { writeBytes(hivePath(), "not a registry file\r\n"); },
         [&] { return QStringList{QDir::toNativeSeparators(hivePath())}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startProgram();
        login->show();
        c.prepare();
        prompts.clear();
        type(c.fields[0], c.fields[1], c.fields[2], c.fields[3], c.fields[4]);
        login->btn1Click();
        ASSERT_EQ(prompts.errors().size(), 1);
        const QString error = prompts.errors().first();
        EXPECT_TRUE(isWordedForUser(error, c.named()));
        if (c.fields[4].size() > 3) {
            EXPECT_FALSE(error.contains(c.fields[4])) << error.toStdString(); // never the password
        }
        EXPECT_TRUE(login->isVisible());
        EXPECT_FALSE(browser->isVisible());
    }
}
