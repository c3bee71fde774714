// The words a window gives a failure from below it: every kind of data-layer and workbook error
// in Chinese, naming what it names, with the error's own text below for support staff.
#include "UserWords.h"
#include "data/DataError.h"
#include "prompts/FailureText.h"
#include "registry/Registry.h"
#include "workbook/WorkbookError.h"

#include <gtest/gtest.h>

#include <new>

using platform::DataError;
using platform::failureText;
using testsupport::isWordedForUser;
using Kind = DataError::Kind;
using BookKind = workbook::WorkbookError::Kind;

namespace {

// Checks how errors from the data layer, the registry and the workbook engine become text for the
// user. failureText picks Chinese words by the error's kind, fills in the names the error carries,
// and keeps the original message as detail; toString joins the two under a label. failureReason
// gives a shorter form for callers that have a headline of their own. The tests go from broad
// checks of many kinds, through isWordedForUser, to exact sentences, and end by checking
// isWordedForUser itself.
const QString Store = QStringLiteral("/home/财务/ysdw.mdb");
// A different file from Store, so that a test can pass one as the caller's file and the other in
// the error and see which of them the words name.
const QString Book = QStringLiteral("/home/财务/工资数据.xls");

} // namespace

TEST(FailureText, EveryKindOfDataErrorIsWordedForTheUserAndNamesItsObject)
{
    struct Case {
        const char* name;
        DataError error;
        QStringList named; // what the user's words must name
    };
    // The same text serves every case, so nothing in it can help to choose the words: they have to
    // follow from the kind and the names alone.
    const QString english = QStringLiteral("The provider's own words.");
    // named is not always the full list of names the error carries: a cancelled operation need not
    // mention its source, and a duplicate need not mention the store. Kinds that can occur without
    // a source appear a second time with an empty list, since their sentence must still read well
    // with nothing to fill in. The RegistryError cases are stored as DataError, so their words can
    // depend only on what a DataError holds.
    const std::vector<Case> cases = {
        {"internal", DataError(Kind::Internal, {}, english), {}},
        {"not open", DataError(Kind::NotOpen, {Store}, english), {Store}},
        {"not open, no source", DataError(Kind::NotOpen, {}, english), {}},
        {"no row", DataError(Kind::NoRow, {Store}, english), {Store}},
        {"no such field",
         DataError(Kind::NoSuchField, {Book, QStringLiteral("单位编码")}, english),
         {Book, QStringLiteral("单位编码")}},
        {"read-only result", DataError(Kind::ReadOnlyResult, {Store}, english), {Store}},
        {"row gone",
         DataError(Kind::RowGone, {Store, QStringLiteral("ysdw")}, english),
         {Store, QStringLiteral("ysdw")}},
        {"no provider",
         DataError(Kind::NoProvider, {QStringLiteral("NoSuch.1")}, english),
         {QStringLiteral("NoSuch.1")}},
        {"too long",
         DataError(Kind::TooLong, {Store, QStringLiteral("预算单位名称"), QStringLiteral("26")}, english),
         {Store, QStringLiteral("预算单位名称"), QStringLiteral("26")}},
        {"not a whole number",
         DataError(Kind::NotWholeNumber, {Store, QStringLiteral("ID")}, english),
         {Store, QStringLiteral("ID")}},
        {"store busy", DataError(Kind::StoreBusy, {Store}, english), {Store}},
        {"store read-only", DataError(Kind::StoreReadOnly, {Store}, english), {Store}},
        {"disk full", DataError(Kind::DiskFull, {Store}, english), {Store}},
        {"store damaged", DataError(Kind::StoreDamaged, {Store}, english), {Store}},
        {"store empty", DataError(Kind::StoreEmpty, {Store}, english), {Store}},
        {"not a store", DataError(Kind::StoreNotAStore, {Store}, english), {Store}},
        {"store I/O", DataError(Kind::StoreIo, {Store}, english), {Store}},
        {"store refused", DataError(Kind::StoreFailed, {Store}, english), {Store}},
        {"driver manager", DataError(Kind::DriverManager, {}, english), {}},
        {"not registered", DataError(Kind::NotRegistered, {QStringLiteral("ORCL")}, english), {QStringLiteral("ORCL")}},
        {"driver missing", DataError(Kind::DriverMissing, {QStringLiteral("ORCL")}, english), {QStringLiteral("ORCL")}},
        {"connect failed",
         DataError(Kind::ConnectFailed, {QStringLiteral("ORCL"), QStringLiteral("system")}, english),
         {QStringLiteral("ORCL"), QStringLiteral("system")}},
        {"query failed", DataError(Kind::QueryFailed, {QStringLiteral("ORCL")}, english), {QStringLiteral("ORCL")}},
        {"query failed, no source", DataError(Kind::QueryFailed, {}, english), {}},
        {"connection lost",
         DataError(Kind::ConnectionLost, {QStringLiteral("ORCL")}, english),
         {QStringLiteral("ORCL")}},
        {"cancelled", DataError(Kind::Cancelled, {QStringLiteral("ORCL")}, english), {}},
        {"duplicate",
         DataError(Kind::Duplicate, {Store, QStringLiteral("常用表"), QStringLiteral("LEDGER.T_A")}, english),
         {QStringLiteral("常用表"), QStringLiteral("LEDGER.T_A")}},
        {"statement refused", DataError(Kind::StatementRefused, {}, english), {}},
        {"settings unreadable", DataError(Kind::SettingsUnreadable, {QStringLiteral("/x/s.ini")}, english),
         {QStringLiteral("/x/s.ini")}},
        {"settings line no key=value",
         DataError(Kind::SettingsNotKeyValue, {QStringLiteral("/x/s.ini"), QStringLiteral("7"), QStringLiteral("odbc")},
                   english),
         {QStringLiteral("/x/s.ini"), QStringLiteral("7"), QStringLiteral("odbc")}},
        {"settings value not UTF-8",
         DataError(Kind::SettingsNotUtf8,
                   {QStringLiteral("/x/s.ini"), QStringLiteral("7"), QStringLiteral("odbc"), QStringLiteral("driver")},
                   english),
         {QStringLiteral("/x/s.ini"), QStringLiteral("7"), QStringLiteral("odbc"), QStringLiteral("driver")}},
        {"settings quote left open",
         DataError(Kind::SettingsUnclosedQuote,
                   {QStringLiteral("/x/s.ini"), QStringLiteral("7"), QStringLiteral("odbc"), QStringLiteral("driver")},
                   english),
         {QStringLiteral("/x/s.ini"), QStringLiteral("7"), QStringLiteral("odbc"), QStringLiteral("driver")}},
        {"settings key twice",
         DataError(Kind::SettingsRepeatedKey,
                   {QStringLiteral("/x/s.ini"), QStringLiteral("7"), QStringLiteral("odbc"), QStringLiteral("driver"),
                    QStringLiteral("3")},
                   english),
         {QStringLiteral("/x/s.ini"), QStringLiteral("7"), QStringLiteral("odbc"), QStringLiteral("driver"),
          QStringLiteral("3")}},
        {"registry unreadable",
         platform::RegistryError(Kind::RegistryUnreadable, {QStringLiteral("/x/HKLM.reg")}, english),
         {QStringLiteral("/x/HKLM.reg")}},
        {"registry damaged",
         platform::RegistryError(Kind::RegistryDamaged, {QStringLiteral("/x/HKLM.reg")}, english),
         {QStringLiteral("/x/HKLM.reg")}},
        {"registry value not text",
         platform::RegistryError(Kind::RegistryNotText,
                                 {QStringLiteral("SOFTWARE\\ORACLE"), QStringLiteral("NLS_LANG")}, english),
         {QStringLiteral("SOFTWARE\\ORACLE"), QStringLiteral("NLS_LANG")}},
        {"registry value not written",
         platform::RegistryError(Kind::RegistryNotWritten,
                                 {QStringLiteral("SOFTWARE\\ODBC\\ODBC.INI\\ORCL"), QStringLiteral("UID")}, english),
         {QStringLiteral("SOFTWARE\\ODBC\\ODBC.INI\\ORCL"), QStringLiteral("UID")}},
        {"English with no kind", DataError(english), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::FailureText said = failureText(c.error);
        // Checks the joined text and not only the words, because the English detail below its
        // label must not make a Chinese message fail.
        EXPECT_TRUE(isWordedForUser(said.toString(), c.named));
        // The error's own text follows, for support staff.
        EXPECT_EQ(said.detail, english);
        EXPECT_TRUE(said.toString().endsWith(QStringLiteral("详细信息：") + english)) << said.toString().toStdString();
    }
}

TEST(FailureText, EveryKindOfWorkbookErrorNamesTheFileTheCallerWorkedOn)
{
    // The path in this text is deliberately not Book. The user must be told of the file the caller
    // worked on, not one picked out of the engine's sentence.
    const std::string english = "The file \"/x/a.xls\" says so in English.";
    // The kinds are listed by hand, as C++ cannot walk through an enum. A new kind is tested only
    // once it is added here.
    for (BookKind kind :
         {BookKind::NotFound,         BookKind::Unreadable,    BookKind::NotWorkbook,      BookKind::Encrypted,
          BookKind::PasswordNeeded,   BookKind::WrongPassword, BookKind::ProtectedRewrite, BookKind::OldFormat,
          BookKind::OldFormatRewrite, BookKind::Damaged,       BookKind::ReadOnly,         BookKind::Locked,
          BookKind::WriteFailed,      BookKind::DiskFull,      BookKind::NoSuchSheet,      BookKind::NoSuchColumn,
          BookKind::BadValue,         BookKind::BadList,       BookKind::Unsupported,      BookKind::Cancelled,
          BookKind::Changed}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Built from a kind and a text, with no subject to name a file, so the file in the words
        // has to come from the second argument of failureText.
        const workbook::WorkbookError error(kind, english);
        const platform::FailureText said = failureText(error, Book);
        EXPECT_TRUE(isWordedForUser(said.toString(), {Book}));
        EXPECT_EQ(said.detail, QString::fromStdString(english));
        // Behind the workbook back end the data layer's error keeps the engine's and the file.
        const DataError behind
            = DataError::fromWorkbook(Book, QString::fromStdString(english), std::make_exception_ptr(error));
        // No file is passed this time. The wrapped error has to bring along both Book and the
        // engine's exception, so that a window which sees only a DataError shows the same words as
        // one that caught the WorkbookError itself.
        EXPECT_EQ(failureText(behind).toString(), said.toString());
    }
    // A file problem is one whichever operation met it: never a failure of a replacement.
    const QString readOnly = failureText(workbook::WorkbookError(BookKind::ReadOnly, english), Book).text;
    EXPECT_TRUE(readOnly.contains(QStringLiteral("只读"))) << readOnly.toStdString();
    // The word for replacing must not appear, because the same error can come up when a file is
    // merely opened or read.
    EXPECT_FALSE(readOnly.contains(QStringLiteral("替换"))) << readOnly.toStdString();
}

TEST(FailureText, AMessageOfNoKindGoesBelowTheGeneralWords)
{
    // One route for every thrower: a message alone, in whatever language, is only the detail.
    for (const QString& message : {QStringLiteral("The provider's own words."),
                                   QStringLiteral("预算单位文件 /x/a.xls 的工作表“Sheet1”中没有“单位编码”列。")}) {
        SCOPED_TRACE(message.toStdString());
        const platform::FailureText said = failureText(DataError(message));
        // The general words ask the user to try again and to pass the details on to support. They
        // stay the same even when the message is already Chinese, as the second one is.
        EXPECT_EQ(said.text,
                  QStringLiteral("操作没有完成。请重试；如果问题仍然存在，请把下面的详细信息告诉技术支持人员。"));
        EXPECT_EQ(said.detail, message);
        // failureMessage takes an exception_ptr, so a catch-all handler can use it. It joins words
        // and message with a blank line and the label, and the label is what separates the user's
        // part from the detail.
        EXPECT_EQ(platform::failureMessage(std::make_exception_ptr(DataError(message))),
                  said.text + QStringLiteral("\n\n详细信息：") + message);
        // Under a caller's own headline only the message is given.
        EXPECT_EQ(platform::failureReason(DataError(message)), QStringLiteral("详细信息：") + message);
    }
    // The engine names what it refuses; the words come from here, in Chinese, with its English below.
    workbook::ErrorSubject old;
    // An error that names its own file wins over the caller's: the sentence below speaks of
    // /x/a.xls although Book is passed.
    old.file = "/x/a.xls";
    // The engine gives the format in English, and it has to be translated too: "or earlier"
    // becomes 或更早 in the expected sentence.
    old.format = "Excel 4.0 or earlier";
    const platform::FailureText oldText
        = failureText(workbook::WorkbookError(BookKind::OldFormatRewrite, old, "The file is old."), Book);
    EXPECT_EQ(oldText.text,
              QStringLiteral("文件“/x/a.xls”是 Excel 4.0 或更早 格式的工作簿，本程序可以显示它，但不能在其中替换编码。"
                             "请用 Excel 将它另存为“Excel 97-2003 工作簿 (*.xls)”后再替换。"));
    EXPECT_EQ(oldText.detail, QStringLiteral("The file is old."));
}

TEST(FailureText, TheStoresRefusalsAndAStoppedReadAreWordedHere)
{
    // The sentences exactly: the local store names its file as the system writes it, says the
    // file was left as it was where it was, and how to go on with a file that is no store.
    const QString untouched = QStringLiteral("文件没有被改动。");
    // Tells the user to move the file away, after which the program makes a new empty database at
    // its next start, or to restore a backup. It belongs only with files the program cannot use as
    // they are.
    const QString moveAside = QStringLiteral("请把它移到别处或改名（程序下次启动时会新建一个空的数据库），"
                                             "或者从备份中恢复原来的数据库文件。");
    // Shared start of the sentences about opening an existing store; the next one starts those
    // about creating a new store.
    const QString opened = QStringLiteral("无法打开本地数据库文件 %1：").arg(Store);
    const QString created = QStringLiteral("无法新建本地数据库文件 %1：").arg(Store);
    const QString folder = QStringLiteral("/home/财务");
    // Stands for advice that the program itself supplies as a second name of the error. It then
    // takes the place of the general sentence about checking the password.
    const QString advice
        = QStringLiteral("数据库密码就是本程序的设置 StorePassword，请把它改成建立这个数据库时所用的密码。");
    const QString wrongPassword = opened + QStringLiteral("数据库密码不对，或者它不是本程序的数据库。") + untouched;
    // Moving the file is advised only on a condition here. After a wrong password the file may
    // well be the right database, and moving it would leave the user with an empty one.
    const QString notOurs = QStringLiteral("如果这个文件不是本程序的数据库，") + moveAside;
    struct Case {
        const char* name;
        Kind kind;
        QStringList names;
        QString text;
    };
    // The order of the names matters: the store comes first, then the folder, or the program's
    // advice for a wrong password. ReadStopped takes the source and the number of rows read, so a
    // read without a source passes an empty first name to keep 1500 in second place; the sentence
    // then starts with the row instead of the source. 1500 is used twice, for the last row read
    // and for the rows that can still be viewed.
    const std::vector<Case> cases = {
        {"missing", Kind::StoreMissing, {Store}, opened + QStringLiteral("文件不存在。请检查文件的位置和名称。")},
        {"a folder",
         Kind::StoreIsFolder,
         {Store},
         opened + QStringLiteral("这是一个文件夹，不是数据库文件。请把它移到别处或改名后重试。")},
        {"no right to read",
         Kind::StoreNoReadRight,
         {Store},
         opened + QStringLiteral("没有读取这个文件的权限。请让管理员给予读写权限后重试。")},
        {"no right to change",
         Kind::StoreNoWriteRight,
         {Store},
         opened + QStringLiteral("没有修改这个文件的权限。请让管理员给予读写权限后重试。")},
        {"no right in its folder",
         Kind::StoreFolderNoWriteRight,
         {Store},
         opened
             + QStringLiteral("没有在它所在的文件夹中写入的权限，数据库需要在那里写日志文件。"
                              "请让管理员给予该文件夹的写入权限后重试。")},
        {"not opened by the system", Kind::StoreNotOpened, {Store}, opened + QStringLiteral("系统无法打开这个文件。")},
        {"unreadable",
         Kind::StoreUnreadable,
         {Store},
         opened + QStringLiteral("读不出这个文件的内容。请检查磁盘或网络连接后重试。")},
        {"a plain store opened with a password",
         Kind::StoreWithoutPassword,
         {Store},
         opened + QStringLiteral("这个数据库没有设密码，而程序要用密码打开它，它不是本程序的数据库。") + untouched
             + moveAside},
        {"no plain store, no password",
         Kind::StoreNeedsPassword,
         {Store},
         opened + QStringLiteral("它不是本程序的数据库，或者设有密码而程序没有提供密码。") + untouched + moveAside},
        {"encryption not set up",
         Kind::StoreKeyFailed,
         {Store},
         opened + QStringLiteral("无法设置数据库的加密方式。") + untouched},
        {"locked", Kind::StoreLocked, {Store}, opened + QStringLiteral("另一个程序正锁着它。请稍后重试。")},
        {"damaged",
         Kind::StoreBroken,
         {Store},
         opened + QStringLiteral("数据库文件已损坏或不完整。") + untouched + moveAside},
        {"read failed", Kind::StoreReadFailed, {Store}, opened + QStringLiteral("读取时出错。") + untouched},
        {"wrong password",
         Kind::WrongPassword,
         {Store},
         wrongPassword + QStringLiteral("请检查程序设置中的数据库密码是否就是建立这个数据库时所用的密码。") + notOurs},
        {"wrong password, with the program's advice",
         Kind::WrongPassword,
         {Store, advice},
         wrongPassword + advice + notOurs},
        {"exists", Kind::StoreExists, {Store}, created + QStringLiteral("同名的文件已经存在，没有改动它。")},
        {"no folder",
         Kind::StoreFolderMissing,
         {Store, folder},
         created + QStringLiteral("文件夹 %1 不存在。").arg(folder)},
        {"no right in the folder",
         Kind::StoreFolderNoRight,
         {Store, folder},
         created + QStringLiteral("没有在文件夹 %1 中写入的权限。请让管理员给予写入权限后重试。").arg(folder)},
        {"not written", Kind::StoreNotCreated, {Store}, created + QStringLiteral("写入时出错。")},
        {"no file named",
         Kind::StoreNotNamed,
         {},
         QStringLiteral("连接字符串没有指明本地数据库文件（Data Source 为空）。")},
        {"read stopped",
         Kind::ReadStopped,
         {QStringLiteral("SCOTT.EMP"), QStringLiteral("1500")},
         QStringLiteral("读取“SCOTT.EMP”的第 1500 行之后的数据时出错，其余的行未能读取；已读到的 1500 行仍可查看。"
                        "请稍后重新打开它再试。")},
        {"read stopped, no source",
         Kind::ReadStopped,
         {QString(), QStringLiteral("1500")},
         QStringLiteral("读取第 1500 行之后的数据时出错，其余的行未能读取；已读到的 1500 行仍可查看。"
                        "请稍后重新打开它再试。")},
    };
    // The text speaks of a file that is no database, yet it goes with every kind, from a missing
    // file to a stopped read. Words chosen by searching the message would therefore fail.
    const QString english = QStringLiteral("The local store's own words (file is not a database).");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::FailureText said = failureText(DataError(c.kind, c.names, english));
        EXPECT_EQ(said.text, c.text);
        QStringList named = c.names;
        // Removes the empty placeholder of the read without a source, as an empty name cannot be
        // looked for in the words. A null QString equals an empty one, so this finds both.
        named.removeAll(QString());
        EXPECT_TRUE(isWordedForUser(said.toString(), named));
        // The error's own text below, for support staff.
        EXPECT_EQ(said.detail, english);
        // What the error names is named, not the file the caller worked on.
        if (!c.names.value(0).isEmpty()) {
            // Book is passed as the caller's file, but the sentence must still name Store. Cases
            // without a first name are left out, because there the error has no name to set
            // against the caller's.
            EXPECT_EQ(failureText(DataError(c.kind, c.names, english), Book).text, c.text);
        }
        // Under a caller's headline it still says what went wrong.
        EXPECT_EQ(platform::failureReason(DataError(c.kind, c.names, english)), said.toString());
    }
}

