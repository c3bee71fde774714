// What the window says when the store, a workbook or a file fails it: Chinese words that name
// the file and say what to do, the system's own text below them, and a file problem of the
// rewrite told as one (never as a failed replacement).
#include "helper_window.h"

#include "ConnectionStrings.h"
#include "Settings.h"
#include "TestPaths.h"
#include "UserWords.h"
#include "Wait.h"

#include "store/StoreBackend.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSettings>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

using namespace urtest;
using testsupport::isWordedForUser;

namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

void createStoreWithPassword(const QString& path, const QString& password)
{
    platform::createStore(platform::ConnectionString(unitrecoder::storeCreateString(path, password)));
}

} // namespace

class FailureTexts : public WindowTest {
protected:
    void TearDown() override
    {
        window.reset();
        qunsetenv(unitrecoder::StorePasswordEnvironment);
        WindowTest::TearDown();
    }
    // The user's settings, as the program reads them (the test's own folder: see WindowTest).
    static std::unique_ptr<QSettings> settings()
    {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           unitrecoder::SettingsOrganisation, unitrecoder::SettingsApplication);
    }
    QString settingsFile() const { return shown(settings()->fileName()); }
    void trigger(const char* action, const QString& file)
    {
        prompts->answerFile(file);
        child<QAction>(*window, action)->trigger();
    }
    std::unique_ptr<TForm1> window;
};

TEST_F(FailureTexts, AStoreThatDoesNotOpenIsNamedWithWhatToDo)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<QStringList()> named; // beside the store's own path
        QStringList neverShown;
    };
    // What the user reads about a file that is no store, whatever its size.
    const QHash<QString, QString> says = {
        {QStringLiteral("not a store"), QString::fromUtf8("不是本程序的数据库")},
        {QStringLiteral("not a store: one byte"), QString::fromUtf8("它不是本程序的数据库")},
        {QStringLiteral("not a store: less than a page"), QString::fromUtf8("它不是本程序的数据库")},
        {QStringLiteral("not a store: a page and more of another kind"), QString::fromUtf8("不是本程序的数据库")},
        {QStringLiteral("an empty file"), QString::fromUtf8("这是一个空文件，不是本程序的数据库")},
    };
    const std::vector<Case> cases = {
        {"made with another password; the password is the setting in the settings file",
         [&] { createStoreWithPassword(storePath(), QStringLiteral("another-pw")); },
         [&] {
             return QStringList{QStringLiteral("StorePassword"), settingsFile()};
         },
         {QStringLiteral("another-pw"), QStringLiteral("8056")}},
        {"made with another password; the password comes from the environment",
         [&] {
             createStoreWithPassword(storePath(), QStringLiteral("8056"));
             qputenv(unitrecoder::StorePasswordEnvironment, "from-env-pw");
         },
         [&] {
             return QStringList{QStringLiteral("StorePassword"), unitrecoder::StorePasswordEnvironment};
         },
         {QStringLiteral("from-env-pw"), QStringLiteral("8056")}},
        {"made with another password; the password is set in the settings file",
         [&] {
             createStoreWithPassword(storePath(), QStringLiteral("8056"));
             settings()->setValue(unitrecoder::StorePasswordKey, QStringLiteral("in-file-pw"));
         },
         [&] {
             return QStringList{QStringLiteral("StorePassword"), settingsFile()};
         },
         {QStringLiteral("in-file-pw"), QStringLiteral("8056")}},
        {"not a store",
         [&] { writeFile(storePath(), QByteArray("这不是数据库。\n").repeated(200)); },
         [] { return QStringList(); },
         {}},
        {"not a store: one byte", [&] { writeFile(storePath(), QByteArray("x")); }, [] { return QStringList(); }, {}},
        {"not a store: less than a page",
         [&] { writeFile(storePath(), QByteArray(1000, 'z')); },
         [] { return QStringList(); },
         {}},
        {"not a store: a page and more of another kind",
         [&] { writeFile(storePath(), QByteArray(5000, '\x01')); },
         [] { return QStringList(); },
         {}},
        {"an empty file", [&] { writeFile(storePath(), QByteArray()); }, [] { return QStringList(); }, {}},
        {"damaged: cut short",
         [&] {
             createStoreWithPassword(storePath(), QStringLiteral("8056"));
             QFile file(storePath());
             ASSERT_TRUE(file.resize(file.size() - 300));
         },
         [] { return QStringList(); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(storePath());
        qunsetenv(unitrecoder::StorePasswordEnvironment);
        settings()->remove(unitrecoder::StorePasswordKey);
        prompts->clear();
        c.prepare();
        const QByteArray before = readFile(storePath());

        window = openWindow();
        ASSERT_EQ(prompts->errors().size(), 1);
        const QString error = prompts->errors().first();
        EXPECT_TRUE(isWordedForUser(error, QStringList{shown(storePath())} + c.named()));
        for (const QString& secret : c.neverShown)
            EXPECT_FALSE(error.contains(secret)) << error.toStdString();
        if (says.contains(QString::fromUtf8(c.name))) {
            EXPECT_TRUE(error.contains(says.value(QString::fromUtf8(c.name)))) << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromUtf8("文件没有被改动"))) << error.toStdString();
            if (QString::fromUtf8(c.name) != QStringLiteral("an empty file")) {
                EXPECT_FALSE(error.contains(QString::fromUtf8("空文件"))) << error.toStdString();
            }
        }
        EXPECT_EQ(readFile(storePath()), before);

        // What the list commands meet afterwards is said in Chinese too.
        prompts->clear();
        prompts->answerYes();
        child<QAction>(*window, "D2")->trigger();
        ASSERT_EQ(prompts->errors().size(), 1);
        EXPECT_TRUE(isWordedForUser(prompts->errors().first(), {}));
        window.reset();
    }
}

