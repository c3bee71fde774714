// The in-place rewrite of an .xlsx: the code column's values change and nothing else. Files
// made by hand (for the cases writers rarely produce), by our writer and by ssconvert, and
// workbooks written by LibreOffice and Excel from the fixtures, are compared entry by entry
// with the original; an independent reader (ssconvert) reads the result.

#include "MakeWorkbook.h"
#include "Ssconvert.h"
#include "TestPaths.h"
#include "XlsxBuild.h"

#include "workbook/CellText.h"
#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"
#include "workbook/WorkbookWriter.h"
#include "xlsx/XlsxCodeRewrite.h"
#include "zip/ZipArchive.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace workbook;
using namespace xlsxtest;
using xlsx::CodeCell;
using xlsx::NewCode;
using xlsx::XlsxCodeRewrite;

namespace {

// Old code -> new code; a number cell takes the number, a text cell the text as written.
using Plan = std::map<std::string, std::string>;

// Builds the plan key of a cell, so a number and a text that mean the same code share one entry:
// the number 1234 and the text "001234" both give "1234". Inner characters are kept, so a text
// that is no code simply finds no match.
std::string keyOf(const CodeCell& c)
{
    if (!c.isText())
        return formatGeneral(c.number);
    std::string t = c.text;
    // A text of blanks only has no first other character, so this erase takes it all, and the
    // steps below then work on an empty string without throwing.
    t.erase(0, t.find_first_not_of(" \t"));
    t.erase(t.find_last_not_of(" \t") + 1);
    // Leading zeros go, but at least one character stays. For "000" no other digit is found, so
    // the minimum is size - 1 = 2 and "0" is left; for "001234" two characters go.
    t.erase(0, std::min(t.find_first_not_of('0'), t.size() - 1));
    return t;
}

// What one run of the rewrite leaves for the checks. The fields are values of their own, so they
// can be used after the XlsxCodeRewrite that made them is gone.
struct Outcome {
    std::vector<std::uint8_t> bytes;
    std::vector<CodeCell> cells;
    bool recalculation = false;
};

// Drives the rewrite as its callers must: find the code cells, build one value pointer for each of
// them in the same order, then apply. Refusals come out as exceptions, which some tests catch.
Outcome rewrite(const std::vector<std::uint8_t>& in, const Plan& plan, const std::string& heading = "单位编码",
                const std::string& sheet = {})
{
    XlsxCodeRewrite r(in.data(), in.size(), "test.xlsx");
    // Has to come first: codeCells() is what the loop below walks, and apply() takes its values by
    // position in that list.
    r.findCodeCells(sheet, heading);
    std::vector<NewCode> codes;
    // The vector `values` holds pointers into `codes`. Room for one code per cell means push_back
    // never reallocates; without it, growth would leave the earlier pointers dangling.
    codes.reserve(r.codeCells().size());
    std::vector<const NewCode*> values;
    for (const CodeCell& c : r.codeCells()) {
        auto it = plan.find(keyOf(c));
        if (it == plan.end()) {
            // A cell the plan does not name still takes a place in the list, as a null pointer, so
            // that value i goes on belonging to cell i. Such a cell keeps its old value.
            values.push_back(nullptr);
            continue;
        }
        // Both forms of the new code are passed, and the cell's type decides which is written.
        // "01003" would be the number 1003 but the text "01003". std::stod throws on a plan value
        // that does not start with a number.
        codes.push_back({std::stod(it->second), it->second});
        values.push_back(&codes.back());
    }
    Outcome out;
    out.bytes = r.apply(values);
    out.cells = r.codeCells();
    out.recalculation = r.recalculationRequested();
    return out;
}

// The texts of a sheet's cells by address ("A2" style keys), as our reader gives them.
std::map<std::string, std::string> textsOf(const std::vector<std::uint8_t>& bytes, std::size_t sheet = 0)
{
    // Reads the result back through the whole reader, so a file whose XML looks right but can no
    // longer be opened fails here.
    const Workbook book = readWorkbook(bytes, "test.xlsx");
    std::map<std::string, std::string> out;
    for (const Cell& c : book.sheets.at(sheet).cells) {
        std::string name;
        // Column letters are base 26 without a zero digit, hence the col - 1 in both places.
        // Zero-based column 27 starts as 28: 27 % 26 = 1 gives B, then 27 / 26 = 1 gives A in
        // front, so "AB".
        for (std::uint32_t col = c.col + 1u; col > 0; col = (col - 1) / 26)
            name.insert(name.begin(), static_cast<char>('A' + (col - 1) % 26));
        // Rows are zero-based in the reader and one-based in addresses. Tests look texts up with
        // operator[], which gives an empty string for an absent cell, so a lost cell shows up as a
        // failed comparison.
        out[name + std::to_string(c.row + 1)] = book.text(c);
    }
    return out;
}

// Gives the unpacked content of one part. A part that is not there gives an empty string, so a
// test searching it for markup fails with a plain message instead of following a null pointer.
std::string entryText(const std::vector<std::uint8_t>& bytes, const std::string& part)
{
    zip::Archive a(bytes.data(), bytes.size(), "test.xlsx");
    const zip::Entry* e = a.find(part);
    return e ? a.readAll(*e) : std::string();
}

// The raw bytes of an entry as it lies in the file (header, data, descriptor).
std::string rawEntry(const zip::Archive& a, const zip::Entry& e)
{
    return std::string(reinterpret_cast<const char*>(a.data() + e.localOffset), e.endOffset - e.localOffset);
}

// The entry's record in the zip directory. Bytes 42 to 45 of such a record hold the offset of the
// local header; they are zeroed on request, because an entry behind one that changed its size
// moves although nothing in it changed.
std::string centralRecord(const zip::Archive& a, const zip::Entry& e, bool withoutOffset)
{
    std::string rec(reinterpret_cast<const char*>(a.data() + e.centralOffset), e.centralLength);
    if (withoutOffset)
        rec.replace(42, 4, 4, '\0');
    return rec;
}

// Every entry other than `changed` is the same bytes in both files (its local header, its
// compressed data and descriptor, its directory record but for where it lies), in the same order.
void expectOtherEntriesUntouched(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                                 const std::set<std::string>& changed)
{
    zip::Archive a(before.data(), before.size(), "before.xlsx");
    zip::Archive b(after.data(), after.size(), "after.xlsx");
    // Both lists are walked with one index below, so a different number of entries has to end the
    // comparison here.
    ASSERT_EQ(a.entries().size(), b.entries().size());
    for (std::size_t i = 0; i < a.entries().size(); ++i) {
        const zip::Entry& x = a.entries()[i];
        const zip::Entry& y = b.entries()[i];
        SCOPED_TRACE(x.name);
        ASSERT_EQ(x.name, y.name);
        EXPECT_EQ(x.localOffset < a.entries().back().localOffset, y.localOffset < b.entries().back().localOffset);
        // Being listed permits a change but does not demand one, so a caller may name a part that
        // only some workbooks need changed. The set is matched against the entry's `part`, not its
        // `name`.
        if (changed.count(x.part)) {
            EXPECT_EQ(a.readAll(x).size() > 0, true);
            continue;
        }
        EXPECT_EQ(rawEntry(a, x), rawEntry(b, y)) << "an entry the rewrite had no business with changed";
        EXPECT_EQ(centralRecord(a, x, true), centralRecord(b, y, true));
    }
}

// The XML of the sheet before and after differ only inside the values of `column`'s cells:
// both cut at every '<' give the same pieces, but for the text after a value's start tag.
void expectOnlyValuesOfColumnDiffer(const std::string& before, const std::string& after, const std::string& column)
{
    // Cuts before every '<', so each piece is a tag with the text that follows it: "<v>12</v>"
    // becomes "<v>12" and "</v>". A changed value therefore alters one piece and never moves the
    // others.
    auto pieces = [](const std::string& s) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < s.size()) {
            // The search starts one past the piece's own '<'; starting on it would find the same
            // place again and the loop would never advance.
            const std::size_t next = s.find('<', at + 1);
            out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
            at = next == std::string::npos ? s.size() : next;
        }
        return out;
    };
    const std::vector<std::string> x = pieces(before), y = pieces(after);
    // Equal counts mean no tag was added or dropped, which is what makes comparing piece i with
    // piece i meaningful.
    ASSERT_EQ(x.size(), y.size()) << "the sheet's markup changed";
    // Kept from one piece to the next: the address stands in the cell's start tag, while the value
    // comes in a later piece, after "<v>" or after "<is>" and "<t>".
    std::string cell;
    int differing = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // rfind with position 0 is a test for a prefix. The space after "<c" keeps "<cols>" and
        // similar names from passing for a cell.
        if (x[i].rfind("<c ", 0) == 0 || x[i].rfind("<x:c ", 0) == 0) {
            const std::size_t r = x[i].find(" r=\"");
            // In <c r="A2"> the match starts at 2, the address at 6, and the closing quote is at
            // 8, so 8 - 2 - 4 = 2 characters, "A2", are taken. A cell without a position gives an
            // empty address, which fails the column check if its value differs.
            cell = r == std::string::npos ? std::string() : x[i].substr(r + 4, x[i].find('"', r + 4) - r - 4);
        }
        if (x[i] == y[i])
            continue;
        ++differing;
        const std::size_t gt = x[i].find('>');
        // The pieces may differ only behind the first '>'. A changed attribute, such as another
        // cell type or style, is reported here.
        ASSERT_EQ(x[i].substr(0, gt + 1), y[i].substr(0, y[i].find('>') + 1)) << "a tag changed: " << x[i];
        const std::string tag = x[i].substr(0, gt + 1);
        // Only bare value and text tags qualify. A difference after "<f>" would mean that a
        // formula was edited, and fails.
        EXPECT_TRUE(tag == "<v>" || tag == "<t>" || tag == "<x:v>" || tag == "<x:t>") << "changed inside " << tag;
        // The letters before the first digit are the column: "A201" gives "A".
        EXPECT_EQ(cell.substr(0, cell.find_first_of("0123456789")), column)
            << "a value outside the code column: " << cell;
    }
    // Two identical sheets would pass everything above, so at least one value must have changed
    // for the comparison to prove anything.
    EXPECT_GT(differing, 0);
}