TEST(FailureText, ExceptionsFromOutsideTheDataLayerStillGetChineseWords)
{
    struct Case {
        const char* name;
        std::exception_ptr failure;
        QString detail;
    };
    // The text of bad_alloc differs between standard libraries, so it is asked for and not written
    // out. The int 42 has no what(), which leaves the detail empty. An empty exception_ptr must be
    // recognised before it is rethrown, since rethrowing a null one is undefined behaviour.
    const Case cases[] = {
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), QString::fromUtf8(std::bad_alloc().what())},
        {"any other exception", std::make_exception_ptr(std::runtime_error("disk on fire")),
         QStringLiteral("disk on fire")},
        {"not an exception at all", std::make_exception_ptr(42), QString()},
        {"nothing", std::exception_ptr(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::FailureText said = failureText(c.failure);
        // No names are expected, but the words must be Chinese even where there is no detail to
        // show.
        EXPECT_TRUE(isWordedForUser(said.toString(), {}));
        EXPECT_EQ(said.detail, c.detail);
    }
}

TEST(FailureText, UnderTheCallersOwnHeadlineARefusedQueryGivesOnlyTheDatabasesWords)
{
    const QString driver = QStringLiteral("The database could not run the query: relation \"X\" does not exist.");
    // The caller's headline already says that the query failed, so the general words are left out
    // and only the label and the database's message remain.
    EXPECT_EQ(platform::failureReason(DataError(Kind::QueryFailed, {QStringLiteral("ORCL")}, driver)),
              QStringLiteral("详细信息：") + driver);
    // Anything else says what it is: a lost connection is not a missing table.
    const DataError lost(Kind::ConnectFailed, {QStringLiteral("ORCL"), QStringLiteral("system")},
                         QStringLiteral("Cannot connect to the database through \"ORCL\": timeout."));
    EXPECT_EQ(platform::failureReason(lost), failureText(lost).toString());
    // A statement the read-only guard keeps back says so in the user's words, its reason below.
    const QString refused = QStringLiteral("Only SELECT statements are sent to this database; refused: DELETE");
    const DataError guard(Kind::StatementRefused, {}, refused);
    // The guard's refusal is not cut down as a failed query is: the database never saw the
    // statement, so there are no words of its own to show.
    EXPECT_EQ(platform::failureReason(guard), failureText(guard).toString());
    EXPECT_TRUE(failureText(guard).text.contains(QStringLiteral("SELECT")));
    EXPECT_EQ(failureText(guard).detail, refused);
}

TEST(FailureText, TheCheckOfTheUsersWordsCatchesEnglishAndMissingNames)
{
    // The message users met before: English under a Chinese start, and a file problem blamed
    // on a replacement.
    const QString before = QStringLiteral("替换 101005 → 101002 没有完成：The file %1 is read-only.").arg(Book);
    // Naming the file is not enough. The English sentence stands among the user's words, with no
    // label before it, and that alone must fail the check.
    EXPECT_FALSE(isWordedForUser(before, {Book}));
    EXPECT_FALSE(isWordedForUser(QStringLiteral("Cannot perform this operation on an empty dataset."), {}));
    // Fails for the other reason: the sentence is wholly Chinese but does not name Book.
    EXPECT_FALSE(isWordedForUser(QStringLiteral("文件没有被修改。"), {Book}));
    // English is accepted after the label 详细信息：, so the same kind of sentence that failed above
    // passes here as detail.
    EXPECT_TRUE(
        isWordedForUser(QStringLiteral("文件“%1”是只读的。\n\n详细信息：The file is read-only.").arg(Book), {Book}));
}
