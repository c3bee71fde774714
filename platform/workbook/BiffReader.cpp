#include "Workbook.h"

#include "BiffRecords.h"
#include "ByteIo.h"
#include "CellText.h"
#include "FileHandle.h"
#include "WorkbookStream.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace workbook {

using namespace biff;

const Cell* Sheet::find(std::uint32_t row, std::uint16_t col) const
{
    auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(row, col),
                               [](const Cell& c, const std::pair<std::uint32_t, std::uint16_t>& key) {
                                   return c.row != key.first ? c.row < key.first : c.col < key.second;
                               });
    if (it != cells.end() && it->row == row && it->col == col)
        return &*it;
    return nullptr;
}

std::string Workbook::text(const Cell& cell) const
{
    switch (cell.kind) {
    case CellKind::Empty:
        return std::string();
    case CellKind::Number:
        return formatGeneral(cell.number);
    case CellKind::Date:
        return formatDateSerial(cell.number, date1904);
    case CellKind::Text:
        return cell.text < strings.size() ? strings[cell.text] : std::string();
    case CellKind::Boolean:
        return cell.number != 0 ? "TRUE" : "FALSE";
    case CellKind::Error:
        return errorText(static_cast<std::uint8_t>(cell.number));
    }
    return std::string();
}

int Workbook::sheetIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].name == name)
            return static_cast<int>(i);
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return s;
    };
    const std::string wanted = lower(name);
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (lower(sheets[i].name) == wanted)
            return static_cast<int>(i);
    return -1;
}

namespace {

class SheetReader {
public:
    SheetReader(Workbook& book, Sheet& sheet, const detail::Globals& globals, const std::vector<std::uint8_t>& stream)
        : m_book(book)
        , m_sheet(sheet)
        , m_globals(globals)
        , m_stream(stream)
    {
    }

    // Instead of keeping every cell, keep only the cells of the first row that holds a value
    // (what the rewrite needs of a large sheet).
    void keepFirstValueRow() { m_findFirstValueRow = true; }
    bool hasValue() const { return m_firstValueRow != UINT32_MAX; }
    std::uint32_t firstValueRow() const { return m_firstValueRow; }

    // Returns the number of records visited.
    std::size_t read(std::size_t start)
    {
        RecordCursor cursor(m_stream.data(), m_stream.size(), start);
        Record r;
        int depth = 0;
        std::size_t visited = 0;
        while (cursor.next(r)) {
            ++visited;
            if (r.type == kBof) {
                ++depth; // charts and other objects embed their own substreams
                continue;
            }
            if (r.type == kEof) {
                if (--depth <= 0)
                    break;
                continue;
            }
            if (depth != 1)
                continue;
            handle(r, cursor);
        }
        finish();
        return visited;
    }

private:
    bool isDate(std::uint16_t xf) const { return xf < m_globals.xfIsDate.size() && m_globals.xfIsDate[xf]; }

    void addNumber(std::uint32_t row, std::uint16_t col, std::uint16_t xf, double v, bool formula = false)
    {
        Cell c;
        c.row = row;
        c.col = col;
        c.xf = xf;
        c.kind = isDate(xf) ? CellKind::Date : CellKind::Number;
        c.number = v;
        c.formula = formula;
        push(c);
    }

    void addText(std::uint32_t row, std::uint16_t col, std::uint16_t xf, std::string text, bool formula = false)
    {
        Cell c;
        c.row = row;
        c.col = col;
        c.xf = xf;
        c.kind = CellKind::Text;
        c.formula = formula;
        c.text = static_cast<std::uint32_t>(m_book.strings.size());
        m_book.strings.push_back(std::move(text));
        push(c);
    }

