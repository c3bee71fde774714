#include "registry/HiveFile.h"
#include "registry/Registry.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class HiveFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString hive() const { return dir.filePath(QStringLiteral("hklm.reg")); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(HiveFileTest, WritesTheRegeditExportFormat)
{
    HiveFileRegistry reg(hive());
    auto key = reg.openKey(QStringLiteral("\\SOFTWARE\\ODBC\\ODBC.INI\\ORCL"), Registry::Access::ReadWrite, true);
    ASSERT_TRUE(key);
    key->writeString(QStringLiteral("Driver"), QStringLiteral("%systemroot%\\\\system32\\\\msorcl32.dll"));
    key->writeString(QStringLiteral("UID"), QStringLiteral("say \"hi\" 用户"));
    auto env = reg.openKey(QStringLiteral("SYSTEM\\Env"), Registry::Access::ReadWrite, true);
    ASSERT_TRUE(env);
    env->writeExpandString(QStringLiteral("path"), QStringLiteral(";/opt/app/"));

    const QByteArray expected
        = "Windows Registry Editor Version 5.00\r\n\r\n"
          "[HKEY_LOCAL_MACHINE]\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC]\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI]\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\ORCL]\r\n"
          "\"Driver\"=\"%systemroot%\\\\\\\\system32\\\\\\\\msorcl32.dll\"\r\n"
          "\"UID\"=\"say \\\"hi\\\" \xe7\x94\xa8\xe6\x88\xb7\"\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM]\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\Env]\r\n"
          "\"path\"=hex(2):3b,00,2f,00,6f,00,70,00,74,00,2f,00,61,00,70,00,70,00,2f,00,00,00\r\n\r\n";
    EXPECT_EQ(readBytes(hive()), expected);

    // Read back by a fresh registry: same texts, same types.
    HiveFileRegistry again(hive());
    auto back = again.openKey(QStringLiteral("software\\odbc\\odbc.ini\\orcl"), Registry::Access::Read, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->readString(QStringLiteral("driver")), QStringLiteral("%systemroot%\\\\system32\\\\msorcl32.dll"));
    EXPECT_EQ(back->readString(QStringLiteral("UID")), QStringLiteral("say \"hi\" 用户"));
    EXPECT_EQ(again.openKey(QStringLiteral("SYSTEM\\Env"), Registry::Access::Read, false)
                  ->readString(QStringLiteral("PATH")),
              QStringLiteral(";/opt/app/"));
    // Writing nothing new leaves the bytes alone.
    HiveFileRegistry third(hive());
    third.openKey(QStringLiteral("\\SOFTWARE\\ODBC\\ODBC.INI\\ORCL"), Registry::Access::ReadWrite, true);
    EXPECT_EQ(readBytes(hive()), expected);
}

TEST_F(HiveFileTest, LongExpandableValuesWrapAndReadBack)
{
    const QString longPath
        = QStringLiteral("%SystemRoot%\\system32;%SystemRoot%;C:\\Program Files\\Oracle\\bin;/home/用户/app/");
    {
        HiveFileRegistry reg(hive());
        reg.openKey(QStringLiteral("E"), Registry::Access::ReadWrite, true)
            ->writeExpandString(QStringLiteral("Path"), longPath);
    }
    const QList<QByteArray> lines = readBytes(hive()).split('\n');
    for (const QByteArray& line : lines)
        EXPECT_LE(line.size(), 81); // 80 columns and the CR
    HiveFileRegistry reg(hive());
    EXPECT_EQ(reg.openKey(QStringLiteral("E"), Registry::Access::Read, false)->readString(QStringLiteral("Path")),
              longPath);
}

TEST_F(HiveFileTest, ReadsRegeditFilesInUtf16WithOtherTypesKept)
{
    const QString text
        = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                         "; a comment\r\n"
                         "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment]\r\n"
                         "\"NLS_LANG\"=\"AMERICAN_AMERICA.AL32UTF8\"\r\n"
                         "\"Count\"=dword:00000010\r\n"
                         "@=\"default\"\r\n"
                         "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,\\\r\n"
                         "  25,00,00,00\r\n\r\n"
                         "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\r\n"
                         "\"x\"=\"y\"\r\n");
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : text) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    writeBytes(hive(), utf16);

    HiveFileRegistry reg(hive());
    auto env = reg.openKey(QStringLiteral("\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment"),
                           Registry::Access::ReadWrite, false);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->readString(QStringLiteral("NLS_LANG")), QStringLiteral("AMERICAN_AMERICA.AL32UTF8"));
    EXPECT_EQ(env->readString(QStringLiteral("Path")), QStringLiteral("%SystemRoot%"));
    EXPECT_EQ(env->readString(QString()), QStringLiteral("default"));
    EXPECT_TRUE(env->valueExists(QStringLiteral("count")));
    EXPECT_THROW(env->readString(QStringLiteral("Count")), RegistryError);
    EXPECT_EQ(env->readString(QStringLiteral("absent")), QString());
    EXPECT_FALSE(reg.openKey(QStringLiteral("SOFTWARE\\Gone"), Registry::Access::Read, false));

    // Writing one value keeps the others, the non-text one as it was.
    env->writeString(QStringLiteral("ORACLE_HOME"), QStringLiteral("/opt/app/"));
    const QString written = QString::fromUtf8(readBytes(hive()));
    EXPECT_TRUE(written.contains(QStringLiteral("\"Count\"=dword:00000010\r\n")));
    EXPECT_TRUE(written.contains(QStringLiteral("@=\"default\"\r\n")));
    EXPECT_TRUE(written.contains(QStringLiteral("\"ORACLE_HOME\"=\"/opt/app/\"\r\n")));
}

