// The login's registration of the client environment and the data source (regcreat) in
// the registry hive.
#include "LoginFixture.h"

#include "data/DataError.h"

using namespace logintest;

namespace {

// Runs the login's regcreat() against a registry hive kept in a file and checks the values it
// leaves there. The fixture starts the window while the hive is blocked and then points the
// registry at the test's own location, so what the hive holds afterwards comes from the test or
// from regcreat(). Tests seed the hive with preset() or raw bytes, type a login, call regcreat()
// and read the result back, often after a second login to see what is kept and what is replaced.
// Two tests block or refuse the machine's hive to follow the fallback to the user's one, and the
// last calls applyToProcess() on the process environment instead.
const QString Env = schemaviewer::clientsetup::environmentKey();
const QString List = schemaviewer::clientsetup::dataSourceListKey();
const QString FileDsn = schemaviewer::clientsetup::fileDataSourceKey();
const QString Gbk = QStringLiteral("SIMPLIFIED CHINESE_CHINA.ZHS16GBK");

} // namespace

class Registration : public LoginTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because blockHiveForStart() relies on what it prepares.
        LoginTest::SetUp();
        blockHiveForStart();
    }
    // The window starts without touching the test's hive; the registration then writes it.
    void blockHiveForStart()
    {
        // Taken before blocking, so the location put back at the end does not depend on what
        // blockHive() changes.
        const QString real = hivePath();
        blockHive();
        startProgram();
        platform::Registry::setHiveLocation(real);
    }
    void loginAs(const QString& sid, const QString& user)
    {
        // The password is a distinctive text, so a search of the hive's bytes for it cannot match
        // anything else by chance.
        type(QStringLiteral("10.1.1.1"), QStringLiteral("1521"), sid, user, QStringLiteral("Typed-Secret-77"));
        login->regcreat();
    }
    void preset(const QString& key, const QString& name, const QString& text, bool expand = false)
    {
        // Writes through a registry object of its own on the same file, and a missing key is
        // created. The object is local, so it is gone before the login under test runs.
        platform::HiveFileRegistry reg(hivePath());
        auto k = reg.openKey(key, platform::Registry::Access::ReadWrite, true);
        // The two kinds are stored differently: path is seeded as an expandable string, the other
        // values as plain text.
        if (expand)
            k->writeExpandString(name, text);
        else
            k->writeString(name, text);
    }
};

TEST_F(Registration, FirstLoginCreatesTheFourKeysWithEveryValue)
{
    loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
    // The lists are compared in order and as a whole, so an extra value name fails as surely as a
    // missing one.
    EXPECT_EQ(hiveValueNames(Env), (QStringList{"NLS_LANG", "ORACLE_HOME", "TNS_ADMIN", "path"}));
    EXPECT_EQ(hiveValue(Env, "NLS_LANG"), Gbk);
    EXPECT_EQ(hiveValue(Env, "ORACLE_HOME"), folder());
    EXPECT_EQ(hiveValue(Env, "TNS_ADMIN"), folder());
    // With no earlier path the folder is still appended behind a separator, so the value starts
    // with a semicolon.
    EXPECT_EQ(hiveValue(Env, "path"), QStringLiteral(";") + folder());
    // In a .reg file hex(2) marks an expandable string written as UTF-16 little-endian bytes. The
    // bytes 3b,00 are the leading semicolon, so this checks the value's type, which hiveValue()
    // alone would not show.
    EXPECT_TRUE(QString::fromUtf8(readBytes(hivePath())).contains(QStringLiteral("\"path\"=hex(2):3b,00,")));

    const QString dsn = schemaviewer::clientsetup::dataSourceKey(QStringLiteral("ORCL"));
    // The order of this table counts, because the names gathered from it are compared with the
    // key's names below. The four backslashes in the source are two in the compared text.
    const QList<QPair<QString, QString>> wanted = {{"Driver", "%systemroot%\\\\system32\\\\msorcl32.dll"},
                                                   {"DSN", "ORCL"},
                                                   {"Description", "ORCL"},
                                                   {"UID", "scott"},
                                                   {"PWD", ""},
                                                   {"SERVER", "ORCL"},
                                                   {"BufferSize", "65535"},
                                                   {"SynonymColumns", "1"},
                                                   {"Remarks", "0"},
                                                   {"StdDayOfWeek", "1"},
                                                   {"GuessTheColDef", "0"},
                                                   {"StripTrailingZero", "0"}};
    QStringList names;
    for (const auto& [name, text] : wanted) {
        names.append(name);
        EXPECT_EQ(hiveValue(dsn, name), text) << name.toStdString();
    }
    EXPECT_EQ(hiveValueNames(dsn), names);
    EXPECT_EQ(hiveValueNames(List), QStringList{"ORCL"});
    EXPECT_EQ(hiveValue(List, "ORCL"), QStringLiteral("Microsoft ODBC for Oracle"));
    EXPECT_EQ(hiveValue(FileDsn, "DefaultDSNDir"),
              QStringLiteral("%programefiles%\\\\Common Files\\\\ODBC\\\\Data Sources"));
    // PWD is registered as an empty text, and the password typed at login must not reach the file
    // under any other name either.
    EXPECT_FALSE(readBytes(hivePath()).contains("Typed-Secret-77"));
}