    void push(const Cell& c)
    {
        if (m_findFirstValueRow) {
            const bool value = c.kind != CellKind::Empty
                && !(c.kind == CellKind::Text && (c.text >= m_book.strings.size() || m_book.strings[c.text].empty()));
            if (value && c.row < m_firstValueRow) {
                m_firstValueRow = c.row;
                m_sheet.cells.erase(std::remove_if(m_sheet.cells.begin(), m_sheet.cells.end(),
                                                   [&](const Cell& k) { return k.row != c.row; }),
                                    m_sheet.cells.end());
            }
            if (c.row != m_firstValueRow)
                return;
        }
        if (!m_sheet.cells.empty()) {
            const Cell& last = m_sheet.cells.back();
            if (c.row < last.row || (c.row == last.row && c.col <= last.col))
                m_unordered = true;
        }
        m_sheet.cells.push_back(c);
    }

    void handle(const Record& r, RecordCursor& cursor)
    {
        const std::uint8_t* d = r.data;
        switch (r.type) {
        case kNumber:
            if (r.size >= 14)
                addNumber(le16(d), le16(d + 2), le16(d + 4), leDouble(d + 6));
            break;
        case kRk:
            if (r.size >= 10)
                addNumber(le16(d), le16(d + 2), le16(d + 4), decodeRk(le32(d + 6)));
            break;
        case kMulRk:
            if (r.size >= 6) {
                const std::uint16_t row = le16(d);
                const std::uint16_t first = le16(d + 2);
                const std::size_t n = (r.size - 6) / 6;
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t* e = d + 4 + 6 * i;
                    addNumber(row, static_cast<std::uint16_t>(first + i), le16(e), decodeRk(le32(e + 2)));
                }
            }
            break;
        case kLabelSst:
            if (r.size >= 10) {
                Cell c;
                c.row = le16(d);
                c.col = le16(d + 2);
                c.xf = le16(d + 4);
                c.kind = CellKind::Text;
                const std::uint32_t isst = le32(d + 6);
                if (isst < m_globals.sst.size()) {
                    c.text = isst;
                } else {
                    // An index past the table: an empty text rather than a refusal.
                    c.text = static_cast<std::uint32_t>(m_book.strings.size());
                    m_book.strings.emplace_back();
                }
                push(c);
            }
            break;
        case kLabel:
        case kRString:
            if (r.size >= 8) {
                std::string s;
                readRecordString(d + 6, r.size - 6, 2, m_globals.codepage, s);
                addText(le16(d), le16(d + 2), le16(d + 4), std::move(s));
            }
            break;
        case kBoolErr:
            if (r.size >= 8) {
                Cell c;
                c.row = le16(d);
                c.col = le16(d + 2);
                c.xf = le16(d + 4);
                c.kind = d[7] ? CellKind::Error : CellKind::Boolean;
                c.number = d[6];
                push(c);
            }
            break;
        case kFormula:
            if (r.size >= 20)
                formula(r, cursor);
            break;
        default:
            break;
        }
    }

    void formula(const Record& r, RecordCursor& cursor)
    {
        const std::uint8_t* d = r.data;
        const std::uint16_t row = le16(d), col = le16(d + 2), xf = le16(d + 4);
        const std::uint8_t* v = d + 6;
        if (le16(v + 6) != 0xFFFF) {
            addNumber(row, col, xf, leDouble(v), true);
            return;
        }
        Cell c;
        c.row = row;
        c.col = col;
        c.xf = xf;
        c.formula = true;
        switch (v[0]) {
        case 0: {
            // The text follows in a STRING record (after any shared-formula or array record).
            std::string text;
            Record next;
            while (cursor.peek(next)) {
                if (next.type == kString) {
                    cursor.next(next);
                    SegmentReader reader;
                    reader.add(next.data, next.size);
                    Record cont;
                    while (cursor.peek(cont) && cont.type == kContinue) {
                        cursor.next(cont);
                        reader.add(cont.data, cont.size);
                    }
                    reader.unicodeString(m_globals.codepage, text);
                    break;
                }
                if (next.type == 0x04BC || next.type == 0x0221 || next.type == 0x0236) { // SHRFMLA, ARRAY, TABLE
                    cursor.next(next);
                    continue;
                }
                break;
            }
            addText(row, col, xf, std::move(text), true);
            return;
        }
        case 1:
            c.kind = CellKind::Boolean;
            c.number = v[2] ? 1 : 0;
            break;
        case 2:
            c.kind = CellKind::Error;
            c.number = v[2];
            break;
        default:
            c.kind = CellKind::Empty;
            break;
        }
        push(c);
    }

