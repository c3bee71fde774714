/*
 * Turns the records of an Excel BIFF stream into the sheets and cells of a Workbook. Streams older
 * than BIFF5 take a path of their own, a single loop over one worksheet. Newer ones are decrypted
 * if need be, then their globals are read and the shared string table moves into the book before
 * the first sheet, since cells refer to its entries by index. A SheetReader then walks each
 * sheet's records, receives the decoded values through callbacks and gathers the cells, which end
 * up sorted by row and column with one cell per address. Further entry points read a single sheet,
 * or just its first row with a value, for callers that already hold the globals.
 */
#include "xls/BiffReader.h"

#include "xls/BiffRecords.h"
#include "xls/CellRecords.h"
#include "io/ByteIo.h"
#include "workbook/CellText.h"
#include "io/FileHandle.h"
#include "xls/Decrypt.h"
#include "core/Password.h"
#include "io/MappedFile.h"
#include "xls/WorkbookStream.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace workbook {

using namespace biff;

namespace {

// Pages of a mapped file behind the reader are handed back every so many bytes.
constexpr std::size_t ReleaseEvery = 4 << 20;

// Reads one sheet into `sheet`. read() walks the records, visitCellRecord() calls back into
// number(), text() and the like, and these pass their cells to push(). The order flag and the
// first row found are not reset, so each sheet needs a new object.
class SheetReader {
public:
    // The book, sheet, globals and stream are held by reference or pointer, so they must outlive
    // the reader.
    SheetReader(Workbook& book, Sheet& sheet, const detail::Globals& globals, const std::uint8_t* stream,
                std::size_t size)
        : m_book(book)
        , m_sheet(sheet)
        , m_globals(globals)
        , m_stream(stream)
        , m_size(size)
        , m_sstCount(globals.sstCount)
        , m_biff(globals.biff)
    {
    }

    // Instead of keeping every cell, keep only the cells of the first row that holds a value
    // (what the rewrite needs of a large sheet).
    void keepFirstValueRow() { m_findFirstValueRow = true; }
    // UINT32_MAX stands for "no row yet". It also makes the first cell with a value compare lower
    // in push(), which needs no special case for it.
    bool hasValue() const { return m_firstValueRow != UINT32_MAX; }
    std::uint32_t firstValueRow() const { return m_firstValueRow; }
    // `file` must be the mapping that the stream pointer points into, because read() hands back
    // address ranges computed from that pointer. Null turns the release off.
    void releaseThrough(const detail::MappedFile* file) { m_file = file; }

    // Returns the number of records visited.
    std::size_t read(std::size_t start)
    {
        // Counting costs a second walk over the records, which pays off only when the cells are
        // all kept; the first-row mode holds a single row at a time.
        if (!m_findFirstValueRow)
            m_sheet.cells.reserve(countCells(start));
        RecordCursor cursor(m_stream, m_size, start);
        Record r;
        // The sheet's own BOF brings the depth to 1, an embedded chart's BOF to 2 and its EOF back
        // to 1. Only records at depth 1 are cells of this sheet, and the EOF that brings the depth
        // to 0 ends it.
        int depth = 0;
        std::size_t visited = 0;
        std::size_t released = start;
        while (cursor.next(r)) {
            ++visited;
            if (r.type == Bof) {
                ++depth; // charts and other objects embed their own substreams
                continue;
            }
            if (r.type == Eof) {
                if (--depth <= 0)
                    break;
                continue;
            }
            if (depth != 1)
                continue;
            handle(r, cursor);
            // Measured from the last release, so this runs about once per 4 MiB read. The range
            // stops at the start of the current record, and everything before that has been
            // handled.
            if (m_file && r.offset - released >= ReleaseEvery) {
                m_file->release(m_stream + released, m_stream + r.offset);
                released = r.offset;
            }
        }
        if (m_file)
            m_file->release(m_stream + released, m_stream + cursor.position());
        // Reached after the sheet's EOF and also when the records run out without one, so a stream
        // that stops early still yields the cells read so far, in order.
        finish();
        return visited;
    }

private:
    // How many cells the sheet's records hold, so the cells are allocated once.
    std::size_t countCells(std::size_t start) const
    {
        RecordCursor cursor(m_stream, m_size, start);
        Record r;
        int depth = 0;
        std::size_t cells = 0;
        std::size_t released = start;
        while (cursor.next(r)) {
            if (r.type == Bof) {
                ++depth;
                continue;
            }
            if (r.type == Eof) {
                if (--depth <= 0)
                    return cells;
                continue;
            }
            // The same depth rule as in read(), so that the reservation matches what will be
            // pushed. One record can hold several cells, hence a count per record.
            if (depth == 1)
                cells += cellCountOf(r);
            // This walk hands pages back too; otherwise counting alone would pull the whole sheet
            // into memory before the first cell is read.
            if (m_file && r.offset - released >= ReleaseEvery) {
                m_file->release(m_stream + released, m_stream + r.offset);
                released = r.offset;
            }
        }
        return cells;
    }

