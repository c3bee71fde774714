// The registry layer on Windows: HKEY_LOCAL_MACHINE itself through the Win32 API (under wine,
// wine's own registry), checked from outside with the raw API. Each test works below a key of
// its own and removes it.
#include "ClientSetup.h"
#include "data/DataError.h"
#include "odbc/DataSources.h"
#include "registry/Registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <QFile>

using platform::Registry;

namespace {

// The view the programs write: the 32-bit one, where a 32-bit ODBC driver looks.
constexpr REGSAM View = KEY_WOW64_32KEY;

std::wstring wide(const QString& s) { return s.toStdWString(); }

struct RawValue {
    bool present = false;
    DWORD type = 0;
    QString text;
};

RawValue rawValue(const QString& key, const QString& name, HKEY root = HKEY_LOCAL_MACHINE)
{
    RawValue v;
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, wide(key).c_str(), 0, KEY_READ | View, &h) != ERROR_SUCCESS)
        return v;
    wchar_t data[4096] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(h, wide(name).c_str(), nullptr, &v.type, reinterpret_cast<BYTE*>(data), &size)
        == ERROR_SUCCESS) {
        v.present = true;
        v.text = QString::fromWCharArray(data);
    }
    RegCloseKey(h);
    return v;
}

class WindowsRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("SCHEMAVIEWER_REGISTRY_HIVE");
        Registry::setHiveLocation(QString());
        m_root = QStringLiteral("SOFTWARE\\FinancetoolsTest%1").arg(QCoreApplication::applicationPid());
        removeTree(m_root);
    }
    void TearDown() override { removeTree(m_root); }

    static void removeTree(const QString& key)
    {
        HKEY parent = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | View, &parent) == ERROR_SUCCESS) {
            RegDeleteTreeW(parent, wide(key.mid(int(qstrlen("SOFTWARE\\")))).c_str());
            RegCloseKey(parent);
        }
    }

    QString m_root;
};

} // namespace

TEST_F(WindowsRegistry, TheMachineRegistryIsTheRealOneUnlessAHiveFileIsNamed)
{
    auto reg = Registry::localMachine();
    auto key = reg->openKey(m_root + QStringLiteral("\\A"), Registry::Access::ReadWrite, true);
    ASSERT_TRUE(key);
    key->writeString(QStringLiteral("Where"), QStringLiteral("machine"));
    EXPECT_EQ(rawValue(m_root + QStringLiteral("\\A"), QStringLiteral("Where")).text, QStringLiteral("machine"));

    // A hive file named on purpose wins, and the machine's registry is left alone.
    const QString hive = QCoreApplication::applicationDirPath() + QStringLiteral("/windows-registry-test.reg");
    QFile::remove(hive);
    Registry::setHiveLocation(hive);
    auto file = Registry::localMachine();
    file->openKey(m_root + QStringLiteral("\\A"), Registry::Access::ReadWrite, true)
        ->writeString(QStringLiteral("Where"), QStringLiteral("file"));
    Registry::setHiveLocation(QString());
    EXPECT_EQ(rawValue(m_root + QStringLiteral("\\A"), QStringLiteral("Where")).text, QStringLiteral("machine"));
    EXPECT_TRUE(QFile::exists(hive));
    QFile::remove(hive);
}

TEST_F(WindowsRegistry, TextAndExpandableTextAreWrittenWithTheirTypesAndReadBackUnexpanded)
{
    auto reg = Registry::localMachine();
    auto key = reg->openKey(QStringLiteral("\\") + m_root + QStringLiteral("\\\\ODBC\\ODBC.INI\\数据源"),
                            Registry::Access::ReadWrite, true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->path(), m_root + QStringLiteral("\\ODBC\\ODBC.INI\\数据源"));
    key->writeString(QStringLiteral("Driver"), QStringLiteral("%systemroot%\\\\system32\\\\msorcl32.dll"));
    key->writeExpandString(QStringLiteral("path"), QStringLiteral(";%SystemRoot%;C:\\程序\\"));
    key->writeString(QStringLiteral("PWD"), QString());

    const QString path = m_root + QStringLiteral("\\ODBC\\ODBC.INI\\数据源");
    RawValue driver = rawValue(path, QStringLiteral("Driver"));
    EXPECT_EQ(driver.type, DWORD(REG_SZ));
    EXPECT_EQ(driver.text, QStringLiteral("%systemroot%\\\\system32\\\\msorcl32.dll"));
    RawValue expand = rawValue(path, QStringLiteral("path"));
    EXPECT_EQ(expand.type, DWORD(REG_EXPAND_SZ));
    EXPECT_EQ(expand.text, QStringLiteral(";%SystemRoot%;C:\\程序\\"));

    // Names are found without regard to case; the text is kept as written.
    auto again = reg->openKey(path.toLower(), Registry::Access::Read, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->readString(QStringLiteral("PATH")), QStringLiteral(";%SystemRoot%;C:\\程序\\"));
    EXPECT_TRUE(again->valueExists(QStringLiteral("pwd")));
    EXPECT_EQ(again->readString(QStringLiteral("PWD")), QString());
    EXPECT_FALSE(again->valueExists(QStringLiteral("UID")));
    EXPECT_EQ(again->readString(QStringLiteral("UID")), QString());
    QStringList names = again->valueNames();
    names.sort(Qt::CaseInsensitive);
    EXPECT_EQ(names, (QStringList{"Driver", "path", "PWD"}));
}

