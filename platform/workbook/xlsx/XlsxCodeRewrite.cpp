/*
 * Replaces the codes in one column of an .xlsx worksheet by editing bytes in place instead of
 * rebuilding the workbook. findCodeCells streams the sheet through a scanner into
 * CodeColumnFinder, which locates the heading and records the byte range of each code cell's
 * value. apply works from the cells and shared strings this leaves in the members, so
 * findCodeCells has to run first. apply turns the new codes into edits, streams the same sheet
 * again and splices them in at the recorded offsets, then adds new shared strings and a request
 * for recalculation where needed. The shared strings and workbook parts are read whole, and
 * OutlineHandler gives the positions where text goes in.
 */
#include "xlsx/XlsxCodeRewrite.h"

#include "core/EngineError.h"
#include "xlsx/XlsxSheetScan.h"
#include "xlsx/XmlParts.h"
#include "zip/ZipRewrite.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>

namespace workbook::xlsx {

namespace {

using Kind = WorkbookError::Kind;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A text cell holding a code: digits only, blanks around allowed.
bool holdsDigits(const std::string& text)
{
    // Only spaces and tabs count as blanks here, not line breaks. " 0012 " passes; "12 3", "-5",
    // "1.5" and a text of blanks alone do not.
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    if (b == e)
        return false;
    for (std::size_t i = b; i < e; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Enough for element content, which is the only place its result goes. Quotes stay as they are, so
// the result must not be used as an attribute value.
std::string escapeText(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The qualified name of the tag that starts at `tag` ("<x:sst ..." -> "x:sst").
std::string_view tagName(std::string_view tag)
{
    std::size_t n = 1;
    while (n < tag.size() && !isBlank(tag[n]) && tag[n] != '/' && tag[n] != '>')
        ++n;
    return tag.substr(1, n - 1);
}

// Keeps the colon, so the result can be put straight before a local name: "x:sst" gives "x:", and
// "sst" gives an empty string.
std::string prefixOf(std::string_view qualified)
{
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? std::string() : std::string(qualified.substr(0, colon + 1));
}

// Where the value of the attribute with this local name lies in a start tag; false if absent.
bool findAttribute(std::string_view tag, std::string_view local, std::size_t& begin, std::size_t& end)
{
    // Starts just after the tag's name; the 1 is for the opening bracket. Each round reads one
    // name, its equals sign and its quoted value.
    std::size_t k = 1 + tagName(tag).size();
    while (k < tag.size()) {
        while (k < tag.size() && isBlank(tag[k]))
            ++k;
        const std::size_t nameStart = k;
        while (k < tag.size() && tag[k] != '=' && !isBlank(tag[k]) && tag[k] != '>' && tag[k] != '/')
            ++k;
        const std::string_view name = tag.substr(nameStart, k - nameStart);
        while (k < tag.size() && isBlank(tag[k]))
            ++k;
        // Also the normal way out: at the closing bracket or slash the name is empty and no equals
        // sign follows, so the attribute is absent.
        if (k >= tag.size() || tag[k] != '=')
            return false;
        ++k;
        while (k < tag.size() && isBlank(tag[k]))
            ++k;
        if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\''))
            return false;
        const char quote = tag[k++];
        const std::size_t valueStart = k;
        // The value ends at the same kind of quote that opened it, so the other kind may occur
        // inside. Slashes and brackets in a value are jumped over with it.
        const std::size_t close = tag.find(quote, k);
        if (close == std::string_view::npos)
            return false;
        const std::size_t colon = name.rfind(':');
        const std::string_view nameLocal = colon == std::string_view::npos ? name : name.substr(colon + 1);
        // Any prefix is accepted, but namespace declarations are skipped: xmlns:count declares a
        // prefix and is not an attribute called count.
        if (nameLocal == local && name.substr(0, 5) != "xmlns") {
            begin = valueStart;
            end = close;
            return true;
        }
        k = close + 1;
    }
    return false;
}

// The root element of a small part and the elements directly inside it, with their positions.
class OutlineHandler : public xml::Handler {
public:
    struct Element {
        std::string name; // local
        std::uint64_t offset;
        std::size_t length;
    };

    void start(xml::Parser& p, std::string_view name, const xml::Attributes&) override
    {
        // The depth is that of the parent: 0 for the root, 1 for its direct children. Deeper
        // elements only move the counter, so the list stays short even for a long part.
        if (m_depth == 0) {
            rootOffset = p.eventOffset();
            rootLength = p.eventLength();
        } else if (m_depth == 1) {
            children.push_back({std::string(name), p.eventOffset(), p.eventLength()});
        }
        ++m_depth;
    }
    void end(xml::Parser& p, std::string_view) override
    {
        // Back at depth 0 means this is the end of the root. Its offset is where new last children
        // can be inserted.
        if (--m_depth == 0) {
            rootEndOffset = p.eventOffset();
            rootEndLength = p.eventLength();
        }
    }

    std::uint64_t rootOffset = 0;
    std::size_t rootLength = 0;
    std::uint64_t rootEndOffset = 0;
    std::size_t rootEndLength = 0; // 0: the root is an empty-element tag
    std::vector<Element> children;

private:
    int m_depth = 0;
};

OutlineHandler outlineOf(const std::string& xmlText, const std::string& displayName, const std::string& part)
{
    // The whole text is fed as one final piece, so the offsets reported by the parser can be used
    // as indexes into xmlText.
    OutlineHandler outline;
    xml::Parser parser(outline, displayName, part);
    parser.feed(xmlText.data(), xmlText.size(), true);
    return outline;
}

// Patterns of a formula element in a worksheet's XML ("<f>", "<f t=…>", "<x:f/>").
bool holdsFormulaTag(const char* data, std::size_t size)
{
    // Each pattern includes the character after the name, so longer names starting with f do not
    // match. Cell text such as "x:f " can match by chance; that costs no more than a needless
    // recalculation.
    static const char* const patterns[] = {"<f>", "<f ", "<f/", ":f>", ":f ", ":f/"};
    for (const char* pattern : patterns)
        if (std::string_view(data, size).find(pattern) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

namespace {

// Walks the cells of a sheet in order: finds the heading row (the first holding a value, as
// tableOf sees the sheet) and in it the leftmost column headed `heading`, then takes the cells
// of that column below it that hold a code.
class CodeColumnFinder {
public:
    // Keeps references to the strings and shared texts and a pointer to the date styles, so all of
    // them must outlive the finder.
    CodeColumnFinder(const std::string& displayName, const std::string& sheetName, const std::string& heading,
                     const std::vector<bool>& dateStyles, const std::vector<std::string>& shared, bool date1904)
        : m_displayName(displayName)
        , m_sheetName(sheetName)
        , m_heading(heading)
        , m_shared(shared)
    {
        m_scratch.date1904 = date1904;
        m_context.dateStyles = &dateStyles;
        m_context.sharedCount = shared.size();
        m_context.date1904 = date1904;
    }

    // True when the cell is a code cell of the column, described in `cell`.
    bool take(const ScannedCell& sc, CodeCell& cell)
    {
        // Comes before any early return, so the order is checked for every cell, including those
        // above the heading and in other columns.
        checkOrder(sc.xml);
        // The first cell below the heading row makes lookForHeading return false, and that same
        // cell then goes on to the tests below. It may already be a code cell.
        if (!m_headingDone && lookForHeading(sc.xml))
            return false;
        if (static_cast<long>(sc.xml.col) != m_headingCol || sc.xml.formula)
            return false;
        return codeCellOf(sc, cell);
    }

    // After the last cell: a sheet without the column is refused.
    void finish() const
    {
        // Needed when the sheet ends before a row below the heading is seen; otherwise
        // lookForHeading has already refused a missing column. A sheet that has the heading and
        // nothing under it is accepted with no code cells.
        if (!m_headingDone && (!m_haveHeadingRow || m_headingCol < 0))
            noColumn();
    }

private:
    [[noreturn]] void noColumn() const
    {
        throw WorkbookError(Kind::NoSuchColumn,
                            ErrorSubject{m_displayName, m_sheetName, 0, m_heading, {}, {}},
                            "The sheet " + quoted(m_sheetName) + " of " + quoted(m_displayName)
                                + " has no column headed " + quoted(m_heading) + ".");
    }

    // The rewrite changes bytes where they lie: cells out of order would be changed in one
    // place and read from another.
    void checkOrder(const CellXml& x)
    {
        // After row 4, column 2, a cell at row 4, column 2 or 1 is refused, while row 5, column 0
        // is fine; a repeated position counts as out of order. apply relies on this, as it walks
        // its edits once from front to back. m_first lets the cell at row 0, column 0 through,
        // which would otherwise look like a repeat.
        if (!m_first && (x.row < m_lastRow || (x.row == m_lastRow && x.col <= m_lastCol)))
            fail(Kind::Unsupported, m_displayName,
                 "the rows or cells of the sheet " + quoted(m_sheetName)
                     + " are out of order, so it cannot be changed in place; open the file in Excel, save it and "
                       "try again");
        m_first = false;
        m_lastRow = x.row;
        m_lastCol = x.col;
    }

    // True while the cell belongs to the heading row or above it (nothing more to do with it).
    bool lookForHeading(const CellXml& x)
    {
        // Only a cell from a lower row proves that the heading row is complete, so the verdict on
        // a missing column falls here.
        if (m_haveHeadingRow && x.row > m_headingRow) {
            m_headingDone = true;
            if (m_headingCol < 0)
                noColumn();
            return false;
        }
        // Decoding may move the text out of the cell, and take still needs the original.
        CellXml copy = x;
        Cell c;
        std::string text;
        if (decode(copy, c, text)) {
            // A cell with empty text does not start the heading row, so a row holding nothing else
            // is passed over.
            const bool value = c.kind != CellKind::Empty && !(c.kind == CellKind::Text && text.empty());
            if (value && !m_haveHeadingRow) {
                m_haveHeadingRow = true;
                m_headingRow = x.row;
            }
            // The test for a column not yet found makes the leftmost of several equal headings
            // win. The comparison is exact, on the text as shown, so a number cell can serve as a
            // heading too.
            if (m_haveHeadingRow && x.row == m_headingRow && m_headingCol < 0 && text == m_heading)
                m_headingCol = static_cast<long>(x.col);
        }
        return true;
    }

    // What the reader makes of the cell decides: a number, or a text of digits.
    bool codeCellOf(const ScannedCell& sc, CodeCell& cell)
    {
        const CellXml& x = sc.xml;
        cell.row = x.row;
        cell.begin = sc.valueBegin;
        cell.end = sc.valueEnd;
        CellXml copy = x;
        Cell c;
        std::string text;
        if (!decode(copy, c, text))
            return false;
        // A number styled as a date still has a plain number in its value, so it can take a new
        // number in the same way.
        if (x.type == ValueType::Number && (c.kind == CellKind::Number || c.kind == CellKind::Date)) {
            cell.holds = CodeCell::Holds::Number;
            cell.number = c.number;
        } else if (c.kind != CellKind::Text || !holdsDigits(text)) {
            return false;
        } else if (x.type == ValueType::SharedString) {
            cell.holds = CodeCell::Holds::SharedText;
            // The range noted above covers the index in the cell, not the text itself, which lies
            // in another part.
            cell.text = text;
        } else if (x.type == ValueType::InlineString) {
            if (x.haveValue)
                return false; // a <v> beside the <is>: no single place holds the text
            cell.holds = CodeCell::Holds::InlineText;
            cell.text = text;
            // When the text lies in one plain piece, only that piece is replaced and the markup
            // around it stays. Otherwise the whole content of the inline element goes, and apply
            // writes a single text element with the same prefix.
            if (sc.plainInline) {
                cell.begin = sc.textBegin;
                cell.end = sc.textEnd;
            } else {
                cell.begin = sc.inlineBegin;
                cell.end = sc.inlineEnd;
                cell.wholeInline = true;
                cell.prefix = sc.inlinePrefix;
            }
        } else {
            cell.holds = CodeCell::Holds::ValueText; // a text written in <v> (a "str" cell, an odd "d" or "e")
            cell.text = text;
        }
        // An empty range leaves no bytes to replace, so such a cell is not reported.
        return cell.end > cell.begin;
    }

    // A cell's text as the reader shows it; `xml` may be changed.
    bool decode(CellXml& xml, Cell& c, std::string& text)
    {
        bool ownText = false;
        if (!decodeCell(xml, m_context, c, ownText))
            return false;
        // Three sources of text: the cell's own, the shared table, or the display form of a
        // number, date or the like made by the scratch workbook. That is why the scratch workbook
        // must have the date system of the file.
        if (ownText)
            text = std::move(xml.value);
        else if (c.kind == CellKind::Text)
            text = m_shared[c.text];
        else
            text = m_scratch.text(c);
        return true;
    }

    const std::string& m_displayName;
    const std::string& m_sheetName;
    const std::string& m_heading;
    const std::vector<std::string>& m_shared;
    Workbook m_scratch; // shows numbers, dates and the like as the reader's workbook would
    CellContext m_context;
    bool m_haveHeadingRow = false, m_headingDone = false;
    std::uint32_t m_headingRow = 0;
    long m_headingCol = -1;
    bool m_first = true;
    std::uint32_t m_lastRow = 0, m_lastCol = 0;
};

} // namespace

std::string xmlNumber(double value)
{
    // The shortest form of a double needs at most 24 characters, so the buffer cannot overflow.
    // Adding 0.0 turns minus zero into zero, which avoids writing "-0". The shortest form may have
    // an exponent: 12345 stays "12345", but 100000 becomes "1e+05".
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value + 0.0);
    return std::string(buf, r.ptr);
}

XlsxCodeRewrite::XlsxCodeRewrite(const std::uint8_t* data, std::size_t size, const std::string& displayName)
    : m_package(data, size, displayName)
{
}

void XlsxCodeRewrite::findCodeCells(const std::string& sheet, const std::string& heading,
                                    const std::function<void(double)>& progress)
{
    const std::string& displayName = m_package.displayName();
    const std::vector<SheetPart>& sheets = m_package.sheets();
    // An empty name picks the first sheet, or -1 when there is none, so both failures meet in the
    // one test below.
    const int index = sheet.empty() ? (sheets.empty() ? -1 : 0) : m_package.sheetIndex(sheet);
    if (index < 0)
        throw WorkbookError(Kind::NoSuchSheet,
                            sheet.empty()
                                ? "The workbook " + quoted(displayName) + " has no worksheet."
                                : "The workbook " + quoted(displayName) + " has no sheet named " + quoted(sheet) + ".");
    const SheetPart& part = sheets[static_cast<std::size_t>(index)];
    m_sheetName = part.name;
    m_sheetEntry = part.entry;
    // Dropped before the scan, so a second call does not mix the cells of two sheets.
    m_cells.clear();

    const std::vector<bool> dateStyles = m_package.readDateStyles();
    // Kept in a member because apply looks up and numbers texts against this same table.
    m_shared = m_package.readSharedStrings();
    CodeColumnFinder finder(displayName, m_sheetName, heading, dateStyles, m_shared, m_package.date1904());
    SheetScanner scanner(displayName, m_sheetName, m_sheetEntry->name, [&](ScannedCell& sc) {
        CodeCell cell;
        if (finder.take(sc, cell))
            m_cells.push_back(std::move(cell));
    });
    m_package.budget().take(m_package.archive(), *m_sheetEntry);
    scanPart(m_package.archive(), *m_sheetEntry, scanner, progress);
    finder.finish();
    // Valid only once the scan is over, since a formula may stand in the last cell.
    m_sheetHasFormulas = scanner.sawFormula();
}

std::vector<std::uint8_t> XlsxCodeRewrite::apply(const std::vector<const NewCode*>& values,
                                                 const std::function<void(double)>& progress)
{
    std::vector<Edit> edits;
    std::vector<std::string> added;
    std::unordered_map<std::string, std::uint32_t> sharedIndex;
    bool sharedIndexBuilt = false;
    // Gives the index of a text in the shared strings, adding it if it is new. The old entry is
    // never edited, because other cells may point to it. The map is built on first use, so a
    // column of numbers does not pay for it.
    auto indexOf = [&](const std::string& text) {
        if (!sharedIndexBuilt) {
            // Runs backwards so that the first of several equal texts wins: with "12" at 3 and 7,
            // the 7 is stored first and then overwritten by 3.
            for (std::size_t i = m_shared.size(); i-- > 0;)
                sharedIndex[m_shared[i]] = static_cast<std::uint32_t>(i);
            sharedIndexBuilt = true;
        }
        auto it = sharedIndex.find(text);
        if (it != sharedIndex.end())
            return it->second;
        // New texts are numbered on from the end of the table: with 40 old strings and 2 already
        // added, the next gets 42. sharedStringsWith must therefore append them in this same
        // order.
        const auto fresh = static_cast<std::uint32_t>(m_shared.size() + added.size());
        added.push_back(text);
        // Entered in the map at once, so several cells taking the same new code share one added
        // string.
        sharedIndex.emplace(text, fresh);
        return fresh;
    };
    // Values and cells are paired by position. Cells beyond the end of the list keep their code,
    // as do those with a null pointer.
    for (std::size_t i = 0; i < values.size() && i < m_cells.size(); ++i) {
        if (!values[i])
            continue;
        const CodeCell& c = m_cells[i];
        const NewCode& v = *values[i];
        std::string bytes;
        switch (c.holds) {
        case CodeCell::Holds::Number:
            bytes = xmlNumber(v.number);
            break;
        case CodeCell::Holds::SharedText:
            bytes = std::to_string(indexOf(v.text));
            break;
        case CodeCell::Holds::InlineText:
            bytes = c.wholeInline ? "<" + c.prefix + "t>" + escapeText(v.text) + "</" + c.prefix + "t>"
                                  : escapeText(v.text);
            break;
        case CodeCell::Holds::ValueText:
            bytes = escapeText(v.text);
            break;
        }
        edits.push_back({c.begin, c.end, std::move(bytes)});
    }
    // An empty result means that nothing changes, not that the new file is empty; the caller has
    // to tell the two apart.
    if (edits.empty())
        return {};

    const zip::Archive& archive = m_package.archive();
    std::vector<zip::NewContent> contents;

    // The sheet: its bytes again, each edited value put in place of the old one. A deflated
    // sheet is deflated as it streams by; a stored one stays stored.
    const bool deflated = m_sheetEntry->method == 8;
    zip::Deflater deflater;
    std::string plain;
    auto emit = [&](const std::uint8_t* data, std::size_t size) {
        if (deflated)
            deflater.add(data, size);
        else
            plain.append(reinterpret_cast<const char*>(data), size);
    };
    // These three outlive a single call of the reader below, because an edit may begin in one
    // piece of the sheet and end in a later one.
    std::size_t next = 0;
    bool emitted = false;
    std::uint64_t at = 0;
    archive.read(
        *m_sheetEntry,
        [&](const std::uint8_t* data, std::size_t size) {
            std::size_t k = 0;
            while (k < size) {
                const std::uint64_t pos = at + k;
                if (next >= edits.size()) {
                    emit(data + k, size - k);
                    break;
                }
                const Edit& e = edits[next];
                // Say an edit replaces bytes 100 to 102 (end 103) and the first piece holds 101
                // bytes. Bytes 0 to 99 are copied, the new value is written at 100 and that byte
                // is skipped. The next piece starts at 101 with the value already written, skips
                // two bytes, and at 103 moves on to the next edit.
                if (pos < e.begin) {
                    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size - k, e.begin - pos));
                    emit(data + k, take);
                    k += take;
                    continue;
                }
                // The flag keeps the new value from being written again when the old one runs over
                // into another piece.
                if (!emitted) {
                    emit(reinterpret_cast<const std::uint8_t*>(e.bytes.data()), e.bytes.size());
                    emitted = true;
                }
                if (pos < e.end) {
                    k += static_cast<std::size_t>(std::min<std::uint64_t>(size - k, e.end - pos));
                    continue;
                }
                // The byte at this position is not consumed: the loop looks at it again, against
                // the next edit or as plain content.
                ++next;
                emitted = false;
            }
            at += size;
            // The maximum avoids a division by zero for an entry whose size is given as 0.
            if (progress)
                progress(static_cast<double>(at) / static_cast<double>(std::max<std::uint64_t>(1, m_sheetEntry->size)));
        },
        1 << 20);
    if (deflated)
        contents.push_back(deflater.finish(*m_sheetEntry));
    else
        contents.push_back(
            zip::packLike(*m_sheetEntry, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));

    // Filled only while the edits were made, so when all new codes were numbers or known texts the
    // shared strings part stays untouched.
    if (!added.empty()) {
        const std::vector<std::uint8_t> sst = sharedStringsWith(added);
        contents.push_back(zip::packLike(*m_package.sharedStringsEntry(), sst.data(), sst.size()));
    }
    m_recalculate = false;
    if (workbookHasFormulas()) {
        bool changed = false;
        const std::vector<std::uint8_t> workbook = workbookWithFullCalculation(changed);
        // The part is left out when it already asks for a full calculation; the request still
        // stands, so the flag below is set either way.
        if (changed)
            contents.push_back(zip::packLike(*m_package.workbookEntry(), workbook.data(), workbook.size()));
        m_recalculate = true;
    }
    return zip::replaceEntries(archive, contents);
}

bool XlsxCodeRewrite::workbookHasFormulas()
{
    // The cheap signs come first: what the scan saw, and the calculation chain, a part that lists
    // formula cells. Only without them are the other sheets read, up to the first one with a
    // formula.
    if (m_sheetHasFormulas || m_package.calcChainEntry())
        return true;
    const zip::Archive& archive = m_package.archive();
    for (const SheetPart& part : m_package.sheets()) {
        if (part.entry == m_sheetEntry)
            continue;
        m_package.budget().take(archive, *part.entry);
        bool found = false;
        std::string carry;
        archive.read(*part.entry, [&](const std::uint8_t* data, std::size_t size) {
            if (found)
                return;
            // The last bytes of a piece go with the next, so a tag cut between them is seen.
            carry.append(reinterpret_cast<const char*>(data), size);
            // Searched before trimming, so the kept bytes of the last piece and the new ones are
            // seen as one text.
            found = holdsFormulaTag(carry.data(), carry.size());
            // Two bytes are enough because the longest pattern has three: a tag cut after its
            // second byte is completed by the next piece. A longer pattern would need a longer
            // rest.
            carry.erase(0, carry.size() > 2 ? carry.size() - 2 : 0);
        });
        if (found)
            return true;
    }
    return false;
}

std::vector<std::uint8_t> XlsxCodeRewrite::sharedStringsWith(const std::vector<std::string>& added)
{
    const zip::Entry* entry = m_package.sharedStringsEntry();
    if (!entry)
        fail(Kind::Damaged, m_package.displayName(), "its shared strings part is missing");
    const std::string xmlText = m_package.archive().readAll(*entry);
    const OutlineHandler outline = outlineOf(xmlText, m_package.displayName(), entry->name);
    // Edited as text instead of being written anew, which keeps its namespaces and other
    // attributes. The prefix taken from it puts the new items in the same namespace as the old
    // ones.
    const std::string rootTag = xmlText.substr(static_cast<std::size_t>(outline.rootOffset), outline.rootLength);
    const std::string qualified(tagName(rootTag));
    const std::string prefix = prefixOf(qualified);

    std::string items;
    for (const std::string& text : added)
        items += "<" + prefix + "si><" + prefix + "t>" + escapeText(text) + "</" + prefix + "t></" + prefix + "si>";

    // The root's uniqueCount, when it has one, counts the new strings too; count (the cells that
    // use the table) does not change, as every edited cell used a shared string before.
    std::string newRoot = rootTag;
    std::size_t b, e;
    if (findAttribute(rootTag, "uniqueCount", b, e)) {
        // The number must fill the whole attribute value, or the attribute is left as it is. With
        // 3 added strings, "12" becomes "15".
        std::uint64_t count = 0;
        const auto r = std::from_chars(rootTag.data() + b, rootTag.data() + e, count);
        if (r.ec == std::errc() && r.ptr == rootTag.data() + e)
            newRoot = rootTag.substr(0, b) + std::to_string(count + added.size()) + rootTag.substr(e);
    }

    std::string out;
    out.reserve(xmlText.size() + items.size() + 64);
    out.append(xmlText, 0, static_cast<std::size_t>(outline.rootOffset));
    if (outline.rootEndLength == 0) {
        // <sst .../> becomes <sst ...>items</sst>.
        const std::size_t slash = newRoot.rfind('/');
        // Cutting at the last slash is right even when a namespace address in the tag has slashes,
        // as the one that closes the tag comes after them.
        out += newRoot.substr(0, slash) + ">" + items + "</" + qualified + ">";
        out.append(xmlText, static_cast<std::size_t>(outline.rootOffset + outline.rootLength), std::string::npos);
    } else {
        out += newRoot;
        // Measured with the length of the old root tag, since newRoot may be longer, for example
        // when 99 grows to 100.
        const auto afterRoot = static_cast<std::size_t>(outline.rootOffset + outline.rootLength);
        out.append(xmlText, afterRoot, static_cast<std::size_t>(outline.rootEndOffset) - afterRoot);
        out += items;
        out.append(xmlText, static_cast<std::size_t>(outline.rootEndOffset), std::string::npos);
    }
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::vector<std::uint8_t> XlsxCodeRewrite::workbookWithFullCalculation(bool& changed)
{
    changed = false;
    const zip::Entry* entry = m_package.workbookEntry();
    const std::string xmlText = m_package.archive().readAll(*entry);
    const OutlineHandler outline = outlineOf(xmlText, m_package.displayName(), entry->name);
    const std::string rootTag = xmlText.substr(static_cast<std::size_t>(outline.rootOffset), outline.rootLength);
    const std::string prefix = prefixOf(tagName(rootTag));

    std::string out;
    for (const OutlineHandler::Element& child : outline.children) {
        if (child.name != "calcPr")
            continue;
        const auto at = static_cast<std::size_t>(child.offset);
        const std::string tag = xmlText.substr(at, child.length);
        std::size_t b, e;
        if (findAttribute(tag, "fullCalcOnLoad", b, e)) {
            const std::string value = tag.substr(b, e - b);
            // Already asked for: changed stays false and the caller keeps the part as it lies.
            if (value == "1" || value == "true")
                return {};
            out = xmlText.substr(0, at + b) + "1" + xmlText.substr(at + e);
        } else {
            // The new attribute goes before the end of the tag. In a tag of 20 characters that is
            // position 18 if it closes itself with a slash, and 19 if not.
            const std::size_t close = tag.size() >= 2 && tag[tag.size() - 2] == '/' ? tag.size() - 2 : tag.size() - 1;
            out = xmlText.substr(0, at + close) + " fullCalcOnLoad=\"1\"" + xmlText.substr(at + close);
        }
        changed = true;
        return std::vector<std::uint8_t>(out.begin(), out.end());
    }

    // No calculation properties yet: they go where the schema orders them, after the sheets
    // and defined names, before what follows them.
    static const char* const after[]
        = {"oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
           "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};
    // Without any of the listed elements, the new one becomes the last child of the root. With
    // sheets, definedNames and extLst as children, it goes right before extLst.
    std::uint64_t insertAt = outline.rootEndOffset;
    for (const OutlineHandler::Element& child : outline.children) {
        if (std::find_if(std::begin(after), std::end(after), [&](const char* n) { return child.name == n; })
            != std::end(after)) {
            insertAt = child.offset;
            break;
        }
    }
    if (outline.rootEndLength == 0)
        return {}; // an empty workbook element: no sheets, nothing to calculate
    // Carries the root's prefix, as an element without it could fall outside the workbook's
    // namespace and not be recognized.
    const std::string element = "<" + prefix + "calcPr fullCalcOnLoad=\"1\"/>";
    out = xmlText.substr(0, static_cast<std::size_t>(insertAt)) + element
        + xmlText.substr(static_cast<std::size_t>(insertAt));
    changed = true;
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

} // namespace workbook::xlsx