TEST_F(Registration, ASecondIdenticalLoginChangesNoByte)
{
    loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
    const QByteArray first = readBytes(hivePath());
    // Equal bytes alone would also pass if the same content were written again; the file time is
    // there to notice such a rewrite.
    const QDateTime written = QFileInfo(hivePath()).lastModified();
    loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
    EXPECT_EQ(readBytes(hivePath()), first);
    EXPECT_EQ(QFileInfo(hivePath()).lastModified(), written);
}

TEST_F(Registration, AnotherCharacterSetStaysAndTheWantedOneIsNotedBesideIt)
{
    // A character set already present wins over the program's own. The program's choice then goes
    // into the value named mysql, which the first-login test shows is not created when NLS_LANG
    // was absent.
    preset(Env, "NLS_LANG", "AMERICAN_AMERICA.AL32UTF8");
    loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
    EXPECT_EQ(hiveValue(Env, "NLS_LANG"), QStringLiteral("AMERICAN_AMERICA.AL32UTF8"));
    EXPECT_EQ(hiveValue(Env, "mysql"), Gbk);
    EXPECT_EQ(hiveValueNames(Env), (QStringList{"NLS_LANG", "ORACLE_HOME", "TNS_ADMIN", "mysql", "path"}));
}

TEST_F(Registration, PathGainsTheProgramFolderOnlyWhenItIsNotThere)
{
    struct Case {
        const char* name;
        std::optional<QString> present; // nullopt: absent
        QString expected;               // "%F" stands for the program folder
    };
    // %F becomes the folder as it is and %f the folder in capitals. The third case shows that the
    // search respects letter case: C:\bin;%f does not count as holding the folder, so ;%F is
    // added. The second case stays untouched although the folder sits in the middle.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, ";%F"},
        {"present", QStringLiteral("C:\\bin;%F;D:\\x"), "C:\\bin;%F;D:\\x"},
        {"present in other letter case", QStringLiteral("C:\\bin;%f"), "C:\\bin;%f;%F"},
        {"other folders only", QStringLiteral("%SystemRoot%\\system32"), "%SystemRoot%\\system32;%F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh hive. The calls stay paired: this TearDown() ends the SetUp()
        // done by the framework or by the previous round, and the framework's final TearDown()
        // ends the last one.
        TearDown();
        SetUp();
        if (c.present) {
            QString text = *c.present;
            // QString::replace() respects letter case by default, which keeps the two placeholders
            // apart.
            text.replace(QLatin1String("%F"), folder()).replace(QLatin1String("%f"), folder().toUpper());
            preset(Env, "path", text, true);
        }
        loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
        QString expected = c.expected;
        expected.replace(QLatin1String("%F"), folder()).replace(QLatin1String("%f"), folder().toUpper());
        EXPECT_EQ(hiveValue(Env, "path"), expected);
    }
}

TEST_F(Registration, AMovedProgramFolderIsFollowed)
{
    loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
    // Kept before the override, since the old folder is needed for the expected path.
    const QString before = folder();
    const QString moved = QDir::toNativeSeparators(root() + QStringLiteral("/moved/"));
    QDir().mkpath(moved);
    schemaviewer::programfolder::setOverride(moved);
    loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
    EXPECT_EQ(hiveValue(Env, "ORACLE_HOME"), moved);
    EXPECT_EQ(hiveValue(Env, "TNS_ADMIN"), moved);
    // ORACLE_HOME and TNS_ADMIN are replaced, but path only grows: the old folder stays and the
    // new one is appended, giving ;old;new.
    EXPECT_EQ(hiveValue(Env, "path"), QStringLiteral(";") + before + QStringLiteral(";") + moved);
}