QByteArray toQt(const std::vector<std::uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

// An unreadable file and an empty one both come back as an empty vector, so callers that depend on
// the content have to check for that themselves.
std::vector<std::uint8_t> readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// True only if every byte was accepted; a short write counts as a failure.
bool writeAll(const QString& path, const std::vector<std::uint8_t>& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(toQt(bytes)) == static_cast<qint64>(bytes.size());
}

// Cells refer to these strings by position, counted from 0: the code heading is 0, "001234" is 2,
// "1234" is 3, the text that is no code is 4 and "5678" is 5. Adding or moving a string here
// changes what the sheets below say, and the first new string the rewrite appends gets 6.
const std::string Shared = sharedStringsXml({"单位编码", "名称", "001234", "1234", "教育局", "5678"});

// Row 1 headings (shared strings), then codes as numbers, shared digit texts, an inline text,
// a formula, a text that is no code, and another column holding the same numbers.
std::string salarySheet()
{
    // B2 and B6 repeat codes the plan names, so a rewrite that went by value alone instead of by
    // column would be caught. A7 is a code cell the plan does not name, and must come through
    // unchanged.
    return sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                    "<row r=\"2\"><c r=\"A2\"><v>1234</v></c><c r=\"B2\"><v>1234</v></c></row>"
                    "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c><c r=\"B3\" t=\"s\"><v>4</v></c></row>"
                    "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>5678</t></is></c></row>"
                    "<row r=\"5\"><c r=\"A5\"><f>B2*1</f><v>1234</v></c></row>"
                    "<row r=\"6\"><c r=\"A6\" t=\"s\"><v>4</v></c><c r=\"B6\"><v>5678</v></c></row>"
                    "<row r=\"7\"><c r=\"A7\" s=\"0\"><v>9999</v></c></row>");
}

} // namespace