TEST_F(HiveFileTest, TextWithLineBreaksIsStoredSoItCannotStartANewEntry)
{
    {
        HiveFileRegistry reg(hive());
        reg.openKey(QStringLiteral("K"), Registry::Access::ReadWrite, true)
            ->writeString(QStringLiteral("v"), QStringLiteral("a\r\n[HKEY_LOCAL_MACHINE\\Evil]\r\n\"x\"=\"y\""));
    }
    HiveFileRegistry reg(hive());
    EXPECT_FALSE(reg.openKey(QStringLiteral("Evil"), Registry::Access::Read, false));
    EXPECT_EQ(reg.openKey(QStringLiteral("K"), Registry::Access::Read, false)->readString(QStringLiteral("v")),
              QStringLiteral("a\r\n[HKEY_LOCAL_MACHINE\\Evil]\r\n\"x\"=\"y\""));
}

TEST_F(HiveFileTest, MissingKeysOpenOnlyWhenCreated)
{
    HiveFileRegistry reg(hive());
    EXPECT_FALSE(reg.openKey(QStringLiteral("A\\B"), Registry::Access::Read, false));
    EXPECT_FALSE(reg.openKey(QStringLiteral("A\\B"), Registry::Access::ReadWrite, false));
    EXPECT_FALSE(QFile::exists(hive()));
    auto key = reg.openKey(QStringLiteral("\\A\\\\B\\"), Registry::Access::ReadWrite, true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->path(), QStringLiteral("A\\B"));
    EXPECT_TRUE(reg.openKey(QStringLiteral("a"), Registry::Access::Read, false));
    auto readOnly = reg.openKey(QStringLiteral("A\\B"), Registry::Access::Read, false);
    EXPECT_THROW(readOnly->writeString(QStringLiteral("x"), QStringLiteral("y")), RegistryError);
}

