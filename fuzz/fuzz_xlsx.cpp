// The .xlsx side of the workbook fuzz target. A zip input goes to the reader as it is; an input
// that starts with "XLSXSHEET\n" is a worksheet's XML, packed here into a workbook (stored, with
// true CRCs) so that mutations reach the XML instead of dying in the compressed data.
//
// Beyond "no crash", the rewrite's own reading of the sheet is checked against the reader's:
// every cell it would change holds, for the reader, the code it was taken for, and after the
// rewrite every cell reads as before but the changed ones, which read as their new codes.
#include "fuzz_xlsx.h"

#include "workbook/CellText.h"
#include "workbook/Workbook.h"
#include "xlsx/XlsxCells.h"
#include "xlsx/XlsxCodeRewrite.h"
#include "core/EngineError.h"
#include "xlsx/XlsxPackage.h"
#include "xlsx/XlsxReader.h"
#include "xlsx/XmlParts.h"
#include "zip/ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace workbook;

namespace {

// Appends the low 16 bits of v, low byte first, as zip records store their numbers; higher bits
// are dropped. 0x4b50 gives the bytes 50 4b.
void put16(std::string& s, std::uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" mark that opens a zip
// entry.
void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Builds the archive in one pass: each part adds its local header and content to out and its
// directory record to dir, and dir goes behind all the contents at the end. Sizes and offsets are
// 32-bit and the entry count 16-bit, with no zip64 records.
std::vector<std::uint8_t> storedZip(const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string out, dir;
    for (const auto& [name, content] : parts) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        // Taken before anything of this part is appended: the directory record has to point at the
        // first byte of the local header, not at the content.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // These 26 bytes, from the version needed to the length of the extra field, are laid out
        // alike in the local header and in the directory record, so they are built once and used
        // in both. A field added or resized here shifts both records.
        std::string header;
        put16(header, 20);
        put16(header, 0);
        put16(header, 0); // stored
        put32(header, 0);
        put32(header, crc);
        // Compressed and uncompressed size, in that order; they are equal because the content is
        // stored.
        put32(header, static_cast<std::uint32_t>(content.size()));
        put32(header, static_cast<std::uint32_t>(content.size()));
        put16(header, static_cast<std::uint32_t>(name.size()));
        put16(header, 0);
        put32(out, 0x04034b50);
        out += header + name + content;
        put32(dir, 0x02014b50);
        put16(dir, 20);
        // The directory record has a "made by" version in front of the shared fields. Behind them
        // come the comment length, the disk number, the internal and external attributes and the
        // offset of the local header, and only then the name.
        dir += header;
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir += name;
    }
    // Must be read before dir is appended, as the end record gives the place where the directory
    // starts.
    const auto dirOffset = static_cast<std::uint32_t>(out.size());
    out += dir;
    put32(out, 0x06054b50);
    // One 32-bit zero fills two 16-bit fields, the number of this disk and of the disk where the
    // directory starts.
    put32(out, 0);
    put16(out, static_cast<std::uint32_t>(parts.size()));
    put16(out, static_cast<std::uint32_t>(parts.size()));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, dirOffset);
    put16(out, 0);
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

// The input becomes sheet "S", the first one, which is the sheet rewriteAndCompare works on. The
// fixed parts give its cells something to refer to: shared strings 0 to 3, where string 2 is "12"
// with a phonetic run beside it, and styles 0 to 2, of which 1 is a custom date format and 2 the
// built-in format 14. Sheet "T" holds a formula on S!A2 and has no r attributes, so its places
// have to be counted.
std::vector<std::uint8_t> packageAround(const std::string& sheet)
{
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    return storedZip({
        {"_rels/.rels",
         "<Relationships><Relationship Id=\"a\" Type=\"" + rel
             + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"s\"/><sheet name=\"T\" "
         "r:id=\"t\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"s\" Type=\"" + rel
             + "worksheet\" Target=\"sheet.xml\"/><Relationship "
               "Id=\"t\" Type=\""
             + rel + "worksheet\" Target=\"other.xml\"/><Relationship Id=\"u\" Type=\"" + rel
             + "sharedStrings\" Target=\"strings.xml\"/><Relationship Id=\"v\" Type=\"" + rel
             + "styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/sheet.xml", sheet},
        {"xl/other.xml", "<worksheet><sheetData><row><c><f>S!A2</f><v>1</v></c></row></sheetData></worksheet>"},
        {"xl/strings.xml",
         "<sst uniqueCount=\"4\"><si><t>单位编码</t></si><si><t>001234</t></si><si><r><t>12</t></r>"
         "<rPh><t>x</t></rPh></si><si><t>名称</t></si></sst>"},
        {"xl/styles.xml",
         "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
         "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
    });
}

// The worksheet read through expat, as the reader read it before it had a tokenizer of its
// own: the oracle the reader's sheets are compared with.
class ExpatSheet : public xml::Handler {
public:
    ExpatSheet(Workbook& book, Sheet& sheet, const xlsx::CellContext& context, const std::string& displayName)
        : m_book(book)
        , m_sheet(sheet)
        , m_context(context)
        , m_displayName(displayName)
    {
    }

    // Works as three nested states: outside sheetData everything but its start is ignored, inside
    // it rows and cells are placed, and inside a cell only the children that carry its value
    // matter. A row or c met while a cell is open is therefore ignored.
    void start(xml::Parser& p, std::string_view name, const xml::Attributes& a) override
    {
        if (!m_inData) {
            if (name == "sheetData")
                m_inData = true;
            return;
        }
        if (m_inCell) {
            if (name == "v") {
                // Drops text gathered from an earlier is, so a v that follows it stands alone.
                m_cell.value.clear();
                m_cell.haveValue = true;
                m_inValue = true;
                p.wantText(true);
            } else if (name == "f") {
                // Only the fact is kept. Text is not switched on here, so the formula's own
                // characters never reach the value.
                m_cell.formula = true;
            } else if (name == "is") {
                // An is behind a v keeps the v's text and appends to it: v "5" and then t "a"
                // gives "5a".
                if (!m_cell.haveValue)
                    m_cell.value.clear();
                m_inInline = true;
                m_cell.haveInline = true;
            } else if (name == "rPh") {
                // A depth rather than a flag, lowered again in end(). While it is above zero a t
                // is skipped, so a run "12" with the phonetic text "x" reads as "12".
                ++m_phonetic;
            } else if (name == "t" && m_inInline && m_phonetic == 0) {
                m_inValue = true;
                p.wantText(true);
            }
            return;
        }
        if (name == "row") {
            const char* r = a.get("r");
            if (r) {
                std::uint32_t row = 0;
                // The attribute counts from 1 and m_row from 0: r="5" is stored as 4, while r="0"
                // and anything above 1048576, the last row of an .xlsx sheet, is refused.
                if (!xlsx::parseXmlIndex(r, row) || row == 0 || row > 1048576u)
                    badPlace(p, std::string("行号“") + r + "”");
                m_row = row - 1;
            } else {
                // A row without r follows the one before it: after r="5" it gets index 5.
                // m_rowSeen tells the first row apart, which gets 0, since m_row is 0 both before
                // any row and in the first one.
                m_row = m_rowSeen ? m_row + 1 : 0;
            }
            m_rowSeen = true;
            m_nextCol = 0;
        } else if (name == "c") {
            startCell(p, a);
        }
    }

    void end(xml::Parser& p, std::string_view name) override
    {
        if (!m_inData)
            return;
        if (m_inCell) {
            if (name == "v" || name == "t") {
                m_inValue = false;
                p.wantText(false);
            } else if (name == "is") {
                m_inInline = false;
            } else if (name == "rPh") {
                --m_phonetic;
            } else if (name == "c") {
                // The cell is decoded only at its end tag, because f, v and is may come in any
                // order and each may alter the result. Where decodeCell returns false, no cell is
                // recorded.
                m_inCell = false;
                Cell c;
                bool ownText;
                if (xlsx::decodeCell(m_cell, m_context, c, ownText)) {
                    // Text that belongs to the cell itself goes into the same table as the shared
                    // strings, and c.text then refers to that entry.
                    if (ownText)
                        c.text = m_book.strings.add(m_cell.value);
                    push(c);
                }
            }
            return;
        }
        if (name == "sheetData")
            m_inData = false;
    }

    void text(xml::Parser&, const char* data, std::size_t size) override
    {
        // Appends, since expat may hand over one run of text in several calls, for example around
        // an entity.
        if (m_inValue)
            m_cell.value.append(data, size);
    }

    // To be called once the whole part is parsed: push() only notes that cells came out of order,
    // and the sorting is done here in one go.
    void finish()
    {
        if (m_unordered)
            xlsx::putInOrder(m_sheet.cells);
    }

private:
    [[noreturn]] void badPlace(const xml::Parser& p, const std::string& what)
    {
        fail(WorkbookError::Kind::Damaged, m_displayName,
                   "工作表" + quoted(m_sheet.name) + "（" + p.partName() + " 第 " + std::to_string(p.line())
                       + " 行）的" + what + "不对");
    }

    void startCell(xml::Parser& p, const xml::Attributes& a)
    {
        if (!m_rowSeen)
            badPlace(p, "单元格不在任何行中，位置");
        // One m_cell serves all cells of the sheet, so each flag, the value and the phonetic depth
        // are reset; anything left over would show up in the next cell.
        m_inCell = true;
        m_cell.formula = m_cell.haveValue = m_cell.haveInline = false;
        m_cell.value.clear();
        m_inInline = m_inValue = false;
        m_phonetic = 0;
        const char* r = a.get("r");
        if (r) {
            // The reference sets the row as well as the column, so a cell may land in another row
            // than the one around it. m_row stays as it is, and a following cell without r goes
            // back to it.
            if (!xlsx::parseCellReference(r, m_cell.row, m_cell.col))
                badPlace(p, std::string("单元格位置“") + r + "”");
        } else {
            // Column indexes run from 0 to 16383. After a cell in the last column, one without r
            // has no place left.
            if (m_nextCol >= 16384u)
                badPlace(p, "单元格个数");
            m_cell.row = m_row;
            m_cell.col = m_nextCol;
        }
        // Counts on from the cell just placed, not from the number of cells: behind C2 (index 2) a
        // cell without r gets index 3, which is D2.
        m_nextCol = m_cell.col + 1;
        const char* t = a.get("t");
        m_cell.type = xlsx::valueTypeOf(t ? t : "");
        const char* s = a.get("s");
        // A missing or unreadable s means style 0; without this the style of the previous cell
        // would stay in m_cell.
        if (!(s && xlsx::parseXmlIndex(s, m_cell.style)))
            m_cell.style = 0;
    }

    void push(const Cell& c)
    {
        std::vector<Cell>& cells = m_sheet.cells;
        if (!cells.empty()) {
            const Cell& last = cells.back();
            // A second cell at the same place counts as out of order too, hence <= for the column.
            if (c.row < last.row || (c.row == last.row && c.col <= last.col))
                m_unordered = true;
        }
        cells.push_back(c);
    }

    Workbook& m_book;
    Sheet& m_sheet;
    const xlsx::CellContext& m_context;
    const std::string& m_displayName;

    bool m_inData = false;
    bool m_rowSeen = false;
    std::uint32_t m_row = 0;
    std::uint32_t m_nextCol = 0;

    bool m_inCell = false;
    bool m_inInline = false;
    bool m_inValue = false;
    int m_phonetic = 0;
    xlsx::CellXml m_cell;
    bool m_unordered = false;
};

// Aborts instead of throwing, so that libFuzzer records the input and none of the callers' catch
// blocks can swallow a failed check.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

const Cell* cellAt(const Sheet& sheet, std::uint32_t row, std::uint32_t col)
{
    // Sheet::find is given a 16-bit column. Without the test the cast would wrap, and column 65536
    // would find the cell in column 0.
    return col > 0xFFFF ? nullptr : sheet.find(row, static_cast<std::uint16_t>(col));
}

// Runs in two halves. First the code cells the rewrite found are held against the cells the reader
// has; then each gets a fixed new code, the result is read again and compared with book cell by
// cell.
void rewriteAndCompare(const std::vector<std::uint8_t>& package, const Workbook& book)
{
    if (book.sheets.empty())
        return;
    const Sheet& sheet = book.sheets.front();
    // The heading: the leftmost non-empty text of the first row that holds a value.
    const SheetTable table = tableOf(book, sheet);
    if (table.empty)
        return;
    std::string heading;
    std::uint32_t headingCol = 0;
    for (const Cell& c : sheet.cells) {
        if (c.row != table.headingRow)
            continue;
        // Stops at the first cell with text, and headingCol then belongs to that text. If every
        // cell of the row reads as empty, heading is left empty and the test below ends the
        // comparison.
        heading = book.text(c);
        headingCol = c.col;
        if (!heading.empty())
            break;
    }
    if (heading.empty() || heading.size() > 1000)
        return;

    xlsx::XlsxCodeRewrite rewrite(package.data(), package.size(), "fuzz.xlsx");
    try {
        rewrite.findCodeCells(sheet.name, heading);
    } catch (const WorkbookError&) {
        return; // the rewrite may refuse what the reader takes (cells out of order, UTF-16)
    }
    const std::vector<xlsx::CodeCell>& cells = rewrite.codeCells();
    for (const xlsx::CodeCell& c : cells) {
        const Cell* ours = cellAt(sheet, c.row, headingCol);
        check(ours && !ours->formula && c.row > table.headingRow);
        // A date is a number shown through a date style, so a numeric code cell may have either
        // kind for the reader; what has to agree is the number itself.
        if (c.isText())
            check(ours->kind == CellKind::Text && book.text(*ours) == c.text);
        else
            check((ours->kind == CellKind::Number || ours->kind == CellKind::Date) && ours->number == c.number);
    }
    // Every number below the heading in the column is one of them.
    std::size_t numbers = 0, codeNumbers = 0;
    for (const Cell& c : sheet.cells)
        if (c.col == headingCol && c.row > table.headingRow && !c.formula && c.kind == CellKind::Number)
            ++numbers;
    for (const xlsx::CodeCell& c : cells)
        codeNumbers += c.isText() ? 0 : 1;
    // Only a lower bound: codeNumbers may include cells the reader calls dates, which numbers
    // leaves out. With two plain numbers and one date among the code cells it is 3 against 2.
    check(codeNumbers >= numbers);

    // Both stand for 7, but the text form has leading zeros that a number cannot hold. This shows
    // afterwards whether a text cell stayed text ("0077") and a numeric one stayed a number (7).
    const xlsx::NewCode number{7, "7"}, text{7, "0077"};
    // Runs parallel to cells: entry i is the new code for code cell i. It holds pointers to the
    // two locals above, so these have to live until apply() is done.
    std::vector<const xlsx::NewCode*> values;
    for (const xlsx::CodeCell& c : cells)
        values.push_back(c.isText() ? &text : &number);
    std::vector<std::uint8_t> out;
    try {
        out = rewrite.apply(values);
    } catch (const WorkbookError&) {
        return;
    }
    // With nothing to change, apply() must give no bytes at all, and there is no workbook to read
    // back.
    if (cells.empty()) {
        check(out.empty());
        return;
    }
    Workbook after;
    try {
        after = readWorkbook(out, "fuzz.xlsx");
    } catch (const WorkbookError&) {
        std::abort(); // the rewrite of a readable workbook must read
    }
    check(after.sheets.size() == book.sheets.size());
    // Keyed by row and column for the lookup below. The values point into the rewrite's own list,
    // so rewrite has to outlive the map.
    std::map<std::pair<std::uint32_t, std::uint32_t>, const xlsx::CodeCell*> changed;
    for (const xlsx::CodeCell& c : cells)
        changed[{c.row, headingCol}] = &c;
    for (std::size_t s = 0; s < book.sheets.size(); ++s) {
        const Sheet& x = book.sheets[s];
        const Sheet& y = after.sheets[s];
        check(x.name == y.name && x.cells.size() == y.cells.size());
        for (std::size_t i = 0; i < x.cells.size(); ++i) {
            const Cell& a = x.cells[i];
            const Cell& b = y.cells[i];
            check(a.row == b.row && a.col == b.col);
            // The rewrite was asked for the first sheet only. A cell at the same place on another
            // sheet must not count as changed, so there the lookup is skipped.
            auto it = s == 0 ? changed.find({a.row, a.col}) : changed.end();
            if (it == changed.end()) {
                check(book.text(a) == after.text(b));
            } else if (it->second->isText()) {
                check(b.kind == CellKind::Text && after.text(b) == "0077");
            } else {
                // Compares the number, not the text: a cell with a date style reads as a date, not
                // as "7".
                check((b.kind == CellKind::Number || b.kind == CellKind::Date) && b.number == 7);
            }
        }
    }
}

// Every sheet reads through expat as the reader read it; a part expat refuses may be one the
// tokenizer takes (it checks less), never the other way round.
void compareWithExpat(const std::vector<std::uint8_t>& package, const Workbook& book)
{
    xlsx::Package pkg(package.data(), package.size(), "fuzz.xlsx");
    Workbook oracle;
    oracle.date1904 = pkg.date1904();
    const std::vector<bool> dateStyles = pkg.readDateStyles();
    // The shared strings go into the table before any sheet is read, in the order of the part,
    // because shared string cells refer to them by index.
    pkg.readSharedStrings([&oracle](std::string&& text) { oracle.strings.add(text); });
    xlsx::CellContext context;
    context.dateStyles = &dateStyles;
    // Taken now, while the table holds the shared strings alone; the cells' own texts that
    // ExpatSheet adds later are not part of this count.
    context.sharedCount = oracle.strings.size();
    context.date1904 = oracle.date1904;
    check(pkg.sheets().size() == book.sheets.size());
    for (std::size_t i = 0; i < pkg.sheets().size(); ++i) {
        // Made anew for each sheet, so the cells gathered before expat gave up on a part are
        // dropped with it.
        Sheet sheet;
        sheet.name = pkg.sheets()[i].name;
        ExpatSheet handler(oracle, sheet, context, "fuzz.xlsx");
        try {
            xml::parsePart(pkg.archive(), *pkg.sheets()[i].entry, handler);
        } catch (const WorkbookError&) {
            continue;
        }
        handler.finish();
        const Sheet& ours = book.sheets[i];
        check(sheet.cells.size() == ours.cells.size());
        for (std::size_t k = 0; k < sheet.cells.size(); ++k) {
            const Cell& a = sheet.cells[k];
            const Cell& b = ours.cells[k];
            check(a.row == b.row && a.col == b.col && a.kind == b.kind && a.formula == b.formula);
            // Compares the strings themselves, as each workbook has its own string table and the
            // indexes need not agree.
            check(oracle.text(a) == book.text(b));
        }
    }
}

} // namespace

void fuzzXlsx(const std::uint8_t* data, std::size_t size)
{
    static const char Magic[] = "XLSXSHEET\n";
    std::vector<std::uint8_t> package;
    // The length is tested first so that memcmp stays inside the input. The marker is 10 bytes
    // without its closing zero, and an input of exactly 10 bytes gives a worksheet part with no
    // content.
    if (size >= 10 && std::memcmp(data, Magic, 10) == 0)
        package = packageAround(std::string(reinterpret_cast<const char*>(data) + 10, size - 10));
    else if (zip::hasZipSignature(data, size))
        package.assign(data, data + size);
    else
        return;
    Workbook book;
    try {
        book = readWorkbook(package, "fuzz.xlsx");
        // The texts are not kept; asking for each one runs the formatting of numbers and dates on
        // whatever values the input holds.
        for (const Sheet& sheet : book.sheets)
            for (const Cell& c : sheet.cells)
                (void)book.text(c);
    } catch (const WorkbookError&) {
        return;
    }
    try {
        // Errors in a single sheet are caught inside. What gets out comes from opening the package
        // again or from its date system, styles, shared strings or sheet list, all of a package
        // that has just been read.
        compareWithExpat(package, book);
    } catch (const WorkbookError&) {
        std::abort(); // what read once reads again
    }
    try {
        // Failed checks abort and do not throw, so the catch here only takes a WorkbookError from
        // steps outside the function's own try blocks, such as making the XlsxCodeRewrite.
        rewriteAndCompare(package, book);
    } catch (const WorkbookError&) {
    }
}