TEST(XlsxRewrite, ChangesOnlyTheCodeColumnsValuesKeepingEachCellsType)
{
    const std::vector<std::uint8_t> in = bytesOf(zipOf(workbookParts({{"工资", salarySheet()}}, Shared)));
    // The key "1234" serves both the number in A2 and the text "001234" in A3, since keyOf drops
    // the zeros.
    const Outcome out = rewrite(in, {{"1234", "900001"}, {"5678", "5678000"}});

    // A2 number, A3 shared text "001234", A4 inline "5678"; A5 is a formula, A6 no code, A7 no match.
    ASSERT_EQ(out.cells.size(), 4u);
    std::map<std::string, std::string> texts = textsOf(out.bytes);
    EXPECT_EQ(texts["A2"], "900001");
    EXPECT_EQ(texts["A3"], "900001");
    EXPECT_EQ(texts["A4"], "5678000");
    // The formula's stored result equals a code in the plan, yet it must stay; changing it would
    // leave a value that the formula does not give.
    EXPECT_EQ(texts["A5"], "1234") << "a formula's cell is not the rewrite's";
    EXPECT_EQ(texts["A6"], "教育局");
    EXPECT_EQ(texts["A7"], "9999");
    EXPECT_EQ(texts["B2"], "1234") << "another column holding the same code";
    EXPECT_EQ(texts["B6"], "5678");

    const std::string sheet = entryText(out.bytes, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<c r=\"A2\"><v>900001</v>"), std::string::npos) << "a number stays a number";
    // The table had entries 0 to 5, so the appended "900001" is number 6. The cell keeps t="s" and
    // only its index changes.
    EXPECT_NE(sheet.find("<c r=\"A3\" t=\"s\"><v>6</v>"), std::string::npos) << "a shared text stays shared";
    EXPECT_NE(sheet.find("<c r=\"A4\" t=\"inlineStr\"><is><t>5678000</t></is>"), std::string::npos);
    expectOnlyValuesOfColumnDiffer(entryText(in, "xl/worksheets/sheet1.xml"), sheet, "A");

    // The new text is added at the end of the table, counted in uniqueCount, count unchanged.
    const std::string sst = entryText(out.bytes, "xl/sharedStrings.xml");
    // One cell now refers to a different string, so the number of references stays 6 while the
    // number of strings grows to 7. "5678000" is not added, because A4 holds its text inline; the
    // old "001234" stays in the table, as removing it would shift every later index.
    EXPECT_NE(sst.find("count=\"6\" uniqueCount=\"7\""), std::string::npos) << sst;
    EXPECT_NE(sst.find("<si><t>5678</t></si><si><t>900001</t></si></sst>"), std::string::npos) << sst;

    // The sheet has a formula: Excel is asked to calculate everything again on loading.
    EXPECT_TRUE(out.recalculation);
    // The workbook has no calcPr element, so one is put in directly behind the sheet list.
    EXPECT_NE(entryText(out.bytes, "xl/workbook.xml").find("</sheets><calcPr fullCalcOnLoad=\"1\"/></workbook>"),
              std::string::npos);
    expectOtherEntriesUntouched(in, out.bytes, {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/workbook.xml"});
}

TEST(XlsxRewrite, StrictOpenXmlIsReadAndRewrittenAsTheUsualForm)
{
    // The same parts are packed twice, once as they are and once with their namespaces mapped, so
    // any difference in the results comes from the namespaces alone.
    const std::vector<ZipPart> usual = workbookParts({{"工资", salarySheet()}}, Shared);
    std::vector<ZipPart> strict = usual;
    for (ZipPart& p : strict)
        p.content = mapNamespaces(p.content, true);
    const std::vector<std::uint8_t> strictIn = bytesOf(zipOf(strict));
    const std::vector<std::uint8_t> usualIn = bytesOf(zipOf(usual));
    // Makes sure the mapping took effect; otherwise the comparisons below would set two identical
    // workbooks side by side and pass for nothing.
    ASSERT_NE(entryText(strictIn, "xl/workbook.xml").find("http://purl.oclc.org/ooxml/spreadsheetml/main"),
              std::string::npos);

    EXPECT_EQ(textsOf(strictIn), textsOf(usualIn));
    const Plan plan{{"1234", "900001"}, {"5678", "5678000"}};
    const Outcome out = rewrite(strictIn, plan);
    EXPECT_EQ(textsOf(out.bytes), textsOf(rewrite(usualIn, plan).bytes));
    EXPECT_EQ(textsOf(out.bytes)["A3"], "900001");
    // The file stays in the form it was saved in.
    EXPECT_NE(entryText(out.bytes, "xl/worksheets/sheet1.xml").find("http://purl.oclc.org/ooxml/spreadsheetml/main"),
              std::string::npos);
}

TEST(XlsxRewrite, ReusesASharedStringThatIsThereAndLeavesTheOtherPartsAlone)
{
    const std::vector<std::uint8_t> in
        = bytesOf(zipOf(workbookParts({{"工资",
                                        sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                                                 "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c></row>")}},
                                      Shared)));
    // A2 points to "001234", and the new text "5678" is already string 5. The cell is pointed
    // there and nothing is appended, which is why the shared strings are not among the parts
    // allowed to change below.
    const Outcome out = rewrite(in, {{"1234", "5678"}});
    EXPECT_EQ(textsOf(out.bytes)["A2"], "5678");
    EXPECT_NE(entryText(out.bytes, "xl/worksheets/sheet1.xml").find("<v>5</v>"), std::string::npos);
    EXPECT_FALSE(out.recalculation) << "no formula anywhere: the workbook part stays";
    expectOtherEntriesUntouched(in, out.bytes, {"xl/worksheets/sheet1.xml"});
}