TEST_F(Registration, ASecondSidAddsASecondDataSourceAndTheFirstStays)
{
    loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
    loginAs(QStringLiteral("FIN2"), QStringLiteral("adams"));
    EXPECT_EQ(hiveValue(schemaviewer::clientsetup::dataSourceKey("ORCL"), "UID"), QStringLiteral("scott"));
    EXPECT_EQ(hiveValue(schemaviewer::clientsetup::dataSourceKey("FIN2"), "UID"), QStringLiteral("adams"));
    EXPECT_EQ(hiveValue(schemaviewer::clientsetup::dataSourceKey("FIN2"), "SERVER"), QStringLiteral("FIN2"));
    // The list keeps the order of registration; sorted names would put FIN2 first.
    EXPECT_EQ(hiveValueNames(List), (QStringList{"ORCL", "FIN2"}));
}

TEST_F(Registration, APasswordStoredByHandStaysAndUidFollowsTheLatestLogin)
{
    // Both values exist before the login, yet they fare differently: PWD is filled in only when
    // absent, while SERVER is set back to the SID.
    preset(schemaviewer::clientsetup::dataSourceKey("ORCL"), "PWD", "by-hand");
    preset(schemaviewer::clientsetup::dataSourceKey("ORCL"), "SERVER", "elsewhere");
    loginAs(QStringLiteral("ORCL"), QStringLiteral("scott"));
    loginAs(QStringLiteral("ORCL"), QStringLiteral("adams"));
    EXPECT_EQ(hiveValue(schemaviewer::clientsetup::dataSourceKey("ORCL"), "PWD"), QStringLiteral("by-hand"));
    EXPECT_EQ(hiveValue(schemaviewer::clientsetup::dataSourceKey("ORCL"), "SERVER"), QStringLiteral("ORCL"));
    EXPECT_EQ(hiveValue(schemaviewer::clientsetup::dataSourceKey("ORCL"), "UID"), QStringLiteral("adams"));
}

TEST_F(Registration, ANonTextValueStopsTheStepAndKeepsWhatWasWritten)
{
    // Written as raw text because preset() can only store strings, and the test needs a number
    // where the registration expects text.
    writeBytes(hivePath(),
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\ORCL]\r\n"
               "\"DSN\"=dword:00000001\r\n\r\n");
    // Typed outside the check, so that only regcreat() itself can satisfy the expected exception.
    type("h", "1521", "ORCL", "scott", "pw");
    EXPECT_THROW(login->regcreat(), platform::DataError);
    EXPECT_EQ(hiveValue(Env, "TNS_ADMIN"), folder()); // before the failure
    EXPECT_EQ(hiveValue(schemaviewer::clientsetup::dataSourceKey("ORCL"), "Driver"),
              QStringLiteral("%systemroot%\\\\system32\\\\msorcl32.dll")); // absent values written first
    EXPECT_FALSE(hiveHasKey(List));                                        // after it
}

TEST_F(Registration, WithoutRightsTheStepDoesNothingAndSaysNothing)
{
    blockHive();
    // The user's hive has to be out of reach too, because regcreat() turns to it when the
    // machine's cannot be written.
    platform::Registry::setUserHiveLocation(root() + QStringLiteral("/blocker/hkcu.reg"));
    type("h", "1521", "ORCL", "scott", "pw");
    EXPECT_NO_THROW(login->regcreat());
    EXPECT_FALSE(QFile::exists(hivePath()));
    EXPECT_FALSE(QFile::exists(userHivePath()));
}

