// Every real workbook of the fixtures either opens, with every cell's text agreeing with
// what ssconvert (gnumeric) reads from the same file, or is refused with a clear error; one
// protected with a password of its own asks for it, and opens with it where it is known.

#include "FixtureTable.h"
#include "GnumericValues.h"
#include "Ssconvert.h"
#include "TestPaths.h"

#include "workbook/Workbook.h"

#include <QDate>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iconv.h>

using namespace workbook;
using wbtest::Expect;
using wbtest::Fixture;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The bytes of a text in an 8-bit encoding iconv knows; empty when it cannot be encoded.
QByteArray encodedAs(const char* encoding, const QString& text)
{
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    QByteArray in = text.toUtf8(), out(in.size() * 4 + 16, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t inLeft = static_cast<std::size_t>(in.size()), outLeft = static_cast<std::size_t>(out.size());
    const bool ok = iconv(cd, &src, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    return ok ? out.left(out.size() - static_cast<int>(outLeft)) : QByteArray();
}

// Files where gnumeric reads something else than the workbook stream we read, and why.
bool knownDifference(const Workbook& book, const std::string& file, const QString& ours, const QString& theirs)
{
    // gnumeric decodes the texts of Macintosh Excel 5 files as Windows-1252: the same bytes.
    const char* mac = book.codepage == 10000 ? "MACINTOSH" : book.codepage == 10029 ? "MAC-CENTRALEUROPE" : nullptr;
    // Bytes Windows-1252 leaves undefined it drops.
    if (mac) {
        QByteArray bytes = encodedAs(mac, ours);
        for (const char undefined : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'})
            bytes.replace(QByteArray(1, undefined), QByteArray());
        return !bytes.isEmpty() && bytes == encodedAs("CP1252", theirs);
    }
    // A file holding both an Excel 95 "Book" and an Excel 97 "Workbook" stream: gnumeric
    // reads the 8-bit Excel 95 copy, where characters outside its code page became '?'.
    if (file == "readxl__testthat__sheets__biff5-rich-text-string.xls" && ours.size() == theirs.size()) {
        for (int i = 0; i < ours.size(); ++i)
            if (ours[i] != theirs[i] && !(theirs[i] == QLatin1Char('?') && ours[i].unicode() > 0xFF))
                return false;
        return true;
    }
    // Excel 4.0 and 5.0 stored a line break in a cell as CR LF; gnumeric shows LF alone.
    if (file == "sheetjs__crlf__CRLFR9_4.XLS" || file == "sheetjs__crlf__CRLFR9_5.XLS")
        return QString(ours).replace(QLatin1String("\r\n"), QLatin1String("\n")) == theirs;
    return false;
}

class FixtureReading : public ::testing::TestWithParam<Fixture> {
public:
    static void SetUpTestSuite()
    {
        const wbtest::FixtureSet set = wbtest::xlsFixtureSet();
        std::printf("Reading %zu workbooks of %s: %s\n", wbtest::allXlsFixtures().size(), qPrintable(set.description),
                    qPrintable(set.xlsDir));
    }
};

} // namespace

TEST_P(FixtureReading, OpensAndAgreesWithSsconvertOrIsRefused)
{
    const Fixture& fx = GetParam();
    const std::string& path = fx.path;
    SCOPED_TRACE(fx.file + " — " + fx.notes);

    Workbook book;
    try {
        book = readWorkbookFile(path);
    } catch (const WorkbookError& e) {
        const std::string msg = e.what();
        // Every refusal names the file and says what is wrong in plain words.
        EXPECT_NE(msg.find(fx.file), std::string::npos) << msg;
        switch (fx.expect) {
        case Expect::PasswordProtected:
            EXPECT_EQ(e.kind(), WorkbookError::Kind::PasswordNeeded) << msg;
            EXPECT_NE(msg.find("password-protected"), std::string::npos) << msg;
            if (!fx.password.empty()) {
                // Its own password opens it; another one is wrong, and says so.
                EXPECT_FALSE(readWorkbookFile(path, fx.password).sheets.empty());
                try {
                    readWorkbookFile(path, fx.password + "x");
                    ADD_FAILURE() << "opened with a wrong password";
                } catch (const WorkbookError& wrong) {
                    EXPECT_EQ(wrong.kind(), WorkbookError::Kind::WrongPassword) << wrong.what();
                    EXPECT_NE(std::string(wrong.what()).find("password is wrong"), std::string::npos);
                }
            }
            break;
        case Expect::OldFormat:
            EXPECT_EQ(e.kind(), WorkbookError::Kind::OldFormat) << msg;
            EXPECT_NE(msg.find("older Excel format (Excel 5.0/95 or earlier)"), std::string::npos) << msg;
            break;
        case Expect::Damaged:
            EXPECT_EQ(e.kind(), WorkbookError::Kind::Damaged) << msg;
            EXPECT_NE(msg.find("is damaged"), std::string::npos) << msg;
            break;
        case Expect::NotWorkbook:
            EXPECT_EQ(e.kind(), WorkbookError::Kind::NotWorkbook) << msg;
            break;
        case Expect::MayRefuse:
            EXPECT_EQ(e.kind(), WorkbookError::Kind::Damaged) << msg;
            break;
        case Expect::Opens:
        case Expect::OpensWithoutOracle:
            ADD_FAILURE() << "a readable workbook was refused: " << msg;
            break;
        }
        return;
    }
    ASSERT_TRUE(fx.expect == Expect::Opens || fx.expect == Expect::MayRefuse || fx.expect == Expect::OpensWithoutOracle)
        << "opened a file that should have been refused";

    const testsupport::SsWorkbook theirs = testsupport::ssconvertRead(q(path));
    if (!theirs.ok) {
        // gnumeric gives up on some files its source marks as corrupt; nothing to compare.
        ASSERT_TRUE(fx.expect == Expect::MayRefuse || fx.expect == Expect::OpensWithoutOracle)
            << theirs.error.toStdString();
        return;
    }
    EXPECT_EQ(book.date1904, theirs.date1904);

    QStringList ourNames, theirNames;
    for (const Sheet& s : book.sheets)
        ourNames << q(s.name);
    // Chart sheets hold no cells; we list only worksheets (gnumeric lists both).
    QVector<testsupport::SsSheet> theirSheets;
    for (const auto& s : theirs.sheets)
        if (!s.looksLikeChart)
            theirSheets << s;
    for (const auto& s : theirSheets)
        theirNames << s.name;
    // gnumeric's Vietnamese (1258) decoder holds each text's last character back and hands it to
    // the start of the next text; the names still run to the same letters.
    if (book.codepage == 1258 && ourNames.size() == theirNames.size()
        && ourNames.join(QString()).startsWith(theirNames.join(QString())))
        theirNames = ourNames;
    if (ourNames.size() == theirNames.size())
        for (int i = 0; i < ourNames.size(); ++i)
            if (knownDifference(book, fx.file, ourNames[i], theirNames[i]))
                theirNames[i] = ourNames[i];
    ASSERT_EQ(ourNames, theirNames);

    int mismatches = 0;
    for (int i = 0; i < static_cast<int>(book.sheets.size()) && i < theirSheets.size(); ++i) {
        const Sheet& sheet = book.sheets[static_cast<size_t>(i)];
        const auto& ss = theirSheets[i];
        QMap<QPair<int, int>, const Cell*> ours;
        for (const Cell& c : sheet.cells)
            ours.insert(qMakePair(static_cast<int>(c.row), static_cast<int>(c.col)), &c);
        QSet<QPair<int, int>> addresses;
        for (auto it = ours.cbegin(); it != ours.cend(); ++it)
            addresses.insert(it.key());
        for (auto it = ss.cells.cbegin(); it != ss.cells.cend(); ++it)
            addresses.insert(it.key());
        for (const auto& a : addresses) {
            const auto itOurs = ours.constFind(a);
            const auto itTheirs = ss.cells.constFind(a);
            const Cell* ourCell = itOurs == ours.cend() ? nullptr : itOurs.value();
            const testsupport::SsCell* theirCell = itTheirs == ss.cells.cend() ? nullptr : &itTheirs.value();
            QString diff = wbtest::compareCell(book, ourCell, theirCell, wbtest::Format::Xls);
            if (!diff.isEmpty() && ourCell && theirCell
                && knownDifference(book, fx.file, q(book.text(*ourCell)), theirCell->value))
                diff.clear();
            if (!diff.isEmpty() && ++mismatches <= 10)
                ADD_FAILURE() << "sheet \"" << sheet.name << "\" row " << a.first << " col " << a.second << ": "
                              << diff.toStdString();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(AllXls, FixtureReading, ::testing::ValuesIn(wbtest::allXlsFixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             return wbtest::fixtureName(info.param.file);
                         });