TEST(XlsxRewrite, FindsHeadingRowAndColumnAsTheTableViewDoes)
{
    // Two empty rows (a cell holding an empty string is no value), the heading row starting in C.
    const std::string rows = "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t></t></is></c></row>"
                             "<row r=\"4\"><c r=\"C4\" t=\"inlineStr\"><is><t>名称</t></is></c>"
                             "<c r=\"D4\" t=\"inlineStr\"><is><t>单位编码</t></is></c></row>"
                             "<row r=\"5\"><c r=\"C5\"><v>1</v></c><c r=\"D5\"><v>1</v></c></row>";
    // The heading stands in D4, so D is the code column, although C5 holds the same number as D5.
    // Only the position of the heading can tell the two apart.
    const std::vector<std::uint8_t> in = bytesOf(zipOf(workbookParts({{"S", sheetXml(rows)}})));
    const Outcome out = rewrite(in, {{"1", "2"}});
    std::map<std::string, std::string> texts = textsOf(out.bytes);
    EXPECT_EQ(texts["C5"], "1");
    EXPECT_EQ(texts["D5"], "2");

    // No such heading, no such sheet: refused, with the names in the message.
    try {
        // The name asked for is part of the heading "单位编码" but not all of it, so this also shows
        // that a heading has to match as a whole.
        rewrite(in, {{"1", "2"}}, "编码");
        ADD_FAILURE() << "a missing column was not refused";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::NoSuchColumn);
        EXPECT_NE(std::string(e.what()).find("编码"), std::string::npos);
    }
    try {
        // The heading is one the sheet has, so the refusal can only come from the sheet's name.
        rewrite(in, {{"1", "2"}}, "单位编码", "工资");
        ADD_FAILURE() << "a missing sheet was not refused";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::NoSuchSheet);
    }
}