    // A format index past the table counts as not a date, so the value stays a plain number.
    bool isDate(std::uint16_t xf) const { return xf < m_globals.xfIsDate.size() && m_globals.xfIsDate[xf]; }

    // A date keeps its raw serial number in `number`; only the kind tells it from other numbers,
    // and the book's date1904 says which day the serials count from.
    void addNumber(std::uint32_t row, std::uint16_t col, std::uint16_t xf, double v, bool formula = false)
    {
        Cell c;
        c.row = row;
        c.col = col;
        c.kind = isDate(xf) ? CellKind::Date : CellKind::Number;
        c.number = v;
        c.formula = formula;
        push(c);
    }

    // The text is stored before push() is called, because push() may hand the cell to
    // m_book.hasValue() and the cell carries only the text's id.
    void addText(std::uint32_t row, std::uint16_t col, const std::string& text, bool formula = false)
    {
        Cell c;
        c.row = row;
        c.col = col;
        c.kind = CellKind::Text;
        c.formula = formula;
        c.text = m_book.strings.add(text);
        push(c);
    }

    // Adds a cell in file order and notes whether the list still ascends. In first-row mode it
    // also decides which row is kept.
    void push(const Cell& c)
    {
        if (m_findFirstValueRow) {
            // Records may come in any row order, so a valued cell in a lower row replaces the row
            // held so far. With values in row 5 and then row 3, the cells of row 5 are erased, row
            // 3 is kept and later cells of row 5 are dropped. Empty cells never start a row, and
            // those that come before their row's first value are dropped.
            if (m_book.hasValue(c) && c.row < m_firstValueRow) {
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
            // An equal address counts as unordered too, so that finish() runs and merges the
            // duplicates. Comparing with the last cell is enough: if every step ascends, the whole
            // list does.
            if (c.row < last.row || (c.row == last.row && c.col <= last.col))
                m_unordered = true;
        }
        m_sheet.cells.push_back(c);
    }

    // A text of a cell record: BIFF8 strings carry their own width, older ones are bytes in
    // the workbook's code page.
    bool cellString(const std::uint8_t* p, std::size_t avail, std::string& out) const
    {
        return (m_biff >= 8 ? readRecordString(p, avail, 2, m_globals.codepage, out)
                            : readByteString(p, avail, 2, m_globals.codepage, out))
            != 0;
    }

    // The callbacks receive only the cell's address and value, but a formula's text lies in later
    // records. The record and cursor are therefore kept in members, which are valid only during
    // this call.
    void handle(const Record& r, RecordCursor& cursor)
    {
        m_record = &r;
        m_cursor = &cursor;
        visitCellRecord(r, *this);
    }

public:
    // What the cell decoder finds (visitCellRecord).
    void number(const CellAt& at, CellRecord, std::uint32_t, double value) { addNumber(at.row, at.col, at.xf, value); }
    // The shared string index is used directly as the text's id, which holds only while the
    // table's entries sit at the front of m_book.strings in their original order.
    void sstText(const CellAt& at, std::uint32_t index)
    {
        Cell c;
        c.row = at.row;
        c.col = at.col;
        c.kind = CellKind::Text;
        // An index past the table: an empty text rather than a refusal.
        c.text = index < m_sstCount ? index : m_book.strings.add(std::string_view());
        push(c);
    }
    // The result of cellString() is not checked: a string that cannot be read still gives a text
    // cell, with whatever m_scratch then holds.
    void text(const CellAt& at, const std::uint8_t* string, std::size_t avail)
    {
        m_scratch.clear();
        cellString(string, avail, m_scratch);
        addText(at.row, at.col, m_scratch);
    }
    void boolErr(const CellAt& at, std::uint8_t value, bool isError)
    {
        Cell c;
        c.row = at.row;
        c.col = at.col;
        c.kind = isError ? CellKind::Error : CellKind::Boolean;
        c.number = value;
        push(c);
    }
    // Works from the whole record instead of the address, since the result bytes and the cursor
    // are needed.
    void formula(const CellAt&) { formula(*m_record, *m_cursor); }

private:
    void formula(const Record& r, RecordCursor& cursor)
    {
        const std::uint8_t* d = r.data;
        const std::uint16_t row = le16(d), col = le16(d + 2), xf = le16(d + 4);
        const std::uint8_t* v = d + 6;
        // The eight result bytes are a double unless the top two are 0xFFFF, a pattern that as a
        // double would be a NaN. For 1.5 the top two are 0x3FF8, so it is taken as a number.
        if (le16(v + 6) != 0xFFFF) {
            addNumber(row, col, xf, leDouble(v), true);
            return;
        }
        Cell c;
        c.row = row;
        c.col = col;
        c.formula = true;
        // Byte 0 gives the kind of result and byte 2 its value: 01 00 01 00 00 00 FF FF is the
        // boolean true.
        switch (v[0]) {
        case 0: {
            // The text follows in a STRING record (after any shared-formula or array record).
            m_scratch.clear();
            Record next;
            // Records are peeked at before they are taken, so one that does not belong to the
            // formula stays for read() to handle. If no STRING record turns up, the cell gets an
            // empty text.
            while (cursor.peek(next)) {
                if (next.type == String) {
                    cursor.next(next);
                    if (m_biff < 8) {
                        readByteString(next.data, next.size, 2, m_globals.codepage, m_scratch);
                        break;
                    }
                    // A long text runs on into CONTINUE records, where the characters resume after
                    // a new flags byte. The pieces are therefore added as separate segments and
                    // not joined into one run of bytes.
                    SegmentReader reader;
                    reader.add(next.data, next.size);
                    Record cont;
                    while (cursor.peek(cont) && cont.type == Continue) {
                        cursor.next(cont);
                        reader.add(cont.data, cont.size);
                    }
                    reader.unicodeString(m_globals.codepage, m_scratch);
                    break;
                }
                if (next.type == 0x04BC || next.type == 0x0221 || next.type == 0x0236) { // SHRFMLA, ARRAY, TABLE
                    cursor.next(next);
                    continue;
                }
                break;
            }
            addText(row, col, m_scratch, true);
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
        // Any other kind leaves a cell without a value that is still marked as a formula.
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
        // The sort must be stable: cells with the same address have to stay in record order for
        // the merge below to keep the last one. B3, A1, B3 becomes A1, B3, B3, and the second B3
        // then overwrites the first.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
        // A later record for the same address wins, as when the file is loaded.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].col == cells[i].col)
                cells[kept - 1] = cells[i];
            else
                cells[kept++] = cells[i];
        }
        cells.resize(kept);
    }

    Workbook& m_book;
    Sheet& m_sheet;
    const detail::Globals& m_globals;
    const std::uint8_t* m_stream;
    std::size_t m_size;
    // Size of the shared string table as read from the file. It is not taken from m_book.strings,
    // which also receives the texts of other cells.
    std::size_t m_sstCount;
    int m_biff;
    const detail::MappedFile* m_file = nullptr;
    std::string m_scratch;
    const Record* m_record = nullptr; // the record being decoded, for a formula's text after it
    RecordCursor* m_cursor = nullptr;
    bool m_unordered = false;
    bool m_findFirstValueRow = false;
    std::uint32_t m_firstValueRow = UINT32_MAX;
};

// The worksheets of a BIFF5 or BIFF8 stream into `book`.
void readSheets(Workbook& book, detail::Globals& globals, const std::uint8_t* stream, std::size_t size,
                const std::string& displayName, const detail::MappedFile* file)
{
    book.codepage = globals.codepage;
    book.date1904 = globals.date1904;
    // Must come before the first SheetReader, whose cells use shared string indexes as ids in
    // book.strings. The count in globals.sstCount is a separate field and stays valid after the
    // move.
    book.strings = std::move(globals.sst);
    // Sheets of a sound file do not overlap, so all of them together visit each record of
    // the stream at most once. Sheet positions that repeat or nest would read the same
    // records again and again.
    std::size_t budget = size / 4 + 1;
    std::unordered_set<std::size_t> used;
    const auto starts = detail::worksheetStarts(stream, size, globals);
    for (const auto& [index, start] : starts) {
        const detail::BoundSheet& b = globals.sheets[index];
        if (start == SIZE_MAX)
            fail(WorkbookError::Kind::Damaged, displayName,
                         "the sheet \"" + b.name + "\" is missing from its workbook stream");
        // Refused before reading, while sheets that merely nest are caught by the record budget
        // afterwards.
        if (!used.insert(start).second)
            fail(WorkbookError::Kind::Damaged, displayName, "two of its sheets start at the same place");
        Sheet sheet;
        sheet.name = b.name;
        sheet.hidden = b.visibility != 0;
        SheetReader reader(book, sheet, globals, stream, size);
        reader.releaseThrough(file);
        const std::size_t visited = reader.read(start);
        // A record takes at least its four header bytes, so 8,000 bytes hold at most 2,000 records
        // and the budget starts at 2,001. If the first sheet visits 1,500, 501 remain, and a
        // second one visiting 600 fails.
        if (visited > budget)
            fail(WorkbookError::Kind::Damaged, displayName, "its sheets overlap");
        budget -= visited;
        book.sheets.push_back(std::move(sheet));
    }
}

// A BIFF2, 3 or 4 file is one worksheet without globals: its records go straight to cells.
// (A BIFF4 workbook of several sheets is not taken.)
Workbook readOldWorksheet(const std::uint8_t* stream, std::size_t size, int biff, const std::string& displayName);

} // namespace

// The stream may lie in the caller's data, in view.copy or in `decrypted`; the last two are locals
// that live until the sheets have been read. `file` stays set only in the first case.
Workbook detail::readBiffWorkbook(const std::uint8_t* data, std::size_t size, const std::string& displayName,
                                  const MappedFile* file, const std::string& password)
{
    detail::StreamView view = detail::findWorkbookStream(data, size, displayName);
    if (view.biff < 5)
        return readOldWorksheet(view.data, view.size, view.biff, displayName);
    // Pages of the file are handed back only when the stream is read straight from them.
    if (!view.copy.empty())
        file = nullptr;

    std::vector<std::uint8_t> decrypted;
    const std::uint8_t* stream = view.data;
    std::size_t streamSize = view.size;
    bool wasEncrypted = false;
    if (detail::filePassOf(stream, streamSize).present) {
        // Each try decrypts from the untouched original, so a wrong password does not spoil the
        // next one. An unknown method fails at once, as no password could help. The code below
        // relies on one try having filled `decrypted`.
        detail::openWithPassword(password, displayName, [&](std::string_view tried) {
            switch (detail::decryptStream(view.data, view.size, view.biff, tried, decrypted)) {
            case detail::Decryption::Done:
                return true;
            case detail::Decryption::WrongPassword:
                return false;
            case detail::Decryption::UnknownMethod:
                break;
            }
            fail(WorkbookError::Kind::Encrypted, displayName, "its encryption is of a kind this program does not know");
        });
        stream = decrypted.data();
        streamSize = decrypted.size();
        // The stream no longer points into the mapping, so there are no pages of it to release.
        file = nullptr;
        wasEncrypted = true;
    }
    detail::Globals globals = detail::readGlobals(stream, streamSize, view.biff, displayName, wasEncrypted);
    // The globals have been parsed by now, so their pages go back before the sheets are read.
    if (file)
        file->release(stream, stream + globals.endOffset);
    Workbook book;
    readSheets(book, globals, stream, streamSize, displayName, file);
    return book;
}

namespace {

// Reads the records in one pass. Formats, format indexes and the code page apply as they are met,
// so a cell is judged by what came before it.
Workbook readOldWorksheet(const std::uint8_t* stream, std::size_t size, int biff, const std::string& displayName)
{
    // Bytes 6 and 7 follow the BOF record's four header bytes and its version word: they hold the
    // substream type, and 0x0100 marks a workbook of several sheets.
    if (size >= 8 && biff == 4 && le16(stream + 6) == 0x0100)
        throw WorkbookError(WorkbookError::Kind::OldFormat, ErrorSubject{displayName, {}, 0, {}, {}, "Excel 4.0"},
                            "The file \"" + displayName
                                + "\" is an Excel 4.0 workbook of several sheets, which this program cannot "
                                  "read. Save it as an Excel 97-2003 workbook and try again.");
    detail::Globals globals;
    globals.biff = biff;
    // Code page 936, simplified Chinese, decodes the texts until a CODEPAGE record names another.
    globals.codepage = 936;
    Workbook book;
    // Such a file names no sheet; gnumeric calls it this, and so it is listed here.
    Sheet sheet;
    sheet.name = "Worksheet";
    std::vector<std::uint16_t> xfFormats;
    std::vector<std::string> formats;
    RecordCursor cursor(stream, size);
    Record r;
    std::string text;
    auto push = [&](std::uint32_t row, std::uint16_t col, CellKind kind, double number, bool formula) {
        Cell c;
        c.row = row;
        c.col = col;
        c.kind = kind;
        c.formula = formula;
        c.number = number;
        sheet.cells.push_back(c);
    };
    // BIFF2 cells carry three attribute bytes where later ones carry a format index; their
    // number format is the low six bits of the second. Writers of Excel 3 and 4 files use the
    // BIFF2 cell records too (Excel reads them in any version), so they are taken in all.
    auto isDate2 = [&](const std::uint8_t* attr) {
        // The mask drops the two high bits, which are not part of the format number: 0x4E gives
        // 14. A number past the list is not a date.
        const std::size_t f = attr[1] & 0x3F;
        return f < formats.size() && isDateFormat(formats[f]);
    };
    // Goes from the cell's format index to a number format and from there to its code. If index 3
    // leads to format 14, the file's own format 14 decides when it has been read, else the
    // built-in meaning of 14.
    auto isDateXf = [&](std::uint16_t xf) {
        if (xf >= xfFormats.size())
            return false;
        const std::uint16_t f = xfFormats[xf];
        return f < formats.size() ? isDateFormat(formats[f]) : isBuiltInDateFormat(f);
    };
    // A formula's result: a number, or a text that follows in a STRING record, a boolean or
    // an error (the eight result bytes end in 0xFFFF and the first says which).
    bool pendingText = false;
    std::uint32_t pendingRow = 0;
    std::uint16_t pendingCol = 0;
    // Each formula first drops a text still awaited by an earlier one, so a STRING record cannot
    // land in the wrong cell. A text result adds no cell here; that happens when its STRING record
    // arrives.
    auto formula = [&](std::uint32_t row, std::uint16_t col, const std::uint8_t* result, bool date) {
        pendingText = false;
        if (le16(result + 6) != 0xFFFF) {
            push(row, col, date ? CellKind::Date : CellKind::Number, leDouble(result), true);
            return;
        }
        switch (result[0]) {
        case 0:
            pendingText = true;
            pendingRow = row;
            pendingCol = col;
            break;
        case 1:
            push(row, col, CellKind::Boolean, result[2] ? 1 : 0, true);
            break;
        case 2:
            push(row, col, CellKind::Error, result[2], true);
            break;
        default:
            push(row, col, CellKind::Empty, 0, true);
            break;
        }
    };
    while (cursor.next(r)) {
        const std::uint8_t* d = r.data;
        // There is only one worksheet, so the first EOF ends the file's cells.
        if (r.type == Eof)
            break;
        switch (r.type) {
        // Affects only the strings after it. 1200 means UTF-16, which cannot describe these
        // one-byte strings, so 936 is used in its place.
        case CodePage:
            if (r.size >= 2)
                globals.codepage = le16(d) == 1200 ? 936 : le16(d);
            break;
        case FormatBiff2:
        case Format: {
            // BIFF4 puts two bytes before the string; both count formats in order.
            text.clear();
            const std::size_t skip = r.type == Format ? 2 : 0;
            if (r.size > skip)
                readByteString(d + skip, r.size - skip, 1, globals.codepage, text);
            // A record too short for a string still adds an empty entry, since a format's number
            // is its position in this list.
            formats.push_back(text);
            break;
        }
        // Byte 1 is the number format's index; a cell's format index is the position of its XF
        // record in this list.
        case XfBiff3:
        case XfBiff4:
            if (r.size >= 2)
                xfFormats.push_back(d[1]);
            break;
        // The least size covers the last byte read: two bytes each for row and column, three of
        // attributes and two of value make 9. The cases below follow the same rule, so 15 for a
        // double after seven bytes and 14 after six.
        case IntegerBiff2:
            if (r.size >= 9)
                push(le16(d), le16(d + 2), isDate2(d + 4) ? CellKind::Date : CellKind::Number, le16(d + 7), false);
            break;
        case NumberBiff2:
            if (r.size >= 15)
                push(le16(d), le16(d + 2), isDate2(d + 4) ? CellKind::Date : CellKind::Number, leDouble(d + 7), false);
            break;
        case LabelBiff2:
            if (r.size >= 8) {
                text.clear();
                readByteString(d + 7, r.size - 7, 1, globals.codepage, text);
                push(le16(d), le16(d + 2), CellKind::Text, 0, false);
                // push() takes no text, so it is set on the cell just added, which must still be
                // the last one.
                sheet.cells.back().text = book.strings.add(text);
            }
            break;
        case BoolErrBiff2:
            if (r.size >= 9)
                push(le16(d), le16(d + 2), d[8] ? CellKind::Error : CellKind::Boolean, d[7], false);
            break;
        case FormulaBiff2:
            if (r.size >= 15)
                formula(le16(d), le16(d + 2), d + 7, isDate2(d + 4));
            break;
        case Number:
            if (r.size >= 14)
                push(le16(d), le16(d + 2), isDateXf(le16(d + 4)) ? CellKind::Date : CellKind::Number, leDouble(d + 6),
                     false);
            break;
        case Rk:
            if (r.size >= 10)
                push(le16(d), le16(d + 2), isDateXf(le16(d + 4)) ? CellKind::Date : CellKind::Number,
                     decodeRk(le32(d + 6)), false);
            break;
        case Label:
            if (r.size >= 8) {
                text.clear();
                readByteString(d + 6, r.size - 6, 2, globals.codepage, text);
                push(le16(d), le16(d + 2), CellKind::Text, 0, false);
                sheet.cells.back().text = book.strings.add(text);
            }
            break;
        case BoolErr:
            if (r.size >= 8)
                push(le16(d), le16(d + 2), d[7] ? CellKind::Error : CellKind::Boolean, d[6], false);
            break;
        case FormulaBiff3:
        case FormulaBiff4:
            if (r.size >= 14)
                formula(le16(d), le16(d + 2), d + 6, isDateXf(le16(d + 4)));
            break;
        // The cell takes the remembered address and may be added after cells that came in between;
        // the sort below puts it in place. A STRING record that no formula awaits is ignored.
        // BIFF2 strings have a one-byte length, later ones two bytes.
        case StringBiff2:
        case String:
            // The text result of the formula before it.
            if (pendingText) {
                text.clear();
                readByteString(d, r.size, r.type == StringBiff2 ? 1 : 2, globals.codepage, text);
                push(pendingRow, pendingCol, CellKind::Text, 0, true);
                sheet.cells.back().text = book.strings.add(text);
                pendingText = false;
            }
            break;
        default:
            break;
        }
    }
    // As in SheetReader::finish(), a stable sort lets the last record for an address win, but here
    // it runs without checking the order first.
    std::stable_sort(sheet.cells.begin(), sheet.cells.end(),
                     [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
        if (kept > 0 && sheet.cells[kept - 1].row == sheet.cells[i].row
            && sheet.cells[kept - 1].col == sheet.cells[i].col)
            sheet.cells[kept - 1] = sheet.cells[i];
        else
            sheet.cells[kept++] = sheet.cells[i];
    }
    sheet.cells.resize(kept);
    // Copied only now, because a CODEPAGE record may have changed it during the loop.
    book.codepage = globals.codepage;
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace

// Returns false when no cell has a value, and `row` is then UINT32_MAX. The whole sheet is read
// even after a value is found, since a lower row may still follow. The shared strings must already
// be in `book`.
bool detail::readHeadingRow(Workbook& book, Sheet& sheet, const Globals& globals,
                            const std::vector<std::uint8_t>& stream, std::size_t start, std::uint32_t& row)
{
    SheetReader reader(book, sheet, globals, stream.data(), stream.size());
    reader.keepFirstValueRow();
    (void)reader.read(start);
    row = reader.firstValueRow();
    return reader.hasValue();
}

// Returns the number of records visited, so that a caller reading several sheets can limit the
// total as readSheets() does. The shared strings must already be in `book`, and no pages are
// released on the way.
std::size_t detail::readSheetAt(Workbook& book, Sheet& sheet, const Globals& globals, const std::uint8_t* stream,
                                std::size_t size, std::size_t start)
{
    return SheetReader(book, sheet, globals, stream, size).read(start);
}

void detail::readSheetAt(Workbook& book, Sheet& sheet, const Globals& globals, const std::vector<std::uint8_t>& stream,
                         std::size_t start)
{
    (void)readSheetAt(book, sheet, globals, stream.data(), stream.size(), start);
}

} // namespace workbook