TEST_F(WindowsRegistry, MissingKeysOpenOnlyWhenCreatedAndReadOnlyKeysRefuseWrites)
{
    auto reg = Registry::localMachine();
    EXPECT_FALSE(reg->openKey(m_root + QStringLiteral("\\Missing"), Registry::Access::Read, false));
    EXPECT_FALSE(reg->openKey(m_root + QStringLiteral("\\Missing"), Registry::Access::ReadWrite, false));
    EXPECT_FALSE(reg->openKey(m_root + QStringLiteral("\\Missing"), Registry::Access::Read, true));
    ASSERT_TRUE(reg->openKey(m_root + QStringLiteral("\\Missing"), Registry::Access::ReadWrite, true));
    auto readOnly = reg->openKey(m_root + QStringLiteral("\\Missing"), Registry::Access::Read, false);
    ASSERT_TRUE(readOnly);
    EXPECT_THROW(readOnly->writeString(QStringLiteral("v"), QStringLiteral("x")), platform::RegistryError);
    EXPECT_FALSE(rawValue(m_root + QStringLiteral("\\Missing"), QStringLiteral("v")).present);
}

TEST_F(WindowsRegistry, AValueOfAnotherTypeIsAnErrorWhenReadAsText)
{
    auto reg = Registry::localMachine();
    ASSERT_TRUE(reg->openKey(m_root, Registry::Access::ReadWrite, true));
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(m_root).c_str(), 0, KEY_ALL_ACCESS | View, &h), ERROR_SUCCESS);
    const DWORD number = 7;
    RegSetValueExW(h, L"BufferSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(h);
    auto key = reg->openKey(m_root, Registry::Access::Read, false);
    EXPECT_TRUE(key->valueExists(QStringLiteral("BufferSize")));
    EXPECT_THROW(key->readString(QStringLiteral("BufferSize")), platform::RegistryError);
}

// The login's registration against the machine registry, read back by the data-source
// resolution the connection uses.
TEST_F(WindowsRegistry, TheLoginRegistrationLandsInTheMachineRegistryAndResolvesBack)
{
    const QString sid = QStringLiteral("FTTEST%1").arg(QCoreApplication::applicationPid());
    const QString folder = QStringLiteral("C:\\财务\\schemaviewer\\");
    const QString dsnKey = QStringLiteral("SOFTWARE\\ODBC\\ODBC.INI\\") + sid;
    auto reg = Registry::localMachine();
    schemaviewer::clientsetup::registerClient(*reg, folder, sid, QStringLiteral("system"));

    EXPECT_EQ(rawValue(dsnKey, QStringLiteral("DSN")).text, sid);
    EXPECT_EQ(rawValue(dsnKey, QStringLiteral("SERVER")).text, sid);
    EXPECT_EQ(rawValue(dsnKey, QStringLiteral("UID")).text, QStringLiteral("system"));
    EXPECT_EQ(rawValue(dsnKey, QStringLiteral("Driver")).text,
              QStringLiteral("%systemroot%\\\\system32\\\\msorcl32.dll"));
    EXPECT_EQ(rawValue(QStringLiteral("SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources"), sid).text,
              QStringLiteral("Microsoft ODBC for Oracle"));
    const QString env = QStringLiteral("SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment");
    EXPECT_EQ(rawValue(env, QStringLiteral("TNS_ADMIN")).text, folder);
    const RawValue path = rawValue(env, QStringLiteral("path"));
    EXPECT_EQ(path.type, DWORD(REG_EXPAND_SZ));
    EXPECT_TRUE(path.text.endsWith(QStringLiteral(";") + folder));

    platform::OdbcDriverSetting setting;
    setting.driver = QStringLiteral("Oracle in OraClient");
    setting.options = QStringLiteral("DBQ=%SERVER%;");
    platform::OdbcAttributes given;
    given.set(QStringLiteral("DSN"), sid);
    given.set(QStringLiteral("PWD"), QStringLiteral("typed"));
    const platform::OdbcAttributes resolved = platform::resolveDataSource(
        given, [](const QString&) { return false; }, *reg, [setting] { return setting; });
    EXPECT_EQ(resolved.value(QStringLiteral("DRIVER")), QStringLiteral("Oracle in OraClient"));
    EXPECT_EQ(resolved.value(QStringLiteral("DBQ")), sid);
    EXPECT_EQ(resolved.value(QStringLiteral("UID")), QStringLiteral("system"));
    EXPECT_EQ(resolved.value(QStringLiteral("PWD")), QStringLiteral("typed"));

    HKEY odbc = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ODBC\\ODBC.INI", 0, KEY_ALL_ACCESS | View, &odbc)
        == ERROR_SUCCESS) {
        RegDeleteTreeW(odbc, wide(sid).c_str());
        HKEY list = nullptr;
        if (RegOpenKeyExW(odbc, L"ODBC Data Sources", 0, KEY_ALL_ACCESS | View, &list) == ERROR_SUCCESS) {
            RegDeleteValueW(list, wide(sid).c_str());
            RegCloseKey(list);
        }
        RegCloseKey(odbc);
    }
}