// A standard user may not write HKEY_LOCAL_MACHINE (a hive that cannot be written, or the
// refusal Windows gives, injected): the data source, its list entry and the file-data-source
// folder are registered for the user, silently; the machine's keys stay as they were.
TEST_F(Registration, AStandardUserGetsTheDataSourceRegisteredForThemselves)
{
    const QString dsn = schemaviewer::clientsetup::dataSourceKey(QStringLiteral("ORCL"));
    for (const bool refusedByWindows : {false, true}) {
        SCOPED_TRACE(refusedByWindows ? "refused" : "hive blocked");
        if (refusedByWindows) {
            // The first round left the hive blocked; this round needs one that can be read but
            // refuses writes.
            platform::Registry::setHiveLocation(hivePath());
            preset(Env, "NLS_LANG", Gbk); // readable, and left alone
            platform::Registry::setMachineWritesRefused(true);
        } else {
            blockHive();
        }
        // A missing file counts as empty bytes, so the same comparison serves the blocked round,
        // where no file exists, and the refused one.
        const QByteArray machineBefore = QFile::exists(hivePath()) ? readBytes(hivePath()) : QByteArray();
        type("h", "1521", "ORCL", "scott", "pw");
        EXPECT_NO_THROW(login->regcreat());
        EXPECT_TRUE(prompts.asked().empty());
        EXPECT_EQ(QFile::exists(hivePath()) ? readBytes(hivePath()) : QByteArray(), machineBefore);

        EXPECT_EQ(userHiveValue(dsn, "Driver"), QStringLiteral("%systemroot%\\\\system32\\\\msorcl32.dll"));
        EXPECT_EQ(userHiveValue(dsn, "SERVER"), QStringLiteral("ORCL"));
        EXPECT_EQ(userHiveValue(dsn, "UID"), QStringLiteral("scott"));
        EXPECT_EQ(userHiveValue(dsn, "PWD"), QString());
        EXPECT_EQ(userHiveValue(List, "ORCL"), QStringLiteral("Microsoft ODBC for Oracle"));
        EXPECT_EQ(userHiveValue(FileDsn, "DefaultDSNDir"),
                  QStringLiteral("%programefiles%\\\\Common Files\\\\ODBC\\\\Data Sources"));
        // The environment is the machine's: none of it lands in the user's registry.
        EXPECT_EQ(userHiveValue(Env, "TNS_ADMIN"), QStringLiteral("<no key>"));
        EXPECT_TRUE(readBytes(userHivePath()).contains("[HKEY_CURRENT_USER\\SOFTWARE\\ODBC\\ODBC.INI\\ORCL]"));
        // The search respects letter case, so the value name PWD does not match the typed
        // password.
        EXPECT_FALSE(readBytes(userHivePath()).contains("pw"));

        // The next login changes nothing; the user's entry follows the new user name.
        const QByteArray once = readBytes(userHivePath());
        // The fields still hold the same login, so this call has nothing new to register.
        login->regcreat();
        EXPECT_EQ(readBytes(userHivePath()), once);
        type("h", "1521", "ORCL", "adams", "pw");
        login->regcreat();
        EXPECT_EQ(userHiveValue(dsn, "UID"), QStringLiteral("adams"));

        // The next round must start without a user hive, or its values could be left over from
        // this one.
        QFile::remove(userHivePath());
        platform::Registry::setMachineWritesRefused(false);
    }
}

TEST_F(Registration, ThisProcessGetsTheClientEnvironmentForItsFirstConnection)
{
    // An inherited NLS_LANG would take precedence over the hive's value and hide what is tested
    // here.
    qunsetenv("NLS_LANG");
    preset(Env, "NLS_LANG", "AMERICAN_AMERICA.AL32UTF8");
    platform::HiveFileRegistry reg(hivePath());
    schemaviewer::clientsetup::applyToProcess(reg, folder());
    // The hive was seeded with NLS_LANG only, so TNS_ADMIN has to come from the folder passed in.
    EXPECT_EQ(qEnvironmentVariable("TNS_ADMIN"), folder());
    EXPECT_EQ(qEnvironmentVariable("NLS_LANG"), QStringLiteral("AMERICAN_AMERICA.AL32UTF8"));
    // A value the process already has is kept, even though the hive holds another.
    qputenv("NLS_LANG", "KEEP_THIS");
    schemaviewer::clientsetup::applyToProcess(reg, folder());
    EXPECT_EQ(qEnvironmentVariable("NLS_LANG"), QStringLiteral("KEEP_THIS"));
    // The environment belongs to the whole test process, so the value is removed before other
    // tests run.
    qunsetenv("NLS_LANG");
}