TEST_F(FailureTexts, AWorkbookThatCannotBeOpenedIsNamed)
{
    const QString good = makeWorkbook(path("good.xls"), QString::fromUtf8("姓名,单位编码\n张三,101009\n"));
    struct Case {
        const char* name;
        QString file;
        bool asksPassword = false; // protected: the password is asked for, naming the file
    };
    const QString goodXlsx = makeWorkbook(path("good.xlsx"), QString::fromUtf8("姓名,单位编码\n张三,101009\n"));
    for (const auto& [from, to] : {std::pair{good, path("cut.xls")}, std::pair{goodXlsx, path("cut.xlsx")}}) {
        QByteArray cut = readFile(from);
        cut.truncate(cut.size() / 2);
        writeFile(to, cut);
    }
    // The start of a zip package and nothing more.
    writeFile(path("zipstart.xlsx"), QByteArray("PK\x03\x04") + QByteArray(60, '\0'));
    writeFile(path("text.xls"), QByteArray("姓名,单位编码\n张三,101009\n"));
    QTemporaryDir fixtures;
    const std::vector<Case> cases = {
        {"missing", path("gone.xls")},
        {"not a workbook", path("text.xls")},
        {"damaged: cut short", path("cut.xls")},
        {"encrypted with a password of its own",
         testsupport::copyFixture(QStringLiteral("xls/parseexcel__t__excel_files__encrypted.xls"), fixtures), true},
        {".xlsx: damaged, cut short", path("cut.xlsx")},
        {".xlsx: the start of a zip package", path("zipstart.xlsx")},
        {".xlsx: encrypted with a password",
         testsupport::copyFixture(QStringLiteral("xlsx/calamine__pass_protected.xlsx"), fixtures), true},
    };
    window = openWindow();
    for (const char* action : {"N1", "ExcelL1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(action) + ": " + c.name);
            prompts->clear();
            trigger(action, c.file);
            if (c.asksPassword) {
                // No password given (the question cancelled): nothing opens and nothing is blamed.
                EXPECT_TRUE(prompts->errors().isEmpty());
                ASSERT_FALSE(prompts->asked().empty());
                EXPECT_EQ(prompts->asked().back().kind, QStringLiteral("password"));
                EXPECT_TRUE(prompts->asked().back().text.contains(shown(c.file)));
                continue;
            }
            ASSERT_EQ(prompts->errors().size(), 1);
            EXPECT_TRUE(isWordedForUser(prompts->errors().first(), {shown(c.file)}));
        }
    }
}

