// The .xlsx form of WorkbookWriter: the package written by hand, each sheet's XML deflated as
// its rows arrive into one spool file of zip entries, the small parts (workbook, styles,
// relationships, content types) added at the end. Texts are inline strings, as a writer that
// streams rows has to keep them (no shared-string table needs holding in memory).
#include "workbook/WorkbookError.h"
#include "core/WorkbookWriterBackend.h"
#include "core/WorkbookWriterFiles.h"
#include "zip/ZipWriter.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace workbook::detail {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The longest result is seven characters, such as _x000B_ for a vertical tab, which with the
// terminator fills the buffer exactly. Code points above 0xFFFF do not fit.
void appendEscape(std::string& out, unsigned codePoint)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "_x%04X_", codePoint);
    out += buf;
}

// Bytes after which a text needs a closer look: markup, controls, '_' (of _xHHHH_) and 0xEF
// (the lead byte of U+FFFE and U+FFFF).
struct SpecialBytes {
    // Filled at compile time. Tab and line feed are marked with the other controls although
    // appendXlsxText lets them through: a mark only ends its fast copy, it does not by itself mean
    // an escape.
    bool table[256] = {};
    constexpr SpecialBytes()
    {
        for (int c = 0; c < 0x20; ++c)
            table[c] = true;
        table[static_cast<unsigned char>('<')] = true;
        table[static_cast<unsigned char>('>')] = true;
        table[static_cast<unsigned char>('&')] = true;
        table[static_cast<unsigned char>('_')] = true;
        table[0xEF] = true;
    }
};
constexpr SpecialBytes Special;

} // namespace

