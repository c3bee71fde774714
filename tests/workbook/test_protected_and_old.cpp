// Workbooks encrypted with a FILEPASS record and workbooks older than Excel 97.
//  - Each of the three methods (XOR obfuscation, RC4, RC4 CryptoAPI at 40 and 128 bits)
//    decrypts with the password it was made with and not with another; the files made with
//    one password all read the same.
//  - Excel's default password opens a workbook without asking; a password of its own is
//    asked for, opens it when given, and is said to be wrong when it is.
//  - The rewrite refuses every kind of file it can show but not rewrite, saying so, and
//    leaves the file as it was.
// How each file reads against ssconvert is checked with every other fixture (test_reader.cpp).

#include "TestPaths.h"

#include "core/Password.h"
#include "workbook/CodeRewrite.h"
#include "xls/Decrypt.h"
#include "workbook/Workbook.h"
#include "xls/WorkbookStream.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace workbook;

namespace {

std::vector<std::uint8_t> bytesOf(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray b = f.readAll();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// Reads a workbook whose stream was decrypted with `password`; throws when it does not fit.
Workbook readWithPassword(const std::vector<std::uint8_t>& file, const std::string& password)
{
    detail::StreamView view = detail::findWorkbookStream(file.data(), file.size(), "test.xls");
    std::vector<std::uint8_t> plain;
    if (detail::decryptStream(view.data, view.size, view.biff, password, plain) != detail::Decryption::Done)
        throw WorkbookError(WorkbookError::Kind::Encrypted, "the password does not fit");
    detail::Globals globals = detail::readGlobals(plain.data(), plain.size(), view.biff, "test.xls", true);
    Workbook book;
    book.date1904 = globals.date1904;
    book.strings = globals.sst;
    for (const auto& [index, start] : detail::worksheetStarts(plain.data(), plain.size(), globals)) {
        Sheet sheet;
        sheet.name = globals.sheets[index].name;
        detail::readSheetAt(book, sheet, globals, plain.data(), plain.size(), start);
        book.sheets.push_back(std::move(sheet));
    }
    return book;
}

// Every sheet as "name: (row,col)=text ..." for comparing two readings.
std::string dump(const Workbook& book)
{
    std::string out;
    for (const Sheet& s : book.sheets) {
        out += s.name + ":";
        for (const Cell& c : s.cells)
            out += " (" + std::to_string(c.row) + "," + std::to_string(c.col) + ")=" + book.text(c);
        out += "\n";
    }
    return out;
}

} // namespace

TEST(Encryption, EachMethodDecryptsWithItsPasswordAndNoOther)
{
    struct Case {
        const char* method;
        const char* file;
    };
    const Case cases[] = {
        {"XOR obfuscation, Excel 97-2003", "sheetjs__password_2002_40_xor.xls"},
        {"XOR obfuscation, Excel 5.0/95", "sheetjs__biff5__password_2002_40_xor.xls"},
        {"RC4", "sheetjs__password_2002_40_972000.xls"},
        {"RC4 CryptoAPI, 40 bits", "sheetjs__password_2002_40_basecrypto.xls"},
        {"RC4 CryptoAPI, 40 bits, in the mini stream", "sheetjs__password_2002_40_dss.xls"},
        {"RC4 CryptoAPI, 128 bits", "sheetjs__password_2002_128_strong.xls"},
        {"RC4 CryptoAPI, 128 bits, enhanced provider", "sheetjs__password_2002_128_enhanced.xls"},
    };
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::vector<std::uint8_t> file = bytesOf(testsupport::fixturePath(QStringLiteral("xls/") + c.file));
        const Workbook book = readWithPassword(file, "password");
        ASSERT_EQ(book.sheets.size(), 3u);
        const std::string text = dump(book);
        EXPECT_NE(text.find("(0,0)="), std::string::npos) << text;
        if (first.empty())
            first = text;
        // The same workbook saved with each method.
        EXPECT_EQ(text, first);
        EXPECT_THROW(readWithPassword(file, "Password"), WorkbookError);
        EXPECT_THROW(readWithPassword(file, std::string(detail::ExcelDefaultPassword)), WorkbookError);
        // The engine's own road: the password asked for, then taken.
        EXPECT_EQ(dump(readWorkbook(file, c.file, "password")), text);
        const struct {
            const char* given;
            WorkbookError::Kind kind;
            const char* says;
        } refusals[] = {
            {"", WorkbookError::Kind::PasswordNeeded, "is password-protected"},
            {"Password", WorkbookError::Kind::WrongPassword, "the password is wrong"},
            {"password ", WorkbookError::Kind::WrongPassword, "the password is wrong"},
        };
        for (const auto& r : refusals) {
            SCOPED_TRACE(std::string("given \"") + r.given + "\"");
            try {
                readWorkbook(file, c.file, r.given);
                ADD_FAILURE() << "opened";
            } catch (const WorkbookError& e) {
                EXPECT_EQ(e.kind(), r.kind) << e.what();
                EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
                EXPECT_EQ(e.subject().file, c.file);
            }
        }
    }
}

