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

const QString Store = QStringLiteral("/home/财务/ysdw.mdb");
const QString Book = QStringLiteral("/home/财务/工资数据.xls");

} // namespace

TEST(FailureText, EveryKindOfDataErrorIsWordedForTheUserAndNamesItsObject)
{
    struct Case {
        const char* name;
        DataError error;
        QStringList named; // what the user's words must name
    };
    const QString english = QStringLiteral("The provider's own words.");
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
        EXPECT_TRUE(isWordedForUser(said.toString(), c.named));
        // The error's own text follows, for support staff.
        EXPECT_EQ(said.detail, english);
        EXPECT_TRUE(said.toString().endsWith(QStringLiteral("详细信息：") + english)) << said.toString().toStdString();
    }
}

TEST(FailureText, EveryKindOfWorkbookErrorNamesTheFileTheCallerWorkedOn)
{
    const std::string english = "The file \"/x/a.xls\" says so in English.";
    for (BookKind kind :
         {BookKind::NotFound,         BookKind::Unreadable,    BookKind::NotWorkbook,      BookKind::Encrypted,
          BookKind::PasswordNeeded,   BookKind::WrongPassword, BookKind::ProtectedRewrite, BookKind::OldFormat,
          BookKind::OldFormatRewrite, BookKind::Damaged,       BookKind::ReadOnly,         BookKind::Locked,
          BookKind::WriteFailed,      BookKind::DiskFull,      BookKind::NoSuchSheet,      BookKind::NoSuchColumn,
          BookKind::BadValue,         BookKind::BadList,       BookKind::Unsupported,      BookKind::Cancelled,
          BookKind::Changed}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const workbook::WorkbookError error(kind, english);
        const platform::FailureText said = failureText(error, Book);
        EXPECT_TRUE(isWordedForUser(said.toString(), {Book}));
        EXPECT_EQ(said.detail, QString::fromStdString(english));
        // Behind the workbook back end the data layer's error keeps the engine's and the file.
        const DataError behind
            = DataError::fromWorkbook(Book, QString::fromStdString(english), std::make_exception_ptr(error));
        EXPECT_EQ(failureText(behind).toString(), said.toString());
    }
    // A file problem is one whichever operation met it: never a failure of a replacement.
    const QString readOnly = failureText(workbook::WorkbookError(BookKind::ReadOnly, english), Book).text;
    EXPECT_TRUE(readOnly.contains(QStringLiteral("只读"))) << readOnly.toStdString();
    EXPECT_FALSE(readOnly.contains(QStringLiteral("替换"))) << readOnly.toStdString();
}

TEST(FailureText, WordsAlreadyForTheUserAreShownAsTheyAre)
{
    // Chinese from the thrower: as it is, nothing added.
    const QString chinese = QStringLiteral("预算单位文件 /x/a.xls 的工作表“Sheet1”中没有“单位编码”列。");
    EXPECT_EQ(platform::failureMessage(std::make_exception_ptr(DataError(chinese))), chinese);
    // Worded by the thrower with the system's words apart: those go below.
    const DataError told = DataError::told(Kind::WrongPassword, {Store},
                                           QStringLiteral("无法打开本地数据库文件 %1：密码不对。").arg(Store),
                                           QStringLiteral("file is not a database"));
    EXPECT_EQ(told.message(), told.toldText() + QStringLiteral("\n（file is not a database）"));
    EXPECT_EQ(failureText(told).toString(), told.toldText() + QStringLiteral("\n\n详细信息：file is not a database"));
    // The engine names what it refuses; the words come from here, in Chinese, with its English below.
    workbook::ErrorSubject old;
    old.file = "/x/a.xls";
    old.format = "Excel 4.0 or earlier";
    const platform::FailureText oldText
        = failureText(workbook::WorkbookError(BookKind::OldFormatRewrite, old, "The file is old."), Book);
    EXPECT_EQ(oldText.text,
              QStringLiteral("文件“/x/a.xls”是 Excel 4.0 或更早 格式的工作簿，本程序可以显示它，但不能在其中替换编码。"
                             "请用 Excel 将它另存为“Excel 97-2003 工作簿 (*.xls)”后再替换。"));
    EXPECT_EQ(oldText.detail, QStringLiteral("The file is old."));

    // An English sentence that only names a Chinese file is not the user's words.
    EXPECT_FALSE(platform::isUserWorded(QStringLiteral("The file \"工资.xls\" is damaged.")));
    EXPECT_FALSE(platform::isUserWorded(QStringLiteral("The file “工资.xls” is damaged.")));
    EXPECT_TRUE(platform::isUserWorded(QStringLiteral("一次只能发送一条 SELECT 语句；\";\" 之后还有别的语句。")));
}

TEST(FailureText, ExceptionsFromOutsideTheDataLayerStillGetChineseWords)
{
    struct Case {
        const char* name;
        std::exception_ptr failure;
        QString detail;
    };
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
        EXPECT_TRUE(isWordedForUser(said.toString(), {}));
        EXPECT_EQ(said.detail, c.detail);
    }
}

TEST(FailureText, UnderTheCallersOwnHeadlineARefusedQueryGivesOnlyTheDatabasesWords)
{
    const QString driver = QStringLiteral("The database could not run the query: relation \"X\" does not exist.");
    EXPECT_EQ(platform::failureReason(DataError(Kind::QueryFailed, {QStringLiteral("ORCL")}, driver)),
              QStringLiteral("详细信息：") + driver);
    // Anything else says what it is: a lost connection is not a missing table.
    const DataError lost(Kind::ConnectFailed, {QStringLiteral("ORCL"), QStringLiteral("system")},
                         QStringLiteral("Cannot connect to the database through \"ORCL\": timeout."));
    EXPECT_EQ(platform::failureReason(lost), failureText(lost).toString());
    // A statement the read-only guard keeps back says so in the user's words, its reason below.
    const QString refused = QStringLiteral("Only SELECT statements are sent to this database; refused: DELETE");
    const DataError guard(Kind::StatementRefused, {}, refused);
    EXPECT_EQ(platform::failureReason(guard), failureText(guard).toString());
    EXPECT_TRUE(failureText(guard).text.contains(QStringLiteral("SELECT")));
    EXPECT_EQ(failureText(guard).detail, refused);
}

TEST(FailureText, TheCheckOfTheUsersWordsCatchesEnglishAndMissingNames)
{
    // The message users met before: English under a Chinese start, and a file problem blamed
    // on a replacement.
    const QString before = QStringLiteral("替换 101005 → 101002 没有完成：The file %1 is read-only.").arg(Book);
    EXPECT_FALSE(isWordedForUser(before, {Book}));
    EXPECT_FALSE(isWordedForUser(QStringLiteral("Cannot perform this operation on an empty dataset."), {}));
    EXPECT_FALSE(isWordedForUser(QStringLiteral("文件没有被修改。"), {Book}));
    EXPECT_TRUE(
        isWordedForUser(QStringLiteral("文件“%1”是只读的。\n\n详细信息：The file is read-only.").arg(Book), {Book}));
}
