// A worksheet part reaches the scanner in pieces, inflated on the scanning thread or ahead of it
// on a second one. However it is cut, it must read the same cells at the same byte positions and
// fail with the same message at the same place: every part of the repository's .xlsx workbooks
// and a few made to break, cut into pieces from one byte up.

#include "TestPaths.h"
#include "XlsxBuild.h"

#include "workbook/Workbook.h"
#include "xlsx/XlsxSheetScan.h"
#include "zip/ZipArchive.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>

using namespace workbook;
using namespace xlsxtest;

namespace {

// Everything the scanner found in a part, as text, then the refusal, if any.
struct Scan {
    std::string cells;
    std::string error;
    double lastProgress = 0;
};

template <typename Run> Scan scanWith(const zip::Archive& archive, const zip::Entry& entry, Run run)
{
    Scan out;
    std::ostringstream s;
    xlsx::SheetScanner scanner("book.xlsx", "Sheet1", entry.name, [&](xlsx::ScannedCell& c) {
        s << c.xml.row << ',' << c.xml.col << " t" << static_cast<int>(c.xml.type) << " s" << c.xml.style << " f"
          << c.xml.formula << c.xml.haveValue << c.xml.haveInline << " [" << c.xml.value << "] @" << c.start << ' '
          << c.valueBegin << '-' << c.valueEnd << ' ' << c.inlineBegin << '-' << c.inlineEnd << ' ' << c.textBegin
          << '-' << c.textEnd << ' ' << c.plainInline << c.inlinePrefix << '\n';
    });
    try {
        run(archive, entry, scanner, [&](double p) { out.lastProgress = p; });
        s << "dimension " << scanner.dimension() << " formula " << scanner.sawFormula();
    } catch (const WorkbookError& e) {
        out.error = e.what();
    }
    out.cells = s.str();
    return out;
}

struct Cut {
    std::size_t chunk;
    bool ahead;
};

// Data that fails to inflate fails where the piece being inflated fails, so the cells before the
// failure differ with the pieces' size; `inflateFails` then only asks for the same message.
void expectSameInPieces(const std::vector<std::uint8_t>& bytes, const std::string& what,
                        std::initializer_list<Cut> cuts, bool inflateFails = false)
{
    const zip::Archive archive(bytes.data(), bytes.size(), what);
    int parts = 0;
    for (const zip::Entry& entry : archive.entries()) {
        if (entry.part.size() < 4 || entry.part.compare(entry.part.size() - 4, 4, ".xml") != 0)
            continue;
        ++parts;
        const Scan whole = scanWith(archive, entry, [](auto& a, auto& e, auto& scanner, auto progress) {
            xlsx::scanPartInPieces(a, e, scanner, std::size_t{1} << 30, false, progress);
        });
        const Scan usual = scanWith(archive, entry, [](auto& a, auto& e, auto& scanner, auto progress) {
            xlsx::scanPart(a, e, scanner, progress);
        });
        EXPECT_EQ(usual.error, whole.error) << what;
        if (!inflateFails) {
            EXPECT_EQ(usual.cells, whole.cells) << what;
        }
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(what + " " + entry.name + " in pieces of " + std::to_string(cut.chunk)
                         + (cut.ahead ? " inflated ahead" : " inflated in turn"));
            const Scan pieces = scanWith(archive, entry, [&](auto& a, auto& e, auto& scanner, auto progress) {
                xlsx::scanPartInPieces(a, e, scanner, cut.chunk, cut.ahead, progress);
            });
            if (!inflateFails) {
                EXPECT_EQ(pieces.cells, whole.cells);
            }
            EXPECT_EQ(pieces.error, whole.error);
            if (whole.error.empty()) {
                EXPECT_EQ(pieces.lastProgress, 1.0);
            }
        }
    }
    EXPECT_GT(parts, 0) << what;
}