    void finish()
    {
        std::vector<Cell>& cells = m_sheet.cells;
        if (!m_unordered)
            return;
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
        // A later record for the same address wins, as when the file is loaded.
        std::vector<Cell> unique;
        unique.reserve(cells.size());
        for (const Cell& c : cells) {
            if (!unique.empty() && unique.back().row == c.row && unique.back().col == c.col)
                unique.back() = c;
            else
                unique.push_back(c);
        }
        cells.swap(unique);
    }

    Workbook& m_book;
    Sheet& m_sheet;
    const detail::Globals& m_globals;
    const std::vector<std::uint8_t>& m_stream;
    bool m_unordered = false;
    bool m_findFirstValueRow = false;
    std::uint32_t m_firstValueRow = UINT32_MAX;
};

} // namespace

bool detail::readHeadingRow(Workbook& book, Sheet& sheet, const Globals& globals,
                            const std::vector<std::uint8_t>& stream, std::size_t start, std::uint32_t& row)
{
    SheetReader reader(book, sheet, globals, stream);
    reader.keepFirstValueRow();
    (void)reader.read(start);
    row = reader.firstValueRow();
    return reader.hasValue();
}

void detail::readSheetAt(Workbook& book, Sheet& sheet, const Globals& globals, const std::vector<std::uint8_t>& stream,
                         std::size_t start)
{
    (void)SheetReader(book, sheet, globals, stream).read(start);
}

Workbook readWorkbook(const std::vector<std::uint8_t>& bytes, const std::string& displayName)
{
    return readWorkbook(bytes.data(), bytes.size(), displayName);
}

Workbook readWorkbook(const std::uint8_t* data, std::size_t size, const std::string& displayName)
{
    detail::OpenedWorkbook opened = detail::openWorkbook(std::vector<std::uint8_t>(data, data + size), displayName);
    detail::Globals globals = detail::readGlobals(opened.stream, displayName);

    Workbook book;
    book.codepage = globals.codepage;
    book.date1904 = globals.date1904;
    book.strings = globals.sst;
    // Sheets of a sound file do not overlap, so all of them together visit each record of
    // the stream at most once. Sheet positions that repeat or nest would read the same
    // records again and again.
    std::size_t budget = opened.stream.size() / 4 + 1;
    std::unordered_set<std::size_t> used;
    for (std::size_t i = 0; i < globals.sheets.size(); ++i) {
        const detail::BoundSheet& b = globals.sheets[i];
        if (b.type != 0)
            continue; // chart sheets, macro sheets and modules hold no cells
        const std::size_t start = detail::sheetStart(opened.stream, globals, i);
        if (start == SIZE_MAX)
            detail::fail(WorkbookError::Kind::Damaged, displayName,
                         "the sheet \"" + b.name + "\" is missing from its workbook stream");
        // A dialog sheet or a mislabelled chart is not a worksheet either.
        if (start + 12 <= opened.stream.size()) {
            const std::uint16_t dt = le16(opened.stream.data() + start + 6);
            if (dt != 0x0010)
                continue;
        }
        if (!used.insert(start).second)
            detail::fail(WorkbookError::Kind::Damaged, displayName, "two of its sheets start at the same place");
        Sheet sheet;
        sheet.name = b.name;
        sheet.hidden = b.visibility != 0;
        const std::size_t visited = SheetReader(book, sheet, globals, opened.stream).read(start);
        if (visited > budget)
            detail::fail(WorkbookError::Kind::Damaged, displayName, "its sheets overlap");
        budget -= visited;
        book.sheets.push_back(std::move(sheet));
    }
    return book;
}

std::vector<std::uint8_t> readFileBytes(const std::string& path)
{
    return detail::readWholeFile(detail::openForReading(path, path), path);
}

Workbook readWorkbookFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes = readFileBytes(path);
    return readWorkbook(bytes, path);
}

} // namespace workbook
