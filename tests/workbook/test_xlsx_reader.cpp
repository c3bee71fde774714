// Every real .xlsx of the fixtures either opens, each cell's text agreeing with what ssconvert
// (gnumeric) reads from the same file, or is refused for a stated reason with a clear message.

#include "GnumericValues.h"
#include "Ssconvert.h"
#include "TestPaths.h"
#include "XlsxBuild.h"

#include "workbook/CellText.h"
#include "workbook/Workbook.h"
#include "zip/ZipArchive.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace workbook;
using wbtest::sameNumber;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

struct XlsxFixture {
    std::string file;
    std::string path;
    std::string notes;
};

// The shared corpus when it lies beside the checkout, else the repository's own set.
QString xlsxDir(QString* description = nullptr)
{
    const QString shared = testsupport::sharedFixturesDir();
    if (!shared.isEmpty() && QDir(shared).exists(QStringLiteral("xlsx"))) {
        if (description)
            *description = QStringLiteral("the shared corpus");
        return QDir(shared).filePath(QStringLiteral("xlsx"));
    }
    if (description)
        *description = QStringLiteral("the repository's own set (no shared corpus beside the checkout)");
    return QDir(QStringLiteral(REPO_FIXTURES_DIR)).filePath(QStringLiteral("xlsx"));
}

std::vector<XlsxFixture> allXlsxFixtures()
{
    const QDir dir(xlsxDir());
    QMap<QString, QString> notes;
    QFile manifest(dir.filePath(QStringLiteral("MANIFEST.tsv")));
    if (manifest.open(QIODevice::ReadOnly)) {
        QTextStream in(&manifest);
        in.readLine();
        while (!in.atEnd()) {
            const QStringList f = in.readLine().split(QLatin1Char('\t'));
            if (f.size() >= 5)
                notes.insert(f[0], f[4]);
        }
    }
    std::vector<XlsxFixture> out;
    for (const QString& f : dir.entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name))
        out.push_back({f.toStdString(), dir.filePath(f).toStdString(), notes.value(f).toStdString()});
    return out;
}

// Files refused on purpose, and why.
struct Refusal {
    const char* file;
    WorkbookError::Kind kind;
    const char* says; // part of the message
};
const Refusal Refusals[] = {
    // An .xlsx encrypted with a password is a compound file holding the encrypted package; this
    // one's password is not known, so it is asked for.
    {"calamine__pass_protected.xlsx", WorkbookError::Kind::PasswordNeeded, "password-protected"},
};

// The password the manifest gives ("password=..."), read with; empty for the rest.
std::string passwordIn(const std::string& notes)
{
    const std::size_t at = notes.find("password=");
    if (at == std::string::npos)
        return {};
    const std::size_t end = notes.find_first_of("; ", at);
    return notes.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}

const Refusal* refusalFor(const std::string& file)
{
    for (const Refusal& r : Refusals)
        if (file == r.file)
            return &r;
    return nullptr;
}

