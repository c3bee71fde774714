// The login window's pre-fill: host, port and SID from tnsnames.ora, then SID and user name
// from the data source registered for that SID.
#include "LoginFixture.h"

#include <QLineEdit>

using namespace logintest;

namespace {

const QString Host = QStringLiteral("192.168.0.10"); // the form's defaults
const QString Port = QStringLiteral("1521");
const QString Sid = QStringLiteral("FINDB");
const QString User = QStringLiteral("system");

enum class Hive { Blocked, Empty, Registered };

struct PrefillCase {
    const char* name;
    QByteArray file; // tnsnames.ora; null: no file
    Hive hive;
    QString host, port, sid, user;
};

QByteArray crlf(const QStringList& lines)
{
    QByteArray out;
    for (const QString& l : lines)
        out += l.toUtf8() + "\r\n";
    return out;
}

} // namespace

class Prefill : public LoginTest {
protected:
    void prepare(const PrefillCase& c)
    {
        if (!c.file.isNull())
            writeBytes(inFolder(QStringLiteral("tnsnames.ora")), c.file);
        if (c.hive == Hive::Blocked) {
            blockHive();
        } else if (c.hive == Hive::Registered) {
            platform::HiveFileRegistry reg(hivePath());
            auto key = reg.openKey(schemaviewer::clientsetup::dataSourceKey(QStringLiteral("ORCL_A")),
                                   platform::Registry::Access::ReadWrite, true);
            key->writeString(QStringLiteral("DSN"), QStringLiteral("LastUsed"));
            key->writeString(QStringLiteral("UID"), QStringLiteral("scott"));
        }
    }
};

TEST_F(Prefill, CasesFromFileAndRegistry)
{
    const QByteArray written
        = schemaviewer::tnsnames::entryBytes(QStringLiteral("orcl_a"), QStringLiteral(" db.example "),
                                             QStringLiteral("1521"));
    const std::vector<PrefillCase> cases = {
        {"a file written at login reads back in upper case", written, Hive::Blocked, "DB.EXAMPLE", "1521", "ORCL_A",
         User},
        {"PORT=1521 without a space loses its first digit",
         crlf({"X =", "  (ADDRESS = (PROTOCOL = TCP)(HOST = h1)(PORT=1521))", "  (SID = s1)"}), Hive::Blocked, "H1",
         "521", "S1", User},
        {"SID= without a space before = is not read", crlf({"(ADDRESS = (HOST = h1)(PORT = 1600))", "(SID= other)"}),
         Hive::Blocked, "H1", "1600", Sid, User},
        {"the port is read only after HOST on its line", crlf({"(PORT = 1700)", "(ADDRESS = (HOST = h2))"}),
         Hive::Blocked, "H2", Port, Sid, User},
        {"several entries: the last wins",
         written + crlf({"B =", "(ADDRESS = (PROTOCOL = TCP)(HOST = second)(PORT = 1522))", "(SID = sid2)"}),
         Hive::Blocked, "SECOND", "1522", "SID2", User},
        {"keywords are whole words: a SID of LOCALHOST is read",
         crlf({"(HOST = 10.0.0.1)(PORT = 1523)", "(SID = localhost)"}), Hive::Blocked, "10.0.0.1", "1523", "LOCALHOST",
         User},
        {"a file written at login for the SID GHOSTDB reads back",
         schemaviewer::tnsnames::entryBytes(QStringLiteral("ghostdb"), QStringLiteral("h7"), QStringLiteral("1525")),
         Hive::Blocked, "H7", "1525", "GHOSTDB", User},
        {"PORT inside a host name is no keyword", crlf({"(ADDRESS = (HOST = airport.local)(PORT = 1526))"}),
         Hive::Blocked, "AIRPORT.LOCAL", "1526", Sid, User},
        {"SID inside a word is no keyword", crlf({"(SIDE = x)(ORCL_SID = y)", "(SID = s8)"}), Hive::Blocked, Host, Port,
         "S8", User},
        {"lines broken by CR alone", QByteArray("(HOST = h3)(PORT = 1524)\r(SID = s3)\r"), Hive::Blocked, "H3", "1524",
         "S3", User},
        {"no file keeps the form's defaults", QByteArray(), Hive::Blocked, Host, Port, Sid, User},
        {"a registered data source gives SID and user name", written, Hive::Registered, "DB.EXAMPLE", "1521",
         "LastUsed", "scott"},
        {"no data source yet: nothing is written and the fields are as the file set them", written, Hive::Empty,
         "DB.EXAMPLE", "1521", "ORCL_A", User},
        {"a hive that cannot be written leaves the fields as the file set them",
         crlf({"(HOST = h9)(PORT = 1529)", "(SID = ORCL_A)"}), Hive::Blocked, "H9", "1529", "ORCL_A", User},
    };
    for (const PrefillCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        prepare(c);
        startProgram();
        EXPECT_EQ(login->ipadd()->text(), c.host);
        EXPECT_EQ(login->ipport()->text(), c.port);
        EXPECT_EQ(login->ipsid()->text(), c.sid);
        EXPECT_EQ(login->uname()->text(), c.user);
        EXPECT_EQ(login->upass()->text(), QString());
        EXPECT_TRUE(prompts.asked().empty());
        if (c.hive == Hive::Empty) {
            // No empty data-source key before any login.
            EXPECT_FALSE(hiveHasKey(schemaviewer::clientsetup::dataSourceKey(QStringLiteral("ORCL_A"))));
            EXPECT_FALSE(QFile::exists(hivePath()));
        }
        EXPECT_EQ(QDir::toNativeSeparators(QDir::current().absolutePath() + QStringLiteral("/")), folder());
    }
}