TEST_F(FailureTexts, ARefusedRewriteBlamesTheFileNotAReplacement)
{
    seedStore({}, {{"101009", "", "101001", ""}});
    const QString salary = makeWorkbook(path("工资数据.xls"), QString::fromUtf8("姓名,单位编码\n张三,101009\n"));
    const QString salaryXlsx = makeWorkbook(path("工资数据.xlsx"), QString::fromUtf8("姓名,单位编码\n张三,101009\n"));
    QTemporaryDir fixtures;
    int lock = -1;
    struct Case {
        const char* name;
        QString file;
        std::function<void()> prepare, undo;
        QString says;
    };
    const std::vector<Case> cases = {
        {"read-only", salary, [&] { QFile::setPermissions(salary, QFile::ReadOwner | QFile::ReadGroup); },
         [&] { QFile::setPermissions(salary, QFile::ReadOwner | QFile::WriteOwner); }, QStringLiteral("只读")},
        {"locked by another program", salary,
         [&] {
             lock = ::open(QFile::encodeName(salary).constData(), O_RDONLY);
             ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
         },
         [&] { ::close(lock); }, QStringLiteral("其他程序")},
        {".xlsx: read-only", salaryXlsx,
         [&] { QFile::setPermissions(salaryXlsx, QFile::ReadOwner | QFile::ReadGroup); },
         [&] { QFile::setPermissions(salaryXlsx, QFile::ReadOwner | QFile::WriteOwner); }, QStringLiteral("只读")},
        {".xlsx: locked by another program", salaryXlsx,
         [&] {
             lock = ::open(QFile::encodeName(salaryXlsx).constData(), O_RDONLY);
             ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
         },
         [&] { ::close(lock); }, QStringLiteral("其他程序")},
        {"older format",
         testsupport::copyFixture(QStringLiteral("xls/parseexcel__sample__Excel__Test95.xls"), fixtures), [] {}, [] {},
         QStringLiteral("Excel 97-2003")},
        {"encrypted with the default password",
         testsupport::copyFixture(QStringLiteral("xls/parseexcel__t__excel_files__pers-protected.xls"), fixtures),
         [] {}, [] {}, QStringLiteral("工作簿保护")},
    };
    window = openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        trigger("N1", c.file);
        ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
        const QByteArray before = readFile(c.file);
        c.prepare();
        child<QAction>(*window, "R1")->trigger();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !window->rewriteRunning(); }, 120000));
        c.undo();
        ASSERT_EQ(prompts->errors().size(), 1);
        const QString error = prompts->errors().first();
        EXPECT_TRUE(isWordedForUser(error, {shown(c.file)}));
        EXPECT_TRUE(testsupport::userPart(error).contains(c.says)) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("→"))) << error.toStdString();
        EXPECT_TRUE(prompts->messages().isEmpty());
        EXPECT_EQ(readFile(c.file), before);
    }
}

TEST_F(FailureTexts, AnErrorReportThatCannotBeReadIsNamed)
{
    window = openWindow();
    const QString missing = path("no-such-report.txt");
    trigger("A1", missing);
    ASSERT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(isWordedForUser(prompts->errors().first(), {shown(missing)}));
}

// A full disk at start-up: opening a store writes its shared log index, which a full disk
// refuses. Said as a full disk, the store unchanged. Needs a small file system of its own
// (tmpfs, mounted as the administrator).
TEST_F(FailureTexts, AFullDiskAtStartUpIsCalledAFullDisk)
{
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    if (::geteuid() != 0
        || QProcess::execute(QStringLiteral("mount"),
                             {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                              QStringLiteral("size=1m"), QStringLiteral("tmpfs"), mountPoint.path()})
            != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs the administrator)";
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(mountPoint.path()));
    const QString store = QDir(mountPoint.path()).filePath(QStringLiteral("ysdw.mdb"));
    {
        auto creator = std::make_unique<TForm1>(); // a sound store with its tables, then closed
    }
    ASSERT_TRUE(QFile::exists(store));
    ASSERT_FALSE(QFile::exists(store + QStringLiteral("-shm")));
    // The rest of the disk filled.
    {
        QFile filler(QDir(mountPoint.path()).filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    const QByteArray before = readFile(store);
    prompts->clear();
    window = openWindow();
    ASSERT_GE(prompts->errors().size(), 1);
    const QString error = prompts->errors().first();
    EXPECT_TRUE(error.contains(QString::fromUtf8("磁盘已满"))) << error.toStdString();
    EXPECT_TRUE(isWordedForUser(error, {shown(store)}));
    EXPECT_FALSE(error.contains(QString::fromUtf8("读取时出错"))) << error.toStdString();
    window.reset();
    EXPECT_EQ(readFile(store), before);
    QDir::setCurrent(previous);
    QProcess::execute(QStringLiteral("umount"), {mountPoint.path()});
}