TEST_F(HiveFileTest, AHiveThatCannotBeWrittenOpensNoKeyForWriting)
{
    // A hive below a plain file can never be created.
    writeBytes(dir.filePath(QStringLiteral("blocker")), "not a folder");
    HiveFileRegistry blocked(dir.filePath(QStringLiteral("blocker/hklm.reg")));
    EXPECT_FALSE(blocked.openKey(QStringLiteral("A"), Registry::Access::ReadWrite, true));

    // An existing hive without write permission can still be read.
    {
        HiveFileRegistry reg(hive());
        reg.openKey(QStringLiteral("A"), Registry::Access::ReadWrite, true)
            ->writeString(QStringLiteral("v"), QStringLiteral("1"));
    }
    // Readable by everyone, writable by nobody but its owner; checked as another user
    // when the tests run as root, whom permissions do not bind.
    QFile::setPermissions(hive(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(dir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                              | QFile::ReadGroup | QFile::ExeGroup);
    auto check = [this]() -> int {
        HiveFileRegistry reg(hive());
        if (reg.openKey(QStringLiteral("A"), Registry::Access::ReadWrite, true))
            return 1;
        auto key = reg.openKey(QStringLiteral("A"), Registry::Access::Read, false);
        if (!key || key->readString(QStringLiteral("v")) != QStringLiteral("1"))
            return 2;
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        ::_exit(check());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened for writing, 2: not readable, 3: could not change user";
}

TEST_F(HiveFileTest, ADamagedHiveIsReportedWithFileAndLine)
{
    const std::vector<QByteArray> damaged = {
        "REGEDIT5\r\n[HKEY_LOCAL_MACHINE\\A]\r\n",
        "Windows Registry Editor Version 5.00\r\n\r\n\"v\"=\"outside\"\r\n",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"open\r\n",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex(2):zz,00\r\n",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A\r\n",
    };
    for (const QByteArray& bytes : damaged) {
        writeBytes(hive(), bytes);
        try {
            HiveFileRegistry reg(hive());
            ADD_FAILURE() << "accepted: " << bytes.toStdString();
        } catch (const RegistryError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("hklm.reg"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("line"))) << e.message().toStdString();
        }
    }
    // The damaged file is left as it was.
    EXPECT_EQ(readBytes(hive()), damaged.back());
}

TEST(RegistryLocation, TheProgramNamesTheHiveFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hive = dir.filePath(QStringLiteral("named.reg"));
    Registry::setHiveLocation(hive);
    EXPECT_EQ(Registry::hiveLocation(), hive);
    {
        auto key = Registry::localMachine()->openKey(QStringLiteral("SOFTWARE\\X"), Registry::Access::ReadWrite, true);
        ASSERT_TRUE(key);
        key->writeString(QStringLiteral("V"), QStringLiteral("1"));
    }
    EXPECT_TRUE(readBytes(hive).contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]"));

    // The platform has no place of its own: with none named, no hive is opened off Windows.
    Registry::setHiveLocation(QString());
    EXPECT_TRUE(Registry::hiveLocation().isEmpty());
#ifndef _WIN32
    EXPECT_THROW(Registry::localMachine(), RegistryError);
#endif
}

// HKEY_CURRENT_USER has a hive of its own, whose keys carry that root; with none named off
// Windows, the user simply has no keys.
TEST(HiveLocation, TheUsersHiveIsAFileOfItsOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString machine = dir.filePath(QStringLiteral("hklm.reg"));
    const QString user = dir.filePath(QStringLiteral("hkcu.reg"));
    Registry::setHiveLocation(machine);
    Registry::setUserHiveLocation(user);
    EXPECT_EQ(Registry::userHiveLocation(), user);
    Registry::currentUser()
        ->openKey(QStringLiteral("\\SOFTWARE\\ODBC\\ODBC.INI\\ORCL"), Registry::Access::ReadWrite, true)
        ->writeString(QStringLiteral("SERVER"), QStringLiteral("ORCL"));
    EXPECT_TRUE(readBytes(user).contains("[HKEY_CURRENT_USER\\SOFTWARE\\ODBC\\ODBC.INI\\ORCL]"));
    EXPECT_FALSE(readBytes(user).contains("HKEY_LOCAL_MACHINE"));
    EXPECT_FALSE(QFile::exists(machine));
    EXPECT_FALSE(Registry::localMachine()->openKey(QStringLiteral("SOFTWARE\\ODBC\\ODBC.INI\\ORCL"),
                                                   Registry::Access::Read, false));

    Registry::setUserHiveLocation(QString());
#ifndef _WIN32
    auto none = Registry::currentUser();
    EXPECT_FALSE(none->openKey(QStringLiteral("SOFTWARE"), Registry::Access::ReadWrite, true));
    EXPECT_FALSE(none->openKey(QStringLiteral("SOFTWARE"), Registry::Access::Read, false));
#endif
    Registry::setHiveLocation(QString());
}

// Refused, the machine's registry reads as before and opens nothing for writing, as Windows
// answers a standard user; the user's registry is untouched by the refusal.
TEST(HiveLocation, ARefusedMachineRegistryReadsButOpensNothingForWriting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString machine = dir.filePath(QStringLiteral("hklm.reg"));
    Registry::setHiveLocation(machine);
    Registry::setUserHiveLocation(dir.filePath(QStringLiteral("hkcu.reg")));
    Registry::localMachine()
        ->openKey(QStringLiteral("SOFTWARE\\A"), Registry::Access::ReadWrite, true)
        ->writeString(QStringLiteral("V"), QStringLiteral("1"));
    const QByteArray before = readBytes(machine);

    Registry::setMachineWritesRefused(true);
    EXPECT_TRUE(Registry::machineWritesRefused());
    auto refused = Registry::localMachine();
    EXPECT_FALSE(refused->openKey(QStringLiteral("SOFTWARE\\A"), Registry::Access::ReadWrite, false));
    EXPECT_FALSE(refused->openKey(QStringLiteral("SOFTWARE\\B"), Registry::Access::ReadWrite, true));
    EXPECT_FALSE(refused->openKey(QStringLiteral("SOFTWARE\\B"), Registry::Access::Read, true));
    auto readable = refused->openKey(QStringLiteral("SOFTWARE\\A"), Registry::Access::Read, false);
    ASSERT_TRUE(readable);
    EXPECT_EQ(readable->readString(QStringLiteral("V")), QStringLiteral("1"));
    EXPECT_THROW(readable->writeString(QStringLiteral("V"), QStringLiteral("2")), RegistryError);
    EXPECT_TRUE(Registry::currentUser()->openKey(QStringLiteral("SOFTWARE\\A"), Registry::Access::ReadWrite, true));
    EXPECT_EQ(readBytes(machine), before);

    Registry::setMachineWritesRefused(false);
    EXPECT_TRUE(Registry::localMachine()->openKey(QStringLiteral("SOFTWARE\\B"), Registry::Access::ReadWrite, true));
    Registry::setHiveLocation(QString());
    Registry::setUserHiveLocation(QString());
}