// Files ssconvert cannot read as they stand, and what they are compared with instead.
enum class Oracle {
    Importer,     // ssconvert told the file is .xlsx (it looks for xl/workbook.xml to recognise one)
    Slashes,      // ssconvert on a copy whose zip names use '/' (gnumeric finds no part named with '\')
    SameAs,       // another file of the corpus holding the same workbook
    Sequence,     // cells without positions placed one after another, read with Qt's XML reader
    Transitional, // saved as Strict Open XML, which gnumeric does not know: ssconvert on a copy
                  // whose namespaces are the usual ones
    Unprotected,  // protected with a password, which gnumeric cannot take: ssconvert on the
                  // unprotected copy it was made from
};
struct Alternative {
    const char* file;
    Oracle oracle;
    const char* other; // SameAs: the other file; Sequence: the worksheet's part
};
const Alternative Alternatives[] = {
    // The workbook part lies elsewhere than xl/: found through the package's relationships.
    {"phpss__data__Reader__XLSX__rootZipFiles.xlsx", Oracle::Importer, nullptr},
    {"sheetjs__wtf_path.xlsx", Oracle::Importer, nullptr},
    // Zip names written with '\' by a Windows zipper.
    {"calamine__issue_530.xlsx", Oracle::Slashes, nullptr},
    {"phpss__data__Reader__XLSX__Zip-Windows-Directory-Separator.xlsx", Oracle::Slashes, nullptr},
    {"phpss__data__Reader__XLSX__issue.3730.xlsx", Oracle::Slashes, nullptr},
    // Cells and rows without positions, which gnumeric cannot place (it drops them); Excel
    // saved the first again with positions.
    {"calamine__issue_261.xlsx", Oracle::SameAs, "calamine__issue_261_fixed_by_excel.xlsx"},
    {"phpss__data__Reader__XLSX__without_cell_reference.xlsx", Oracle::Sequence, "xl/worksheets/sheet1.xml"},
    {"readxl__testthat__sheets__los-angeles-arrests-xlsx.xlsx", Oracle::Sequence, "sheet1.xml"},
    {"phpss__data__Writer__XLSX__issue.3843a.template.xlsx", Oracle::Transitional, nullptr},
    {"made__xlsx-populate_agile.xlsx", Oracle::Unprotected, "made__plain.xlsx"},
    {"made__xlsx-populate_agile_chinese_password.xlsx", Oracle::Unprotected, "made__plain.xlsx"},
    {"made__xlsx-populate_agile_default_password.xlsx", Oracle::Unprotected, "made__plain.xlsx"},
    {"made__officecrypto_agile.xlsx", Oracle::Unprotected, "made__plain.xlsx"},
    {"made__officecrypto_standard.xlsx", Oracle::Unprotected, "made__plain.xlsx"},
    {"made__libreoffice_standard_chinese_password.xlsx", Oracle::Unprotected, "made__plain.xlsx"},
};

const Alternative* alternativeFor(const std::string& file)
{
    for (const Alternative& a : Alternatives)
        if (file == a.file)
            return &a;
    return nullptr;
}

// Differences where gnumeric is wrong, and why.
bool knownDifference(const std::string& file, const Cell* ours, const QString& ourText, const QString& theirs)
{
    // A cell of type "d" holds an ISO date; gnumeric takes only its year.
    if (file == "sheetjs__xlsx-stream-d-date-cell.xlsx" && ours && ours->kind == CellKind::Date)
        return theirs == ourText.left(4);
    return false;
}

// A copy of the file with '\' in its zip names turned into '/' (same lengths, same bytes otherwise).
QString withSlashes(const std::string& path, const QTemporaryDir& dir)
{
    QFile in(QString::fromStdString(path));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray b = in.readAll();
    std::vector<std::uint8_t> bytes(b.begin(), b.end());
    const zip::Archive archive(bytes.data(), bytes.size(), path);
    for (const zip::Entry& e : archive.entries()) {
        for (std::size_t i = 0; i < e.name.size(); ++i) {
            if (e.name[i] != '\\')
                continue;
            b[static_cast<int>(e.localOffset + 30 + i)] = '/';
            b[static_cast<int>(e.centralOffset + 46 + i)] = '/';
        }
    }
    const QString out = dir.filePath(QStringLiteral("slashes.xlsx"));
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size())
        return {};
    return out;
}

// A copy of a Strict Open XML file in the usual namespaces, every part stored.
QString transitionalCopy(const std::string& path, const QTemporaryDir& dir)
{
    QFile in(QString::fromStdString(path));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = in.readAll();
    const std::vector<std::uint8_t> bytes(b.begin(), b.end());
    const zip::Archive archive(bytes.data(), bytes.size(), path);
    std::vector<xlsxtest::ZipPart> parts;
    for (const zip::Entry& e : archive.entries())
        parts.push_back({e.name, xlsxtest::mapNamespaces(archive.readAll(e), false), true});
    const QString out = dir.filePath(QStringLiteral("transitional.xlsx"));
    QFile f(out);
    const std::string zipped = xlsxtest::zipOf(parts);
    if (!f.open(QIODevice::WriteOnly) || f.write(zipped.data(), static_cast<qint64>(zipped.size())) != static_cast<qint64>(zipped.size()))
        return {};
    return out;
}