// Escapes text for element content. The leading run of unmarked bytes is copied in one go and only
// the rest is looked at byte by byte, so ordinary text costs one scan and one append.
void appendXlsxText(std::string& out, std::string_view utf8)
{
    std::size_t plain = 0;
    while (plain < utf8.size() && !Special.table[static_cast<unsigned char>(utf8[plain])])
        ++plain;
    out.append(utf8.data(), plain);
    for (std::size_t i = plain; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '\r') {
            out += "&#13;"; // a raw one would be read back as a line feed
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            // XML 1.0 forbids these controls even as character references, so they take the
            // _xHHHH_ form: byte 0x01 becomes _x0001_.
            appendEscape(out, c);
        } else if (c == '_' && i + 6 < utf8.size() && utf8[i + 1] == 'x' && isHex(utf8[i + 2]) && isHex(utf8[i + 3])
                   && isHex(utf8[i + 4]) && isHex(utf8[i + 5]) && utf8[i + 6] == '_') {
            // Only the opening underscore is escaped: _x0041_ goes out as _x005F_x0041_, which
            // decodes to the original seven characters. The loop goes on at the x, so the closing
            // underscore is tested in its turn and both openings in _x0041_x0042_ are escaped.
            appendEscape(out, '_'); // the text itself reads _xHHHH_: keep it from being decoded
        } else if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF
                   && (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE) {
            // The bytes are EF BF BE or EF BF BF, and the low bit of the third picks between the
            // two code points. The step over two bytes keeps them from being written again.
            appendEscape(out, 0xFFFE | (static_cast<unsigned char>(utf8[i + 2]) & 1)); // U+FFFE, U+FFFF
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
}

namespace {

constexpr std::uint32_t XlsxMaxRows = 1048576;
constexpr std::uint32_t XlsxMaxColumns = 16384;
// Sheet XML gathers into pieces of this size before it is deflated.
constexpr std::size_t XmlPiece = 1 << 18;

// Cell formats of styles.xml, in <cellXfs> order.
constexpr int XfQuotePrefix = 1;
// These are positions in the cellXfs list of stylesPart, so both must change together. putValue
// writes them as a single digit, which limits them to 9.
constexpr int XfDate = 2;
constexpr int XfDateTime = 3;
static_assert(XfQuotePrefix == 1, "a prefixed text cell is written with s=\"1\" (putText)");

const char* const XmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* const MainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const RelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string attributeText(const std::string& utf8)
{
    std::string out;
    for (char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The part names must match the entries addSheet begins, counted from sheet1.xml. Each sheet needs
// an override because the default for the xml extension is plain application/xml.
std::string contentTypes(std::size_t sheets)
{
    std::string x = XmlHead;
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    for (std::size_t i = 1; i <= sheets; ++i)
        x += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i)
            + ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    x += "</Types>";
    return x;
}

std::string packageRels()
{
    return std::string(XmlHead)
        + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
          "Target=\"xl/workbook.xml\"/></Relationships>";
}

// A sheet's position gives its sheetId and relationship id, the first being 1 and rId1.
// workbookRels must hand out the same ids; it gives the styles the next free one, rId4 after three
// sheets.
std::string workbookPart(const std::vector<std::string>& names)
{
    std::string x = XmlHead;
    x += std::string("<workbook xmlns=\"") + MainNs + "\" xmlns:r=\"" + RelNs + "\">"
        + "<bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>";
    for (std::size_t i = 0; i < names.size(); ++i)
        x += "<sheet name=\"" + attributeText(names[i]) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId"
            + std::to_string(i + 1) + "\"/>";
    x += "</sheets></workbook>";
    return x;
}

std::string workbookRels(std::size_t sheets)
{
    std::string x = XmlHead;
    x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 1; i <= sheets; ++i)
        x += "<Relationship Id=\"rId" + std::to_string(i)
            + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
              "Target=\"worksheets/sheet"
            + std::to_string(i) + ".xml\"/>";
    x += "<Relationship Id=\"rId" + std::to_string(sheets + 1)
        + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
          "Target=\"styles.xml\"/></Relationships>";
    return x;
}

// The default format, the same with the text prefix, a date and a date with its time of day
// (written as ISO dates, which every locale reads alike).
std::string stylesPart()
{
    // Ids below 164 belong to built-in number formats, so the custom ones start there. Spreadsheet
    // programs expect the first two fills to be none and gray125. Entry 0 of cellXfs is the
    // default, which cells use by having no s attribute.
    return std::string(XmlHead) + "<styleSheet xmlns=\"" + MainNs + "\">"
        + "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
          "<numFmt numFmtId=\"165\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm:ss\"/></numFmts>"
          // No theme part: the font names itself, not a theme's.
          "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
          "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
          "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
          "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
          "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
          "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
          "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" quotePrefix=\"1\"/>"
          "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
          "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
          "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
          "</styleSheet>";
}

// Streams one sheet at a time: addSheet begins a zip entry, the put methods append cells to m_xml,
// pieceDone passes full pieces to the zip writer, and writeTo completes the package and copies the
// spool to the target. Cells must arrive in row order, and by column within a row, because nothing
// already written can be moved.
class XlsxBackend final : public WriterBackend {
public:
    XlsxBackend()
        : m_spool("the .xlsx workbook")
        , m_zip([this](const std::uint8_t* data, std::size_t size) { m_spool.append(data, size); })
    {
        m_xml.reserve(XmlPiece + 4096);
    }

    std::uint32_t maxRows() const override { return XlsxMaxRows; }
    std::uint32_t maxColumns() const override { return XlsxMaxColumns; }

    void addSheet(const std::string& name) override
    {
        endSheet();
        // Added before the part name is built, so numbering starts at 1. The first sheet is also
        // the one marked tabSelected, in line with activeTab 0 in workbookPart.
        m_names.push_back(name);
        m_zip.beginEntry("xl/worksheets/sheet" + std::to_string(m_names.size()) + ".xml");
        m_xml = XmlHead;
        m_xml += std::string("<worksheet xmlns=\"") + MainNs + "\" xmlns:r=\"" + RelNs + "\"><sheetViews><sheetView "
            + (m_names.size() == 1 ? "tabSelected=\"1\" " : "") + "workbookViewId=\"0\"/></sheetViews>"
            + "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
        m_open = true;
        // m_row may still equal the new sheet's first row; with this flag false, startCell opens a
        // row element all the same.
        m_rowOpen = false;
    }

    void putText(std::uint32_t row, std::uint32_t column, std::string_view utf8, std::u16string_view,
                 bool quotePrefix) override
    {
        startCell(row, column);
        // startCell stops inside the r attribute, so both strings begin with its closing quote.
        m_xml += quotePrefix ? "\" s=\"1\" t=\"inlineStr\"><is><t" : "\" t=\"inlineStr\"><is><t";
        // Without the attribute a reader may drop white space at the ends of the text. The test
        // for empty comes first because front() and back() need a character.
        if (!utf8.empty()
            && (utf8.front() == ' ' || utf8.back() == ' ' || utf8.front() == '\t' || utf8.back() == '\t'
                || utf8.front() == '\n' || utf8.back() == '\n'))
            m_xml += " xml:space=\"preserve\"";
        m_xml += '>';
        appendXlsxText(m_xml, utf8);
        m_xml += "</t></is></c>";
        pieceDone();
    }

    void putNumber(std::uint32_t row, std::uint32_t column, double value) override { putValue(row, column, value, 0); }

    void putDate(std::uint32_t row, std::uint32_t column, double serial, bool withTime) override
    {
        putValue(row, column, serial, withTime ? XfDateTime : XfDate);
    }

    void writeTo(TargetFile& file) override
    {
        endSheet();
        // These parts depend on the final list of sheets, so they follow the last sheet's data.
        // finish must run before the spool is copied, since what it writes passes through the
        // spool too.
        m_zip.addEntry("[Content_Types].xml", contentTypes(m_names.size()));
        m_zip.addEntry("_rels/.rels", packageRels());
        m_zip.addEntry("xl/workbook.xml", workbookPart(m_names));
        m_zip.addEntry("xl/_rels/workbook.xml.rels", workbookRels(m_names.size()));
        m_zip.addEntry("xl/styles.xml", stylesPart());
        m_zip.finish();
        BufferedTargetWriter out(file);
        m_spool.copyTo([&](const void* data, std::size_t size) { out(data, size); });
        out.flush();
    }

private:
    void putValue(std::uint32_t row, std::uint32_t column, double value, int xf)
    {
        startCell(row, column);
        if (xf != 0) {
            m_xml += "\" s=\"";
            m_xml += static_cast<char>('0' + xf);
        }
        m_xml += "\"><v>";
        char buf[32];
        // to_chars ignores the locale, so the decimal separator is a point, and the shortest form
        // still reads back as the same double.
        const auto r = std::to_chars(buf, buf + sizeof buf, value + 0.0); // shortest; -0 as 0
        m_xml.append(buf, r.ptr);
        m_xml += "</v></c>";
        pieceDone();
    }

    // Opens the row when it is new and writes `<c r="B7` for the cell.
    void startCell(std::uint32_t row, std::uint32_t column)
    {
        char number[12];
        const auto n = std::to_chars(number, number + sizeof number, row + 1);
        // Coming back to an earlier row would open a second element with the same number, so the
        // cells of a row must come together.
        if (!m_rowOpen || row != m_row) {
            if (m_rowOpen)
                m_xml += "</row>";
            m_xml += "<row r=\"";
            m_xml.append(number, n.ptr);
            m_xml += "\">";
            m_row = row;
            m_rowOpen = true;
        }
        m_xml += "<c r=\"";
        appendColumnName(column);
        m_xml.append(number, n.ptr);
    }

    // Column letters have no zero digit, hence the c - 1 in each step; they come out last first
    // and are then reversed. Column 27 starts with c = 28: 27 % 26 = 1 gives B, c becomes 1 and
    // gives A, so the name is AB. The last column, 16383, is XFD, and the buffer relies on names
    // this short.
    void appendColumnName(std::uint32_t column)
    {
        char letters[4];
        int n = 0;
        for (std::uint32_t c = column + 1; c > 0; c = (c - 1) / 26)
            letters[n++] = static_cast<char>('A' + (c - 1) % 26);
        while (n > 0)
            m_xml += letters[--n];
    }

    // Runs after each complete cell, so m_xml passes the piece size by at most one cell. clear()
    // lets the next piece reuse the memory.
    void pieceDone()
    {
        if (m_xml.size() >= XmlPiece) {
            m_zip.write(m_xml);
            m_xml.clear();
        }
    }

    void endSheet()
    {
        if (!m_open)
            return;
        if (m_rowOpen)
            m_xml += "</row>";
        m_xml += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                 "footer=\"0.3\"/></worksheet>";
        m_zip.write(m_xml);
        m_xml.clear();
        m_zip.endEntry();
        m_open = false;
    }

    // Declared before m_zip, whose callback appends to it: members are destroyed in reverse order,
    // so the spool outlives the zip writer.
    SpoolFile m_spool;
    zip::Writer m_zip;
    std::vector<std::string> m_names;
    std::string m_xml;
    // Row of the last cell, counted from 0; it means something only while m_rowOpen is true.
    std::uint32_t m_row = 0;
    bool m_rowOpen = false;
    bool m_open = false;
};

} // namespace

std::unique_ptr<WriterBackend> makeXlsxBackend() { return std::make_unique<XlsxBackend>(); }

} // namespace workbook::detail