TEST(XlsxRewrite, HandlesWhatWritersRarelyProduce)
{
    // Every case holds the code 12 in a different spelling and gets the plan 12 -> 34. `expected`
    // checks what a reader sees, `written` how the XML says it.
    struct Case {
        const char* name;
        std::string sheet;
        const char* cell;     // the code cell
        const char* expected; // its text afterwards
        const char* written;  // what the sheet's XML holds afterwards
    };
    const std::string ns = std::string(" xmlns:x=\"") + MainNs + "\"";
    // The rich text has the runs "0" and "12", which join to "012" and match the key "12"; the
    // result is a single run without the bold. Without positions, cells are counted, so the second
    // cell of the second row is B2. The reference &#49; is the digit 1, so "&#49;2" reads as 12.
    // The last case puts 3 << 20 = 3145728 characters into an attribute of the cell's own start
    // tag, directly before the value.
    const Case cases[] = {
        {"prefixed namespace",
         "<?xml version=\"1.0\"?><x:worksheet" + ns
             + "><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>单位编码</x:t></x:is></x:c>"
               "</x:row><x:row r=\"2\"><x:c r=\"A2\"><x:v>12</x:v></x:c></x:row></x:sheetData></x:worksheet>",
         "A2", "34", "<x:v>34</x:v>"},
        {"rich inline text becomes one run",
         sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>单位编码</t></is></c></row><row r=\"2\"><c "
                  "r=\"A2\" t=\"inlineStr\"><is><r><t>0</t></r><r><rPr><b/></rPr><t>12</t></r></is></c></row>"),
         "A2", "34", "<is><t>34</t></is>"},
        {"cells and rows without positions",
         sheetXml("<row><c t=\"inlineStr\"><is><t>x</t></is></c><c t=\"inlineStr\"><is><t>单位编码</t></is></c></row>"
                  "<row><c><v>5</v></c><c><v>12</v></c></row>"),
         "B2", "34", "<c><v>34</v></c>"},
        {"spaces and line ends around the value",
         sheetXml("<row r=\"1\">\r\n <c r=\"A1\" t=\"inlineStr\">\r\n <is>\r\n <t>单位编码</t>\r\n </is>\r\n "
                  "</c>\r\n</row>\r\n<row r=\"2\"><c r=\"A2\">\r\n<v> 12 </v>\r\n</c></row>"),
         "A2", "34", "<v>34</v>"},
        {"comments, a processing instruction and CDATA",
         sheetXml("<!-- made by hand --><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[单位编码]]></t></is>"
                  "</c></row><?pi x?><row r=\"2\"><c r=\"A2\" t=\"str\"><v>12</v></c></row>"),
         "A2", "34", "t=\"str\"><v>34</v>"},
        {"entities in the value",
         sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&#21333;&#20301;&#32534;&#30721;</t></is></c>"
                  "</row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>&#49;2</t></is></c></row>"),
         "A2", "34", "<t>34</t>"},
        {"a value split across a tag longer than a read",
         sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>单位编码</t></is></c></row><row r=\"2\"><c r=\"A2\" "
                  "xmlns:y=\""
                  + std::string(3 << 20, 'y') + "\"><v>12</v></c></row>"),
         "A2", "34", "<v>34</v>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> in = bytesOf(zipOf(workbookParts({{"S", c.sheet}})));
        Outcome out;
        // The exception, if there is one, is caught here and reported under the case's name, so
        // the test does not end in an unexplained throw.
        ASSERT_NO_THROW(out = rewrite(in, {{"12", "34"}}));
        EXPECT_EQ(textsOf(out.bytes)[c.cell], c.expected);
        // The reader trims and joins, so a right text alone would not show that the markup has the
        // intended form.
        EXPECT_NE(entryText(out.bytes, "xl/worksheets/sheet1.xml").find(c.written), std::string::npos);
        expectOtherEntriesUntouched(in, out.bytes, {"xl/worksheets/sheet1.xml"});
    }
}

TEST(XlsxRewrite, KeepsEachEntrysPackingDescriptorsStoredEntriesAndComment)
{
    std::vector<ZipPart> parts = workbookParts(
        {{"S",
          sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\"><v>1234</v></c>"
                   "<c r=\"B2\" t=\"s\"><v>2</v></c></row>")}},
        Shared);
    for (ZipPart& p : parts) {
        // Each property is given to entries on both sides where it matters: the descriptor to the
        // sheet, which is rewritten, and to _rels/.rels, which is copied. The stored entries are
        // both copied, so they must not come out compressed.
        p.descriptor = p.name.find("sheet1") != std::string::npos || p.name.find("_rels/.rels") != std::string::npos;
        p.stored = p.name.find("sharedStrings") != std::string::npos || p.name.find("Content") != std::string::npos;
    }
    const std::vector<std::uint8_t> in = bytesOf(zipOf(parts, "a comment at the end"));
    const Outcome out = rewrite(in, {{"1234", "77"}});
    EXPECT_EQ(textsOf(out.bytes)["A2"], "77");
    expectOtherEntriesUntouched(in, out.bytes, {"xl/worksheets/sheet1.xml"});
    zip::Archive a(out.bytes.data(), out.bytes.size(), "out.xlsx");
    const zip::Entry* sheet = a.find("xl/worksheets/sheet1.xml");
    ASSERT_NE(sheet, nullptr);
    // Bit 3 of the flags says that checksum and sizes follow the data in a descriptor. Readers
    // rely on it to know where those values are, so flag and layout have to stay together.
    EXPECT_TRUE(sheet->flags & 0x0008) << "the rewritten entry keeps its descriptor";
    // A zip comment is the last thing in the archive, so its 20 characters must be the last 20
    // bytes.
    EXPECT_EQ(std::string(out.bytes.end() - 20, out.bytes.end()), "a comment at the end");

    // A stored sheet stays stored.
    for (ZipPart& p : parts)
        p.stored = p.name.find("sheet1") != std::string::npos;
    // Only `stored` was set anew in the loop above; the descriptor choices still stand. The sheet
    // is therefore stored and has a descriptor at once.
    const std::vector<std::uint8_t> stored = bytesOf(zipOf(parts));
    const Outcome out2 = rewrite(stored, {{"1234", "77"}});
    zip::Archive b(out2.bytes.data(), out2.bytes.size(), "out.xlsx");
    // Method 0 is the zip format's number for data that is not compressed.
    EXPECT_EQ(b.find("xl/worksheets/sheet1.xml")->method, 0);
    EXPECT_EQ(textsOf(out2.bytes)["A2"], "77");
}

