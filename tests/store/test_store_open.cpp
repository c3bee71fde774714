// Creating and opening stores: encryption with the database password, and every way an
// open can fail, each leaving the file exactly as it was.
#include "StoreTestSupport.h"
#include "Ssconvert.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <sqlite3.h>
#include <unistd.h>

using namespace platform;
using namespace storetest;

namespace {

// What the sqlcipher command prints for a script run against the file.
QString runSqlcipher(const QString& path, const QString& script, int* exitCode = nullptr)
{
    QProcess p;
    // Errors are merged into the normal output, so a caller can look for a table name or a refusal
    // in the same text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("sqlcipher"), {path});
    // exitCode is left untouched on this path, so a caller that relies on it should set it to a
    // failing value first.
    if (!p.waitForStarted(10000))
        return QStringLiteral("<sqlcipher did not start>");
    p.write(script.toUtf8());
    // The shell reads its script from standard input and ends at the end of that input. Without
    // this close it would wait for more until the timeout below.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

// Holds just an empty temporary folder. Each test makes its own stores in it, because creating
// them is part of what is tested. filesInDir() sorts by name, so two listings can be compared
// directly.
class StoreOpen : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("ysdw.mdb")) const { return m_dir.filePath(name); }
    QStringList filesInDir() const { return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(StoreOpen, CreatedStoreIsEncryptedAndOpensWithItsPassword)
{
    createStore(createString(path(), QStringLiteral("8056")));
    const QByteArray bytes = fileBytes(path());
    ASSERT_GE(bytes.size(), 1024);
    // A plain SQLite file begins with these 16 bytes, the closing zero included, which is why the
    // length is given. SQLCipher puts its random salt there instead.
    EXPECT_NE(bytes.left(16), QByteArray("SQLite format 3\0", 16));

    {
        // The block ends the session before the command below opens the same file, so the tables
        // have to be read from disk.
        auto s = openStoreSession(openString(path(), QStringLiteral("8056")));
        EXPECT_TRUE(s->tableNames().isEmpty());
        for (const QString& ddl : {CreateYsdw, CreateThdwlb, CreateTablecy})
            s->execute(ddl, {});
        EXPECT_EQ(s->tableNames(), (QStringList{"ysdw", "thdwlb", "tablecy"}));
    }

    // An independent reader: the sqlcipher command with the key lists the tables...
    const QString listed = runSqlcipher(path(), QStringLiteral("PRAGMA key = '8056';\n.tables\n"));
    for (const char* table : {"ysdw", "thdwlb", "tablecy"})
        EXPECT_TRUE(listed.contains(QLatin1String(table))) << listed.toStdString();
    // ...and without it cannot read the file at all.
    const QString refused = runSqlcipher(path(), QStringLiteral(".tables\n"));
    EXPECT_TRUE(refused.contains(QLatin1String("not a database"))) << refused.toStdString();
}

TEST_F(StoreOpen, PasswordsAreKeysAsGiven)
{
    // Quotes and non-ASCII text are part of the key, never of a statement.
    const QString passwords[] = {QStringLiteral("it's \"x\""), QStringLiteral("密码"), QStringLiteral("a'; --")};
    int n = 0;
    for (const QString& password : passwords) {
        const QString file = path(QStringLiteral("s%1.mdb").arg(n++));
        // In the connection string a value holding ';' or quotes is written quoted.
        const QString quotedPassword = QLatin1Char('"')
            + QString(password).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
        createStore(createString(file, quotedPassword));
        EXPECT_NO_THROW(openStoreSession(openString(file, quotedPassword))->tableNames()) << password.toStdString();
        // A wrong password must fail as well, otherwise the success above could mean that the key
        // is ignored.
        EXPECT_TRUE(userTextOf([&] {
                        openStoreSession(openString(file, QStringLiteral("8056")));
                    }).contains(QStringLiteral("数据库密码不对")));
        // In SQL the single quote is the one to double, so a'; -- becomes 'a''; --'. The command
        // gets the bare password without the connection string's quoting, which proves that the
        // quoting is not part of the key.
        const QString sqlKey = QString(password).replace(QLatin1String("'"), QLatin1String("''"));
        const QString listed
            = runSqlcipher(file,
                           QStringLiteral("PRAGMA key = '%1';\nselect count(*) from sqlite_master;\n").arg(sqlKey));
        // A new store has no tables, so the count is 0. The whole output is compared, so an error
        // line would fail the check.
        EXPECT_EQ(listed.trimmed(), QStringLiteral("0")) << password.toStdString();
    }
}

TEST_F(StoreOpen, StoreWithoutPasswordIsAPlainFile)
{
    createStore(createString(path(QStringLiteral("table.mdb")), QString()));
    EXPECT_EQ(fileBytes(path(QStringLiteral("table.mdb"))).left(16), QByteArray("SQLite format 3\0", 16));
    // The same string without a password must open the plain file for writing too, not only create
    // it.
    auto s = openStoreSession(openString(path(QStringLiteral("table.mdb")), QString()));
    s->execute(CreateTablecy, {});
    EXPECT_EQ(s->tableNames(), QStringList{"tablecy"});
}

TEST_F(StoreOpen, CreatingOverAnExistingFileFailsAndKeepsIt)
{
    createStore(createString(path(), QStringLiteral("8056")));
    const QByteArray before = fileBytes(path());
    // The second create uses the same path and password, so the file's existence is the one thing
    // that can stop it. The byte comparison shows that it was neither emptied nor replaced.
    const QString message = userTextOf([&] { createStore(createString(path(), QStringLiteral("8056"))); });
    EXPECT_TRUE(message.contains(QStringLiteral("同名的文件已经存在"))) << message.toStdString();
    EXPECT_EQ(fileBytes(path()), before);

    const QString noFolder = userTextOf(
        [&] { createStore(createString(m_dir.filePath(QStringLiteral("missing/ysdw.mdb")), QStringLiteral("8056"))); });
    EXPECT_TRUE(noFolder.contains(QStringLiteral("不存在"))) << noFolder.toStdString();
}

namespace {

// A store with rows on many pages, in the journal mode given, its log folded into the file.
QByteArray storeBytes(const QString& folder, const QString& password, const char* journalMode)
{
    // The name is the same on every call, and createStore refuses an existing file. The removal at
    // the end is therefore needed before the next call in the same folder.
    const QString file = QDir(folder).filePath(QStringLiteral("source.mdb"));
    createStore(createString(file, password));
    {
        auto s = openStoreSession(openString(file, password));
        s->execute(CreateYsdw, {});
        // One transaction holds all 600 inserts, which would otherwise each be committed to disk
        // on its own.
        s->execute(QStringLiteral("BEGIN"), {});
        for (int i = 0; i < 600; ++i)
            s->execute(QStringLiteral("insert into ysdw (预算单位编码,预算单位名称) values (?,?)"),
                       {QString::number(100000 + i), QStringLiteral("某某区第%1预算单位").arg(i)});
        s->execute(QStringLiteral("COMMIT"), {});
        // This has to come after COMMIT, since SQLite does not change into or out of WAL mode
        // inside a transaction. WAL mode is recorded in the file itself, so the returned bytes
        // carry it.
        s->execute(QStringLiteral("PRAGMA journal_mode=%1").arg(QLatin1String(journalMode)), {});
    }
    // Read only after the session has closed: closing the last connection moves the contents of
    // the WAL into the main file. Read earlier, the bytes could lack rows.
    const QByteArray bytes = fileBytes(file);
    // The empty suffix stands for the store itself, the others for the files SQLite may keep
    // beside it.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
    return bytes;
}

} // namespace

TEST_F(StoreOpen, FilesThatAreNoStoreOfOursAreRefusedAndNeverChanged)
{
    const QString work = m_dir.filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    const QByteArray encrypted = storeBytes(work, QStringLiteral("8056"), "wal");
    const QByteArray encryptedOldMode = storeBytes(work, QStringLiteral("8056"), "delete");
    const QByteArray plain = storeBytes(work, QString(), "wal");
    // The largest fixed cut below is 15000 bytes, so this makes sure that each of them really
    // shortens the file.
    ASSERT_GT(encrypted.size(), 20 * 1024);
    // A real workbook, written by gnumeric.
    const QString csv = QDir(work).filePath(QStringLiteral("book.csv"));
    {
        QFile out(csv);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("单位编码,单位名称\n101001,北京市财政局\n");
    }
    // An empty result means that the conversion worked; otherwise it holds the error text.
    const QString written = testsupport::ssconvertWrite(csv, QDir(work).filePath(QStringLiteral("book.xls")));
    ASSERT_TRUE(written.isEmpty()) << written.toStdString();
    const QByteArray workbook = fileBytes(QDir(work).filePath(QStringLiteral("book.xls")));
    ASSERT_FALSE(workbook.isEmpty());

    struct Case {
        QString name;
        QByteArray bytes;
        const char* password; // nullptr: none in the string
        const char* reason;   // nullptr: "not a store" or "damaged", whichever the cut gives
    };
    // The reasons have to be told apart. Without a password, a text file is no store but an
    // encrypted store lacks its password, although neither begins like a plain database. A
    // password given for a plain store is a reason of its own, not a wrong password.
    std::vector<Case> cases = {
        {"empty file", QByteArray(), "8056", "空文件"},
        {"one byte", QByteArray("x"), "8056", "不是本程序的数据库"},
        {"one byte, no password", QByteArray("x"), nullptr, "不是本程序的数据库"},
        {"text", QByteArray("This is a note, not a database.\n"), "8056", "不是本程序的数据库"},
        {"text, no password", QByteArray("This is a note.\n"), nullptr, "不是本程序的数据库"},
        {"workbook", workbook, "8056", "不是本程序的数据库"},
        {"workbook, no password", workbook, nullptr, "不是本程序的数据库"},
        {"wrong password", encrypted, "1234", "数据库密码不对"},
        {"password missing", encrypted, nullptr, "程序没有提供密码"},
        {"password for a plain store", plain, "8056", "没有设密码"},
    };
    // The cuts sit around the 16 bytes at the start of the file and around the 1024-byte page.
    // 1023 and 1025 split a page, while 1024, 2048 and 4096 leave whole pages, so there the loss
    // shows only in what is missing.
    const int cuts[] = {1, 15, 16, 100, 1023, 1024, 1025, 2048, 4096, 15000};
    for (int cut : cuts) {
        cases.push_back({QStringLiteral("store cut at %1").arg(cut), encrypted.left(cut), "8056", nullptr});
        cases.push_back(
            {QStringLiteral("old-mode store cut at %1").arg(cut), encryptedOldMode.left(cut), "8056", nullptr});
        cases.push_back({QStringLiteral("plain store cut at %1").arg(cut), plain.left(cut), nullptr, nullptr});
    }
    // Pointers are used so that the plain store can be recognised by its address; it is the one
    // opened without a password.
    for (const QByteArray* whole : {&encrypted, &encryptedOldMode, &plain}) {
        const bool keyed = whole != &plain;
        const int size = static_cast<int>(whole->size());
        // Half the file, one page short and one byte short. These are the hardest to notice,
        // because the beginning is intact and only the end is gone.
        for (int cut : {size / 2, size - 1024, size - 1})
            cases.push_back(
                {QStringLiteral("%1 store cut at %2 of %3").arg(keyed ? "keyed" : "plain").arg(cut).arg(size),
                 whole->left(cut), keyed ? "8056" : nullptr, nullptr});
    }

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Each file alone in a folder of its own, so anything left beside it shows.
        const QString folder = m_dir.filePath(QStringLiteral("case%1").arg(n++));
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(QStringLiteral("ysdw.mdb"));
        {
            // The block closes the file, so its bytes are on disk before the store is opened.
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.bytes);
        }
        const QString message = userTextOf(
            [&] { openStoreSession(openString(file, c.password ? QString::fromUtf8(c.password) : QString())); });
        // Whatever the reason, the message must name the file in the platform's own spelling and
        // say that it was not changed. The byte comparison further down checks that this is true.
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(file))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("没有被改动"))) << message.toStdString();
        if (c.reason) {
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason))) << message.toStdString();
            // Only a file of no bytes is called empty, whatever the size of one that is no store.
            if (c.name != QStringLiteral("empty file")) {
                EXPECT_FALSE(message.contains(QStringLiteral("空文件"))) << message.toStdString();
            }
        } else {
            // A cut inside the first page of an encrypted store fails the same integrity check as
            // a wrong key, so the password message is accepted here as well.
            EXPECT_TRUE(message.contains(QStringLiteral("已损坏"))
                        || message.contains(QStringLiteral("不是本程序的数据库"))
                        || message.contains(QStringLiteral("数据库密码不对")))
                << message.toStdString();
        }
        EXPECT_EQ(fileBytes(file), c.bytes);
        // Hidden files are listed too, so a journal, WAL or temporary file left by the failed open
        // would show.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ysdw.mdb")});
    }

    // The whole stores open, the same bytes as above.
    for (const auto& [bytes, password] :
         {std::pair{encrypted, QStringLiteral("8056")}, std::pair{encryptedOldMode, QStringLiteral("8056")},
          std::pair{plain, QString()}}) {
        const QString file = m_dir.filePath(QStringLiteral("whole.mdb"));
        // All three turns use the same name. The previous session ended with its turn of the loop,
        // so the old file is no longer open when it is removed.
        QFile::remove(file);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closing writes out what QFile still buffers; until then the store on disk could be
        // incomplete.
        out.close();
        auto s = openStoreSession(openString(file, password));
        // Finding all 600 rows shows that the refusals above came from the cuts and passwords, not
        // from the way the bytes were collected.
        EXPECT_EQ(readAll(*s, SelectYsdw).size(), 600u);
    }

    // A missing file is no store to open either; nothing is made in its place.
    const QString missing = m_dir.filePath(QStringLiteral("missing.mdb"));
    const QString message = userTextOf([&] { openStoreSession(openString(missing, QStringLiteral("8056"))); });
    EXPECT_TRUE(message.contains(QStringLiteral("不存在"))) << message.toStdString();
    // SQLite can create a file that it is asked to open, so its absence has to be checked as well
    // as the message.
    EXPECT_FALSE(QFile::exists(missing));
}