namespace {

void removeDataSource(HKEY root, const QString& sid)
{
    HKEY odbc = nullptr;
    if (RegOpenKeyExW(root, L"SOFTWARE\\ODBC\\ODBC.INI", 0, KEY_ALL_ACCESS | View, &odbc) != ERROR_SUCCESS)
        return;
    RegDeleteTreeW(odbc, wide(sid).c_str());
    HKEY list = nullptr;
    if (RegOpenKeyExW(odbc, L"ODBC Data Sources", 0, KEY_ALL_ACCESS | View, &list) == ERROR_SUCCESS) {
        RegDeleteValueW(list, wide(sid).c_str());
        RegCloseKey(list);
    }
    RegCloseKey(odbc);
}

} // namespace

// A standard user: HKEY_LOCAL_MACHINE refused (injected: wine grants every right), the login's
// registration lands in the user's own ODBC.INI below HKEY_CURRENT_USER, which the connection's
// data-source resolution reads back.
TEST_F(WindowsRegistry, RefusedTheMachineTheDataSourceIsRegisteredForTheUser)
{
    qunsetenv("SCHEMAVIEWER_USER_REGISTRY_HIVE");
    Registry::setUserHiveLocation(QString());
    const QString sid = QStringLiteral("FTUSER%1").arg(QCoreApplication::applicationPid());
    const QString dsnKey = QStringLiteral("SOFTWARE\\ODBC\\ODBC.INI\\") + sid;
    removeDataSource(HKEY_CURRENT_USER, sid);

    Registry::setMachineWritesRefused(true);
    auto machine = Registry::localMachine();
    EXPECT_FALSE(machine->openKey(m_root, Registry::Access::ReadWrite, true));
    auto user = Registry::currentUser();
    schemaviewer::clientsetup::registerClient(*machine, QStringLiteral("C:\\财务\\schemaviewer\\"), sid,
                                              QStringLiteral("clerk"), user.get());
    Registry::setMachineWritesRefused(false);

    EXPECT_FALSE(rawValue(dsnKey, QStringLiteral("DSN")).present);
    EXPECT_EQ(rawValue(dsnKey, QStringLiteral("SERVER"), HKEY_CURRENT_USER).text, sid);
    EXPECT_EQ(rawValue(dsnKey, QStringLiteral("UID"), HKEY_CURRENT_USER).text, QStringLiteral("clerk"));
    EXPECT_EQ(rawValue(dsnKey, QStringLiteral("Driver"), HKEY_CURRENT_USER).type, DWORD(REG_SZ));
    EXPECT_EQ(rawValue(QStringLiteral("SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources"), sid, HKEY_CURRENT_USER).text,
              QStringLiteral("Microsoft ODBC for Oracle"));

    platform::OdbcDriverSetting setting;
    setting.driver = QStringLiteral("Oracle in OraClient");
    setting.options = QStringLiteral("DBQ=%SERVER%;");
    platform::OdbcAttributes given;
    given.set(QStringLiteral("DSN"), sid);
    const platform::OdbcAttributes resolved = platform::resolveDataSource(
        given, [](const QString&) { return false; }, *user, [setting] { return setting; });
    EXPECT_EQ(resolved.value(QStringLiteral("DBQ")), sid);
    EXPECT_EQ(resolved.value(QStringLiteral("UID")), QStringLiteral("clerk"));

    removeDataSource(HKEY_CURRENT_USER, sid);
}