TEST(XlsxRewrite, AsksForRecalculationWhereverTheWorkbookHasFormulas)
{
    const std::string plain = sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                                       "<row r=\"2\"><c r=\"A2\"><v>1234</v></c></row>");
    // The formula is on the second sheet, which the rewrite does not edit. It must still be
    // noticed, because it may depend on a code that changes.
    const std::string withFormula = sheetXml("<row r=\"1\"><c r=\"A1\"><f>Sheet1!A2</f><v>1234</v></c></row>");
    struct Case {
        const char* name;
        std::vector<SheetSpec> sheets;
        std::string workbookExtra;
        const char* expected; // in workbook.xml afterwards; nullptr: the part is not touched
    };
    // The cases cover the ways the request can be written: a new element, an attribute added to an
    // existing one, an attribute switched from 0 to 1 in place, and a new element between others.
    // In the last, the schema fixes the order of the workbook's children: calcPr belongs after
    // definedNames and before fileRecoveryPr.
    const Case cases[] = {
        {"no formula anywhere", {{"S", plain}}, "", nullptr},
        {"a formula on another sheet",
         {{"S", plain}, {"T", withFormula}},
         "",
         "</sheets><calcPr fullCalcOnLoad=\"1\"/></workbook>"},
        {"calculation properties there",
         {{"S", plain}, {"T", withFormula}},
         "<calcPr calcId=\"191029\"/>",
         "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>"},
        {"full calculation switched off",
         {{"S", plain}, {"T", withFormula}},
         "<calcPr fullCalcOnLoad=\"0\" calcId=\"1\"></calcPr>",
         "<calcPr fullCalcOnLoad=\"1\" calcId=\"1\"></calcPr>"},
        {"elements after where they go",
         {{"S", plain}, {"T", withFormula}},
         "<definedNames/><fileRecoveryPr repairLoad=\"1\"/><extLst/>",
         "<definedNames/><calcPr fullCalcOnLoad=\"1\"/><fileRecoveryPr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> in = bytesOf(zipOf(workbookParts(c.sheets, Shared, {}, c.workbookExtra)));
        const Outcome out = rewrite(in, {{"1234", "5"}});
        EXPECT_EQ(textsOf(out.bytes)["A2"], "5");
        if (!c.expected) {
            EXPECT_FALSE(out.recalculation);
            // Without a formula, workbook.xml is compared byte for byte like any other part.
            expectOtherEntriesUntouched(in, out.bytes, {"xl/worksheets/sheet1.xml"});
        } else {
            EXPECT_TRUE(out.recalculation);
            EXPECT_NE(entryText(out.bytes, "xl/workbook.xml").find(c.expected), std::string::npos)
                << entryText(out.bytes, "xl/workbook.xml");
            // The second sheet is not in the set, so the one with the formula has to come through
            // byte for byte.
            expectOtherEntriesUntouched(in, out.bytes, {"xl/worksheets/sheet1.xml", "xl/workbook.xml"});
        }
    }
}

TEST(XlsxRewrite, RefusesSheetsItCannotChangeSafely)
{
    struct Case {
        const char* name;
        std::string sheet;
        WorkbookError::Kind kind;
        const char* says;
    };
    // The kinds differ in meaning: Unsupported is for input that may be valid but is not handled,
    // Damaged for XML that breaks the rules. The UTF-16 sample gives its length, 6, because it
    // contains zero bytes and would otherwise end at the first of them.
    const Case cases[] = {
        {"rows out of order",
         sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"3\"><c r=\"A3\"><v>1</v></c></row>"
                  "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"),
         WorkbookError::Kind::Unsupported, "out of order"},
        {"UTF-16", std::string("\xFF\xFE<\0w\0", 6), WorkbookError::Kind::Unsupported, "UTF-8"},
        {"another encoding declared", "<?xml version=\"1.0\" encoding=\"GBK\"?><worksheet><sheetData/></worksheet>",
         WorkbookError::Kind::Unsupported, "UTF-8"},
        {"tags that do not match", sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</c></row>"), WorkbookError::Kind::Damaged,
         "matches no start tag"},
        {"cut off", sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>").substr(0, 150),
         WorkbookError::Kind::Damaged, "cut short"},
        {"a DTD", "<!DOCTYPE worksheet [<!ENTITY a \"b\">]><worksheet/>", WorkbookError::Kind::Damaged, "DTD"},
        {"an unknown entity", sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&a;</t></is></c></row>"),
         WorkbookError::Kind::Damaged, "character reference"},
        {"a bad cell position", sheetXml("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>"), WorkbookError::Kind::Damaged,
         "1A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shared strings are needed by the first case, whose heading is string 0. It gets past
        // the heading and is refused for row 2 coming after row 3.
        const std::vector<std::uint8_t> in = bytesOf(zipOf(workbookParts({{"S", c.sheet}}, Shared)));
        try {
            rewrite(in, {{"1", "2"}});
            ADD_FAILURE() << "not refused";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // The name is the one rewrite() passes in; a message has to say which file it is
            // about.
            EXPECT_NE(std::string(e.what()).find("test.xlsx"), std::string::npos) << e.what();
        }
    }
}