namespace {

// Process-wide defaults of the SQLCipher library, changed for a test and put back after it: a
// library whose defaults differ from the stores' settings, as SQLCipher 4's do.
class CipherDefaults {
public:
    explicit CipherDefaults(const char* settings) { run(settings); }
    ~CipherDefaults()
    {
        // These are fixed values, the same as in StoreSettings, not ones read before the change.
        // The class therefore relies on them being the defaults beforehand. As a destructor it
        // also runs when a failed check or an exception leaves the block early.
        run("PRAGMA cipher_default_page_size = 1024; PRAGMA cipher_default_kdf_iter = 64000;"
            "PRAGMA cipher_default_use_hmac = ON;");
    }

private:
    static void run(const char* sql)
    {
        // The default settings belong to the library and not to a connection, so a short-lived
        // database in memory is enough to change them for the whole process.
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
};

// Given to the command after the key and before the first read, as SQLCipher requires. Stating
// them keeps the test independent of the defaults of the installed command.
const QString StoreSettings = QStringLiteral("PRAGMA cipher_page_size = 1024;\nPRAGMA kdf_iter = 64000;\n"
                                             "PRAGMA cipher_use_hmac = ON;\n");

} // namespace

TEST_F(StoreOpen, TheCipherSettingsAreStatedNotLeftToTheLibrary)
{
    // A store written by the sqlcipher command with the settings stated.
    const QString byCommand = path(QStringLiteral("command.mdb"));
    // Starts as a failure, because runSqlcipher leaves it alone when the command does not start.
    int code = -1;
    runSqlcipher(byCommand,
                 QStringLiteral("PRAGMA key = '8056';\n") + StoreSettings
                     + QStringLiteral("CREATE TABLE tablecy (ID INTEGER PRIMARY KEY, 常用数据表 TEXT);\n"
                                      "INSERT INTO tablecy (常用数据表) VALUES ('SCOTT.EMP');\n"),
                 &code);
    ASSERT_EQ(code, 0);
    {
        // This library now defaults to other settings; the stores' own still apply.
        CipherDefaults other("PRAGMA cipher_default_page_size = 4096; PRAGMA cipher_default_kdf_iter = 4000;"
                             "PRAGMA cipher_default_use_hmac = OFF;");
        // If the open relied on the defaults, it would now use 4096-byte pages, 4000 iterations
        // and no HMAC, and could not read this file.
        auto s = openStoreSession(openString(byCommand, QStringLiteral("8056")));
        EXPECT_EQ(readAll(*s, SelectTablecy).size(), 1u);
        createStore(createString(path(), QStringLiteral("8056")));
        // The session is a temporary that closes at the end of this statement, so the table is in
        // the file when the command reads it below.
        openStoreSession(openString(path(), QStringLiteral("8056")))->execute(CreateTablecy, {});
    }
    // What was created meanwhile has the stores' settings: the command reads it with them.
    EXPECT_EQ(fileBytes(path()).size() % 1024, 0);
    // A file with 4096-byte pages would also have a size divisible by 1024. Reading it with the
    // stated settings is the check that decides.
    const QString listed
        = runSqlcipher(path(), QStringLiteral("PRAGMA key = '8056';\n") + StoreSettings + QStringLiteral(".tables\n"),
                       &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(listed.contains(QLatin1String("tablecy"))) << listed.toStdString();

    // Stores with other settings, as later libraries make by default, are refused untouched.
    struct Case {
        const char* name;
        const char* settings;
    };
    // Each case states one setting that differs from StoreSettings. The password is right in all
    // of them, so the settings alone cause the refusal.
    const Case cases[] = {
        {"page size 4096", "PRAGMA cipher_page_size = 4096;\n"},
        {"more iterations", "PRAGMA kdf_iter = 256000;\n"},
        {"no HMAC", "PRAGMA cipher_use_hmac = OFF;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, for example page_size_4096.mdb.
        const QString file = path(QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('_')) + ".mdb");
        runSqlcipher(file,
                     QStringLiteral("PRAGMA key = '8056';\n") + QString::fromUtf8(c.settings)
                         + QStringLiteral("CREATE TABLE tablecy (ID INTEGER PRIMARY KEY, x TEXT);\n"),
                     &code);
        ASSERT_EQ(code, 0);
        const QByteArray before = fileBytes(file);
        // Listed after the command has made its file, so any difference later comes from the
        // refused open. Files of earlier cases are still in the folder.
        const QStringList filesBefore = filesInDir();
        const QString message = userTextOf([&] { openStoreSession(openString(file, QStringLiteral("8056"))); });
        // With other settings the first page fails its check just as with a wrong key, so either
        // reason will do.
        EXPECT_TRUE(message.contains(QStringLiteral("数据库密码不对")) || message.contains(QStringLiteral("已损坏")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("没有被改动"))) << message.toStdString();
        EXPECT_EQ(fileBytes(file), before);
        EXPECT_EQ(filesInDir(), filesBefore);
    }
}

TEST_F(StoreOpen, FilesWithoutRightsAreRefusedUnchanged)
{
    if (geteuid() == 0) {
        // File rights do not bind the superuser: run this test again as an ordinary user.
        const QString self = QCoreApplication::applicationFilePath();
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The program runs itself as an unprivileged user, limited to this one test. In that
        // process geteuid() is not 0, so it goes past this block to the real checks and does not
        // start itself again. The filter spells out the test's name and must change along with it.
        p.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                 self, QStringLiteral("--gtest_filter=StoreOpen.FilesWithoutRightsAreRefusedUnchanged")});
        if (!p.waitForStarted(10000))
            GTEST_SKIP() << "no setpriv to drop the superuser's rights";
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString output = QString::fromUtf8(p.readAll());
        // Skipped only if the program could not start at all. Once "[ RUN" has been printed, a
        // "Permission denied" belongs to the test itself and must count as a failure.
        if (output.contains(QLatin1String("Permission denied")) && !output.contains(QLatin1String("[ RUN")))
            GTEST_SKIP() << "the test program cannot be run as an ordinary user: " << output.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
        // The exit code is also 0 when the filter matches nothing or the test is skipped, so the
        // line that reports one passed test is required too.
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    createStore(createString(path(), QStringLiteral("8056")));
    const QByteArray before = fileBytes(path());
    struct Case {
        QFile::Permissions permissions;
        const char* reason;
    };
    // The second case shows that an ordinary open does not quietly fall back to reading a file it
    // may not write; reading alone has to be asked for in the connection string.
    const Case cases[] = {
        {QFile::WriteOwner, "没有读取这个文件的权限"},
        {QFile::ReadOwner, "没有修改这个文件的权限"},
    };
    for (const Case& c : cases) {
        // This replaces the whole set of rights, so nothing granted by the previous case carries
        // over.
        QFile::setPermissions(path(), c.permissions);
        const QString message = userTextOf([&] { openStoreSession(openString(path(), QStringLiteral("8056"))); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason))) << message.toStdString();
    }
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(fileBytes(path()), before);
}