// The cells of a worksheet part whose cells and rows may lack positions, read with Qt's own XML
// reader: a row without r follows the row before, a cell without r the cell before.
QMap<QPair<int, int>, QString> cellsInSequence(const std::string& path, const std::string& part,
                                               const QStringList& shared)
{
    QFile in(QString::fromStdString(path));
    in.open(QIODevice::ReadOnly);
    const QByteArray b = in.readAll();
    const std::vector<std::uint8_t> bytes(b.begin(), b.end());
    const zip::Archive archive(bytes.data(), bytes.size(), path);
    const std::string xmlText = archive.readAll(*archive.find(part));
    QXmlStreamReader xml(QByteArray::fromStdString(xmlText));
    QMap<QPair<int, int>, QString> cells;
    int row = -1, col = -1;
    QString type, value;
    bool formula = false;
    auto position = [](const QString& ref, int& r, int& c) {
        static const QRegularExpression re(QStringLiteral("^([A-Z]+)([0-9]+)$"));
        const auto m = re.match(ref);
        c = 0;
        for (QChar ch : m.captured(1))
            c = c * 26 + (ch.unicode() - 'A' + 1);
        --c;
        r = m.captured(2).toInt() - 1;
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            const auto r = xml.attributes().value(QStringLiteral("r"));
            if (name == QLatin1String("row")) {
                row = r.isEmpty() ? row + 1 : r.toInt() - 1;
                col = -1;
            } else if (name == QLatin1String("c")) {
                if (r.isEmpty())
                    ++col;
                else
                    position(r.toString(), row, col);
                type = xml.attributes().value(QStringLiteral("t")).toString();
                value.clear();
                formula = false;
            } else if (name == QLatin1String("f")) {
                formula = true;
            } else if (name == QLatin1String("v") || name == QLatin1String("t")) {
                value += xml.readElementText();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("c") && !value.isEmpty() && !formula) {
            cells[qMakePair(row, col)] = type == QLatin1String("s") ? shared.value(value.toInt()) : value;
        }
    }
    return cells;
}

class XlsxFixtureReading : public ::testing::TestWithParam<XlsxFixture> {
public:
    static void SetUpTestSuite()
    {
        QString description;
        const QString dir = xlsxDir(&description);
        std::printf("Reading %zu .xlsx workbooks of %s: %s\n", allXlsxFixtures().size(), qPrintable(description),
                    qPrintable(dir));
    }
};

} // namespace