TEST(XlsxRewrite, OurWritersWorkbook)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ours.xlsx"));
    {
        WorkbookWriter w(path.toStdString());
        w.setCell(1, 1, "单位编码");
        w.setCell(1, 2, "单位名称");
        // Row r holds 100000 + r % 7, so A4 has 100004 and A5 has 100005. Each code repeats every
        // seven rows, which gives many cells to change with unchanged ones between them.
        for (std::uint32_t r = 2; r <= 200; ++r) {
            w.setNumber(r, 1, 100000 + r % 7);
            w.setCell(r, 2, "教育局" + std::to_string(r));
        }
        // The one code held as text, below the numbers. Its new value 200003 is a text the table
        // does not hold yet, hence the shared strings among the parts that may change.
        w.setCell(201, 1, "100003", TextPrefix::Quote);
        w.save();
    }
    const std::vector<std::uint8_t> in = readAll(path);
    const Outcome out = rewrite(in, {{"100003", "200003"}, {"100005", "200005"}});
    std::map<std::string, std::string> texts = textsOf(out.bytes);
    EXPECT_EQ(texts["A4"], "100004");
    EXPECT_EQ(texts["A5"], "200005");
    EXPECT_EQ(texts["A201"], "200003") << "a prefixed text code stays text";
    expectOnlyValuesOfColumnDiffer(entryText(in, "xl/worksheets/sheet1.xml"),
                                   entryText(out.bytes, "xl/worksheets/sheet1.xml"), "A");
    expectOtherEntriesUntouched(in, out.bytes, {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"});

    // An independent reader sees the new codes.
    const QString result = dir.filePath(QStringLiteral("rewritten.xlsx"));
    ASSERT_TRUE(writeAll(result, out.bytes));
    const testsupport::SsWorkbook theirs = testsupport::ssconvertRead(result);
    ASSERT_TRUE(theirs.ok) << theirs.error.toStdString();
    // These keys are (row, column) counted from 0: (4, 0) is A5, (200, 0) is A201 and (3, 0) is
    // A4.
    EXPECT_EQ(theirs.sheets[0].cells.value(qMakePair(4, 0)).value, QStringLiteral("200005"));
    EXPECT_EQ(theirs.sheets[0].cells.value(qMakePair(200, 0)).value, QStringLiteral("200003"));
    EXPECT_EQ(theirs.sheets[0].cells.value(qMakePair(3, 0)).value, QStringLiteral("100004"));
}

TEST(XlsxRewrite, SsconvertsWorkbook)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    {
        // The block ends the life of the QFile, which closes it and flushes its buffer; ssconvert
        // would otherwise read an incomplete CSV.
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray text = "单位名称,单位编码,备注\n";
        // Number r lands in sheet row r + 2, below the heading. B5 is r = 3 with 500003, B6 is r =
        // 4 with 500004, and B9 is r = 7 with 500007.
        for (int r = 0; r < 300; ++r)
            text += "财政局" + QByteArray::number(r) + "," + QByteArray::number(500000 + r % 11) + ",x\n";
        f.write(text);
    }
    const QString path = dir.filePath(QStringLiteral("gnumeric.xlsx"));
    ASSERT_EQ(testsupport::ssconvertWrite(csv, path), QString());
    const std::vector<std::uint8_t> in = readAll(path);
    // The second new code is the first old one. Each cell is looked up once by what it held, so B9
    // ends as 500003 and is not carried on to 600003.
    const Outcome out = rewrite(in, {{"500003", "600003"}, {"500007", "500003"}});
    ASSERT_FALSE(out.bytes.empty());
    std::map<std::string, std::string> texts = textsOf(out.bytes);
    EXPECT_EQ(texts["B5"], "600003");
    EXPECT_EQ(texts["B9"], "500003");
    EXPECT_EQ(texts["B6"], "500004");
    expectOnlyValuesOfColumnDiffer(entryText(in, "xl/worksheets/sheet1.xml"),
                                   entryText(out.bytes, "xl/worksheets/sheet1.xml"), "B");
    expectOtherEntriesUntouched(in, out.bytes, {"xl/worksheets/sheet1.xml"});

    const QString result = dir.filePath(QStringLiteral("rewritten.xlsx"));
    ASSERT_TRUE(writeAll(result, out.bytes));
    const testsupport::SsWorkbook theirs = testsupport::ssconvertRead(result);
    ASSERT_TRUE(theirs.ok) << theirs.error.toStdString();
    EXPECT_EQ(theirs.sheets[0].cells.value(qMakePair(4, 1)).value, QStringLiteral("600003"));
    EXPECT_EQ(theirs.sheets[0].cells.value(qMakePair(8, 1)).value, QStringLiteral("500003"));
}