TEST_F(StoreOpen, ReadOnlyModeOpensWithoutWriting)
{
    createStore(createString(path(), QStringLiteral("8056")));
    {
        // The block closes the writing session, so its changes are in the file before the bytes
        // are taken for comparison.
        auto s = openStoreSession(openString(path(), QStringLiteral("8056")));
        s->execute(CreateTablecy, {});
    }
    const QByteArray before = fileBytes(path());
    // Mode=Read is what makes this session read-only. The file itself can still be written, so the
    // refusals below come from the session and not from file rights.
    auto s = openStoreSession(ConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=Read;Jet OLEDB:Database Password=8056")
            .arg(path())));
    EXPECT_EQ(s->tableNames(), QStringList{"tablecy"});
    const auto cursor = s->select(SelectTablecy, {});
    // SelectTablecy gives a writer in an ordinary session, so the null here is due to the mode.
    EXPECT_EQ(s->writerFor(SelectTablecy, cursor->fieldNames()), nullptr);
    const QString message
        = messageOf([&] { s->execute(QStringLiteral("insert into tablecy (常用数据表) values ('x')"), {}); });
    EXPECT_TRUE(message.contains(QLatin1String("cannot be changed"))) << message.toStdString();
    // Compared while the session is still open: opening, listing, selecting and the refused insert
    // have left the store's bytes as they were.
    EXPECT_EQ(fileBytes(path()), before);
}