TEST_P(XlsxFixtureReading, OpensAndAgreesWithSsconvertOrIsRefused)
{
    const XlsxFixture& fx = GetParam();
    SCOPED_TRACE(fx.file + " — " + fx.notes);
    const Refusal* refusal = refusalFor(fx.file);

    Workbook book;
    try {
        book = readWorkbookFile(fx.path, passwordIn(fx.notes));
    } catch (const WorkbookError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find(fx.file), std::string::npos) << "the message names the file: " << msg;
        ASSERT_NE(refusal, nullptr) << "a readable workbook was refused: " << msg;
        EXPECT_EQ(e.kind(), refusal->kind) << msg;
        EXPECT_NE(msg.find(refusal->says), std::string::npos) << msg;
        return;
    }
    ASSERT_EQ(refusal, nullptr) << "opened a file that should have been refused";

    const Alternative* alternative = alternativeFor(fx.file);
    QTemporaryDir scratch;
    testsupport::SsWorkbook theirs;
    if (!alternative) {
        theirs = testsupport::ssconvertRead(q(fx.path));
    } else if (alternative->oracle == Oracle::Importer) {
        theirs = testsupport::ssconvertReadWith(q(fx.path), QStringLiteral("Gnumeric_Excel:xlsx"));
    } else if (alternative->oracle == Oracle::Slashes) {
        theirs = testsupport::ssconvertReadWith(withSlashes(fx.path, scratch), QStringLiteral("Gnumeric_Excel:xlsx"));
    } else if (alternative->oracle == Oracle::Transitional) {
        theirs = testsupport::ssconvertRead(transitionalCopy(fx.path, scratch));
    } else if (alternative->oracle == Oracle::Unprotected) {
        theirs = testsupport::ssconvertRead(QFileInfo(q(fx.path)).dir().filePath(q(alternative->other)));
    } else if (alternative->oracle == Oracle::SameAs) {
        const std::string other = (QFileInfo(q(fx.path)).dir().filePath(q(alternative->other))).toStdString();
        if (!QFileInfo::exists(q(other)))
            GTEST_SKIP() << alternative->other << " is not in this set";
        const Workbook same = readWorkbookFile(other);
        ASSERT_EQ(book.sheets.size(), same.sheets.size());
        for (std::size_t i = 0; i < book.sheets.size(); ++i) {
            ASSERT_EQ(book.sheets[i].cells.size(), same.sheets[i].cells.size());
            for (std::size_t k = 0; k < book.sheets[i].cells.size(); ++k) {
                const Cell& a = book.sheets[i].cells[k];
                const Cell& b = same.sheets[i].cells[k];
                EXPECT_TRUE(a.row == b.row && a.col == b.col && book.text(a) == same.text(b))
                    << "row " << a.row << " col " << a.col << ": " << book.text(a) << " / " << same.text(b);
            }
        }
        return;
    } else {
        QStringList shared;
        for (std::size_t i = 0; i < book.strings.size(); ++i)
            shared << QString::fromUtf8(book.strings[static_cast<std::uint32_t>(i)].data(),
                                        static_cast<int>(book.strings[static_cast<std::uint32_t>(i)].size()));
        const QMap<QPair<int, int>, QString> cells = cellsInSequence(fx.path, alternative->other, shared);
        ASSERT_FALSE(cells.isEmpty());
        std::size_t compared = 0;
        for (const Cell& c : book.sheets.front().cells) {
            const auto it = cells.constFind(qMakePair(static_cast<int>(c.row), static_cast<int>(c.col)));
            if (c.formula)
                continue;
            ASSERT_NE(it, cells.cend()) << "row " << c.row << " col " << c.col;
            const QString ours = q(book.text(c));
            if (c.kind == CellKind::Number || c.kind == CellKind::Date)
                EXPECT_TRUE(sameNumber(c.number, it.value().toDouble())) << ours.toStdString();
            else
                EXPECT_EQ(ours, it.value());
            ++compared;
        }
        EXPECT_EQ(compared, static_cast<std::size_t>(cells.size()));
        return;
    }
    ASSERT_TRUE(theirs.ok) << theirs.error.toStdString();
    EXPECT_EQ(book.date1904, theirs.date1904);

    QStringList ourNames, theirNames;
    for (const Sheet& s : book.sheets)
        ourNames << q(s.name);
    QVector<testsupport::SsSheet> theirSheets;
    for (const auto& s : theirs.sheets)
        if (!s.looksLikeChart)
            theirSheets << s;
    for (const auto& s : theirSheets)
        theirNames << s.name;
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
            QString diff = wbtest::compareCell(book, ourCell, theirCell, wbtest::Format::Xlsx);
            if (!diff.isEmpty() && theirCell
                && knownDifference(fx.file, ourCell, ourCell ? q(book.text(*ourCell)) : QString(), theirCell->value))
                diff.clear();
            if (!diff.isEmpty() && ++mismatches <= 10)
                ADD_FAILURE() << "sheet \"" << sheet.name << "\" row " << a.first << " col " << a.second << ": "
                              << diff.toStdString();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(AllXlsx, XlsxFixtureReading, ::testing::ValuesIn(allXlsxFixtures()),
                         [](const ::testing::TestParamInfo<XlsxFixture>& info) {
                             std::string s;
                             for (char c : info.param.file)
                                 s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return s;
                         });