// Workbooks that LibreOffice and Excel wrote, from the fixtures: a numeric column rewritten.
TEST(XlsxRewrite, WorkbooksOfOtherPrograms)
{
    struct Case {
        const char* file;
        const char* heading;
        const char* column;
        const char* from; // a code some cell holds
        const char* to;
    };
    // A heading is whatever text the heading row shows, even digits as in the second case. Each
    // `from` has to occur under its heading, or the rewrite has nothing to change and the test
    // fails.
    const Case cases[] = {
        {"xlsx/phpss__data__Reader__XLSX__issue.2450.xlsx", "Année de naissance", "C", "1932", "1999"},
        {"xlsx/calamine__date.xlsx", "15", "B", "16", "26"},
        {"xlsx/hutool__hutool-poi__src__test__resources__aaa.xlsx", "年龄", "C", "11", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> in = readAll(testsupport::fixturePath(QString::fromUtf8(c.file)));
        ASSERT_FALSE(in.empty());
        const Outcome out = rewrite(in, {{c.from, c.to}}, c.heading);
        // Empty bytes are how the rewrite reports that no cell got a new value.
        ASSERT_FALSE(out.bytes.empty()) << "nothing matched";
        expectOnlyValuesOfColumnDiffer(entryText(in, "xl/worksheets/sheet1.xml"),
                                       entryText(out.bytes, "xl/worksheets/sheet1.xml"), c.column);
        // The strings may change or not, depending on how the program stored its codes. The
        // workbook part is allowed only if recalculation was reported, so a change to it without
        // that report fails.
        std::set<std::string> changed{"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"};
        if (out.recalculation)
            changed.insert("xl/workbook.xml");
        expectOtherEntriesUntouched(in, out.bytes, changed);
    }
}

// The rewrite the windows and xlstool run, on an .xlsx file: the same pipeline as for .xls.
TEST(XlsxRewriteFile, TheWholeListInOnePassWithTheFileReplacedOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("工资数据.xlsx"));
    // The column mixes types on purpose: 1001 as a number in B2 and B4, the text "001002" in B3,
    // and in B5 the number 7, which no replacement names.
    ASSERT_EQ(wbtest::makeWorkbook(
                  path,
                  {{QStringLiteral("工资"),
                    {{"姓名", "单位编码"}, {"张三", 1001}, {"李四", "001002"}, {"王五", 1001}, {"赵六", 7}}}}),
              QString());
    const std::vector<std::uint8_t> original = readAll(path);
    const std::string backup = dir.filePath(QStringLiteral("工资数据(替换前).xlsx")).toStdString();

    // A number cell cannot take a code no double holds: refused before anything is written.
    try {
        // Above 2^53 = 9007199254740992 a double holds only even whole numbers, so the odd
        // 12345678901234567 would be rounded and the cell would show a different code.
        rewriteWorkbook({path.toStdString(), "", "单位编码", {{"1001", "12345678901234567"}}, backup});
        ADD_FAILURE() << "an inexact code was taken";
    } catch (const ReplacementError& e) {
        EXPECT_EQ(e.problem(), ReplacementError::Problem::NewCodeNotExactAsNumber);
    }
    // A refusal must leave no trace: the workbook has its old bytes and no backup was made.
    EXPECT_EQ(readAll(path), original);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(backup)));

    // Chained: 1001 -> 2001 -> 3001; the text cell takes its new code as written.
    const RewriteRequest request{path.toStdString(),
                                 "",
                                 "单位编码",
                                 {{"1001", "2001"}, {"2001", "3001"}, {"1002", "01003"}, {"5", "6"}},
                                 backup};
    std::vector<std::uint8_t> inMemory;
    // Runs on the bytes in memory before the file is replaced, so both ways start from the same
    // workbook and their results can be compared byte for byte below.
    rewriteWorkbookBytes(original, inMemory, request);
    const RewriteResult r = rewriteWorkbook(request);
    // B2 and B4 count under 1001 and B3 under 1002. The second replacement stays at 0 although it
    // carried both 1001 cells on to 3001, because no cell held 2001 at the start.
    EXPECT_EQ(r.changedPerReplacement, (std::vector<std::uint64_t>{2, 0, 1, 0})); // counted under the code each cell held
    EXPECT_EQ(r.cellsChanged, 3u);
    EXPECT_EQ(r.sheet, "工资");
    EXPECT_TRUE(r.fileWritten);
    const std::vector<std::uint8_t> rewritten = readAll(path);
    EXPECT_EQ(rewritten, inMemory) << "the same request makes the same bytes";
    std::map<std::string, std::string> texts = textsOf(rewritten);
    EXPECT_EQ(texts["B2"], "3001");
    // The old text "001002" was matched by the code 1002, and the new one keeps its leading zero
    // because the cell is text; a number cell could not hold it.
    EXPECT_EQ(texts["B3"], "01003");
    EXPECT_EQ(texts["B4"], "3001");
    EXPECT_EQ(texts["B5"], "7");
    EXPECT_EQ(readAll(QString::fromStdString(backup)), original) << "the previous workbook is kept";

    // Nothing matches: the file is not touched.
    const RewriteResult none = rewriteWorkbook({path.toStdString(), "工资", "单位编码", {{"4242", "1"}}, {}});
    EXPECT_FALSE(none.fileWritten);
    // Compared with the bytes of the first rewrite, not with the original: the earlier result must
    // survive a request that matches nothing.
    EXPECT_EQ(readAll(path), rewritten);
}