TEST_F(Prefill, NoFileAndAWritableHiveKeepTheDefaultsAndWriteNothing)
{
    startProgram();
    EXPECT_EQ(login->ipadd()->text(), Host);
    EXPECT_EQ(login->ipsid()->text(), Sid);
    EXPECT_EQ(login->uname()->text(), User);
    EXPECT_FALSE(hiveHasKey(schemaviewer::clientsetup::dataSourceKey(Sid)));
    EXPECT_FALSE(QFile::exists(hivePath())) << "nothing written before a login";
}

TEST_F(Prefill, ANonTextRegistryValueIsShownAndTheWindowStillOpens)
{
    writeBytes(hivePath(),
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\FINDB]\r\n"
               "\"DSN\"=\"FromKey\"\r\n\"UID\"=dword:00000001\r\n\r\n");
    startProgram();
    ASSERT_EQ(prompts.errors().size(), 1);
    EXPECT_TRUE(prompts.errors().first().contains(QStringLiteral("UID")));
    EXPECT_EQ(login->ipsid()->text(), QStringLiteral("FromKey")); // read before the failure
    EXPECT_EQ(login->uname()->text(), User);
}

// A standard user's login registered the data source for the user: the next start reads it
// there; one an administrator registered for the machine is read where the user has none.
TEST_F(Prefill, AStandardUserSeesTheDataSourceOfTheirOwnLoginElseTheMachines)
{
    const QString key = schemaviewer::clientsetup::dataSourceKey(QStringLiteral("ORCL_A"));
    writeBytes(inFolder(QStringLiteral("tnsnames.ora")),
               schemaviewer::tnsnames::entryBytes(QStringLiteral("ORCL_A"), Host, Port));
    {
        platform::HiveFileRegistry machine(hivePath());
        auto k = machine.openKey(key, platform::Registry::Access::ReadWrite, true);
        k->writeString(QStringLiteral("DSN"), QStringLiteral("ORCL_A"));
        k->writeString(QStringLiteral("UID"), QStringLiteral("admin"));
    }
    platform::Registry::setMachineWritesRefused(true);
    const QByteArray machineBefore = readBytes(hivePath());
    startProgram();
    EXPECT_EQ(login->uname()->text(), QStringLiteral("admin"));
    login.reset();
    browser.reset();

    {
        platform::HiveFileRegistry user(userHivePath(), QStringLiteral("HKEY_CURRENT_USER"));
        auto k = user.openKey(key, platform::Registry::Access::ReadWrite, true);
        k->writeString(QStringLiteral("DSN"), QStringLiteral("ORCL_A"));
        k->writeString(QStringLiteral("UID"), QStringLiteral("clerk"));
    }
    startProgram();
    EXPECT_TRUE(prompts.errors().isEmpty());
    EXPECT_EQ(login->ipsid()->text(), QStringLiteral("ORCL_A"));
    EXPECT_EQ(login->uname()->text(), QStringLiteral("clerk"));
    EXPECT_EQ(readBytes(hivePath()), machineBefore);
}

TEST_F(Prefill, ASidThatWouldNameAnotherKeyOpensNone)
{
    writeBytes(inFolder(QStringLiteral("tnsnames.ora")), crlf({"(SID = ODBC Data Sources\\..\\x)"}));
    startProgram();
    EXPECT_EQ(login->ipsid()->text(), QStringLiteral("ODBC DATA SOURCES\\..\\X"));
    EXPECT_FALSE(QFile::exists(hivePath()));
}

TEST(TnsNamesReading, ChineseAndUtf8Files)
{
    struct Case {
        QByteArray bytes;
        QString host;
    };
    const std::vector<Case> cases = {
        {schemaviewer::tnsnames::entryBytes(QStringLiteral("s"), QStringLiteral("财政服务器"), QStringLiteral("1")),
         QStringLiteral("财政服务器")},
        {QByteArray("(HOST = \xe8\xb4\xa2\xe6\x94\xbf)(PORT = 2)"), QStringLiteral("财政")}, // UTF-8
        {QByteArray("(HOST = )(PORT = 2)"), QString()},
        {QByteArray("(HOST = x"), QString()},  // no ")"
        {QByteArray(") HOST = y"), QString()}, // ")" before "="
    };
    for (const Case& c : cases) {
        schemaviewer::tnsnames::Fields f{QStringLiteral("keep"), QStringLiteral("keep"), QStringLiteral("keep")};
        schemaviewer::tnsnames::read(c.bytes, f);
        EXPECT_EQ(f.host, c.host) << c.bytes.toStdString();
    }
}