// Each .xml part of `bytes` cut at every byte and in larger pieces: stored as it is (tiny pieces
// of deflated data cost the inflater far more than they would ever cost in use), then deflated.
void expectSameInEveryPiece(const std::vector<std::uint8_t>& bytes, const std::string& what)
{
    const zip::Archive archive(bytes.data(), bytes.size(), what);
    for (const zip::Entry& entry : archive.entries()) {
        if (entry.part.size() < 4 || entry.part.compare(entry.part.size() - 4, 4, ".xml") != 0)
            continue;
        ZipPart stored{entry.name, archive.readAll(entry)};
        stored.stored = true;
        expectSameInPieces(bytesOf(zipOf({stored})), what + " (stored)",
                           {{1, false}, {2, false}, {7, false}, {100, false}, {100, true}, {4096, true}});
    }
    expectSameInPieces(bytes, what, {{4096, false}, {4096, true}, {65536, true}});
}

std::vector<std::uint8_t> fileBytes(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray b = f.readAll();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

} // namespace

TEST(XlsxPieces, RealWorkbooksReadAlikeHoweverTheyAreCut)
{
    const QDir dir(testsupport::fixturePath(QStringLiteral("xlsx")));
    const QStringList files = dir.entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        const auto bytes = fileBytes(dir.filePath(file));
        if (!zip::hasZipSignature(bytes.data(), bytes.size()))
            continue; // encrypted with a password: no zip to cut until it is decrypted
        expectSameInEveryPiece(bytes, file.toStdString());
    }
}

TEST(XlsxPieces, CellsOfEveryShapeAndBrokenSheetsReadAlikeHoweverTheyAreCut)
{
    const std::string cells
        = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a&amp;b\r\nc</t></is></c>"
          "<c r=\"B1\" t=\"s\" s=\"3\">\n      <v>0</v>\n    </c><c r=\"C1\"><f>A1</f><v>2.5</v></c>"
          "<c r=\"D1\" t=\"inlineStr\"><is><r><t>x</t></r><r><t xml:space=\"preserve\"> y</t></r></is></c>"
          "<c r=\"E1\" t=\"str\"><v><![CDATA[<&>]]></v></c><c r=\"F1\" t=\"e\"><v>#N/A</v></c></row>"
          "<row><c><v>&#x41;&#66;</v></c><c t=\"b\"><v>1</v></c></row>";
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"every shape", sheetXml(cells)},
        {"a reference XML does not know", sheetXml("<row r=\"1\"><c r=\"A1\"><v>1&nbsp;</v></c></row>")},
        {"cut in a tag", sheetXml(cells).substr(0, 300)},
        {"an end tag that matches nothing", sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</w></c></row>")},
        {"a DTD", "<?xml version=\"1.0\"?><!DOCTYPE x []>" + sheetXml(cells)},
    };
    for (const auto& c : cases)
        expectSameInEveryPiece(bytesOf(zipOf({{"xl/worksheets/sheet1.xml", c.xml}})), c.name);
}

TEST(XlsxPieces, BrokenDeflateDataFailsAlikeWhenInflatedAhead)
{
    // A large part whose deflate data is broken half-way: the second thread's failure reaches the
    // scanning thread after the cells before it, and stopping early leaves no thread behind.
    ZipPart part = largePart("xl/worksheets/sheet1.xml",
                             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                             "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row>",
                             std::uint64_t{3} << 20, "</sheetData></worksheet>");
    for (std::size_t i = part.deflated.size() / 2; i < part.deflated.size() / 2 + 64; ++i)
        part.deflated[i] = static_cast<char>(part.deflated[i] ^ 0x5A);
    const std::vector<std::uint8_t> bytes = bytesOf(zipOf({part}));
    expectSameInPieces(bytes, "broken deflate data", {{4096, false}, {4096, true}, {65536, true}}, true);
    const zip::Archive archive(bytes.data(), bytes.size(), "broken.xlsx");
    const Scan scan = scanWith(archive, archive.entries().front(), [](auto& a, auto& e, auto& scanner, auto progress) {
        xlsx::scanPartInPieces(a, e, scanner, 4096, true, progress);
    });
    EXPECT_NE(scan.cells.find("0,0 "), std::string::npos) << scan.cells;
    EXPECT_NE(scan.error.find("broken.xlsx"), std::string::npos) << scan.error;
}