TEST(Encryption, TheDefaultPasswordOpensWithoutAsking)
{
    const struct {
        const char* file;
        bool holdsText;
    } cases[] = {
        {"parseexcel__t__excel_files__pers-protected.xls", true}, // RC4
        {"phpss__data__Reader__XLS__pwtest.xls", true},           // RC4
        {"phpss__data__Reader__XLS__pwtest3.xls", true},          // RC4 CryptoAPI, 128 bits
        {"calamine__issue_385.xls", false},                       // RC4, written on a Mac; empty
    };
    for (const auto& [f, holdsText] : cases) {
        SCOPED_TRACE(f);
        const QString path = testsupport::fixturePath(QStringLiteral("xls/") + f);
        const Workbook book = readWorkbookFile(path.toStdString());
        ASSERT_FALSE(book.sheets.empty());
        // What the file holds is what the default password gives through the other road.
        EXPECT_EQ(dump(book), dump(readWithPassword(bytesOf(path), std::string(detail::ExcelDefaultPassword))));
        std::size_t texts = 0;
        for (const Sheet& s : book.sheets)
            for (const Cell& c : s.cells)
                texts += !book.text(c).empty();
        EXPECT_EQ(texts > 0, holdsText);
    }
}

TEST(Rewrite, WorkbooksItCanShowButNotRewriteAreRefusedAndKeptAsTheyWere)
{
    struct Case {
        const char* file;
        WorkbookError::Kind kind;
        const char* says;
    };
    const Case cases[] = {
        {"xls/parseexcel__t__excel_files__pers-protected.xls", WorkbookError::Kind::ProtectedRewrite,
         "default password"},
        {"xls/phpss__data__Reader__XLS__pwtest3.xls", WorkbookError::Kind::ProtectedRewrite, "default password"},
        {"xls/parseexcel__sample__Excel__Test95.xls", WorkbookError::Kind::OldFormatRewrite, "Excel 5.0/95"},
        {"xls/sheetjs__crlf__CRLFX5_3.XLS", WorkbookError::Kind::OldFormatRewrite, "Excel 4.0 or earlier"},
        // A password of its own: shown with it, never rewritten.
        {"xls/parseexcel__t__excel_files__encrypted.xls", WorkbookError::Kind::ProtectedRewrite, "password-protected"},
        {"xls/made__libreoffice_rc4_chinese_password.xls", WorkbookError::Kind::ProtectedRewrite, "password-protected"},
        {"xlsx/made__xlsx-populate_agile.xlsx", WorkbookError::Kind::ProtectedRewrite, "password-protected"},
        {"xlsx/made__officecrypto_standard.xlsx", WorkbookError::Kind::ProtectedRewrite, "password-protected"},
        {"xlsx/made__xlsx-populate_agile_default_password.xlsx", WorkbookError::Kind::ProtectedRewrite,
         "password-protected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir dir;
        const QString copy = testsupport::copyFixture(QString::fromUtf8(c.file), dir);
        const std::vector<std::uint8_t> before = bytesOf(copy);
        std::string sheet = "Sheet1";
        try {
            sheet = readWorkbookFile(copy.toStdString()).sheets.at(0).name;
        } catch (const WorkbookError&) {
        }
        try {
            rewriteWorkbook(RewriteRequest{copy.toStdString(), sheet, "单位编码", {{"1", "2"}}, {}});
            ADD_FAILURE() << "rewritten";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(copy.toStdString()), std::string::npos) << e.what();
        }
        EXPECT_EQ(bytesOf(copy), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}
