#pragma once

#include "workbook/WorkbookError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workbook {

enum class CellKind : std::uint8_t {
    Empty,   // a formula whose cached result is empty (BLANK/MULBLANK cells carry only a
             // format and are not kept)
    Number,  // NUMBER, RK, MULRK, numeric formula result
    Date,    // a number whose cell format is a date or time format (value = serial)
    Text,    // SST string, LABEL, RSTRING, string formula result
    Boolean, // BOOLERR or formula result; number is 0 or 1
    Error,   // BOOLERR or formula result; number is the error code (0x07 = #DIV/0!, ...)
};

// One cell of a worksheet: 16 bytes, since a sheet of a million cells is common and memory
// must follow the cells present, not the sheet's extent.
struct Cell {
    std::uint32_t row = 0; // 0-based
    std::uint16_t col = 0; // 0-based
    CellKind kind = CellKind::Empty;
    bool formula = false; // the value is a formula's cached result
    union {
        double number = 0;  // Number, Date, Boolean, Error (see CellKind)
        std::uint32_t text; // Text: index into Workbook::strings
    };
};

// Every text of a workbook end to end in large blocks: a text costs its UTF-8 bytes and eight
// bytes of index instead of a heap block and a string object of its own.
class StringTable {
public:
    StringTable() = default;
    StringTable(StringTable&&) noexcept = default;
    StringTable& operator=(StringTable&&) noexcept = default;
    StringTable(const StringTable& other);
    StringTable& operator=(const StringTable& other);

    // Index of the added text.
    std::uint32_t add(std::string_view text);
    std::string_view operator[](std::uint32_t index) const
    {
        const Ref& r = m_refs[index];
        return std::string_view(m_blocks[r.offset >> BlockBits].get() + (r.offset & BlockMask), r.length);
    }
    std::size_t size() const { return m_refs.size(); }
    bool empty() const { return m_refs.empty(); }
    void reserve(std::size_t count) { m_refs.reserve(count); }

private:
    // Blocks of 2 MB on 2 MB boundaries, so that a large table can take its memory in huge pages.
    static constexpr unsigned BlockBits = 21;
    static constexpr std::size_t BlockSize = std::size_t(1) << BlockBits;
    static constexpr std::uint32_t BlockMask = BlockSize - 1;
    struct Ref {
        std::uint32_t offset; // block number << BlockBits | position in the block
        std::uint32_t length;
    };
    struct BlockDelete {
        void operator()(char* block) const;
    };
    std::vector<std::unique_ptr<char[], BlockDelete>> m_blocks;
    std::vector<std::size_t> m_blockSizes;
    std::size_t m_used = 0; // bytes used in the last block
    std::vector<Ref> m_refs;
};

struct Sheet {
    std::string name; // UTF-8
    bool hidden = false;
    std::vector<Cell> cells; // sorted by (row, col); at most one cell per address

    // The cell at an address, or nullptr.
    const Cell* find(std::uint32_t row, std::uint16_t col) const;
    // The cells of one row: [first, last) indexes into `cells` (equal when the row is empty).
    std::pair<std::size_t, std::size_t> rowRange(std::uint32_t row) const;
};

// A sheet the reader left out, and why (in English, for xlstool and support staff).
struct SkippedSheet {
    std::string name;
    std::string reason;
};

// A workbook as read from a file (Excel 97-2003, Excel 5.0/95, an older single sheet, or an
// .xlsx of Excel 2007 and later).
// Sheets are the worksheets in tab order, hidden ones included. Chart sheets, macro sheets
// and VB modules are not sheets here: they hold no cells, and the database view lists
// only sheets with rows.
class Workbook {
public:
    std::vector<Sheet> sheets;
    std::vector<SkippedSheet> skippedSheets; // listed by the workbook, but without content to read
    StringTable strings; // the shared strings, then every other text value
    bool date1904 = false;
    std::uint16_t codepage = 1200;

    // The cell's text, as the database view and the command-line tool show it:
    //  - strings as they are;
    //  - numbers as the General format shows them: an integer without a decimal point,
    //    otherwise up to 15 significant digits, very large or small ones as 1.5E+20;
    //  - numbers in a date or time format as ISO text: "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss"
    //    when there is a time of day, "hh:mm:ss" for a time alone (serial below 1);
    //  - booleans as TRUE/FALSE, errors as #DIV/0!, #N/A, ...; empty cells as "".
    std::string text(const Cell& cell) const;
    // The same, appended to `out` (no allocation of its own for a text cell).
    void appendText(const Cell& cell, std::string& out) const;
    // Whether the cell shows a text that is not empty.
    bool hasValue(const Cell& cell) const
    {
        return cell.kind != CellKind::Empty
            && !(cell.kind == CellKind::Text && (cell.text >= strings.size() || strings[cell.text].empty()));
    }

    // Index of the sheet with this name: exact match first, then ignoring ASCII case; -1 if none.
    int sheetIndex(const std::string& name) const;
};

// Reads the whole workbook; a zip package is read as an .xlsx. `displayName` is the file name
// used in error messages. A workbook encrypted with a password (.xls: XOR obfuscation, RC4,
// RC4 CryptoAPI; .xlsx: agile and standard encryption) is decrypted in memory with Excel's
// default password, which Excel uses for a workbook whose structure alone is protected, or
// else with `password` (UTF-8; empty: none given). Throws WorkbookError: NotWorkbook (not a
// compound file / no workbook stream, a zip without a workbook), PasswordNeeded (encrypted,
// and no password given), WrongPassword (the password given does not open it), Encrypted
// (an encryption this reader does not decrypt: rights management, a certificate, another
// maker's extension), OldFormat (an older format this reader does not take), Unsupported
// (.xlsb), Damaged (broken container, records, zip or XML, parts that claim to unpack out of
// proportion to the file, encrypted content that fails its integrity check).
Workbook readWorkbook(const std::uint8_t* data, std::size_t size, const std::string& displayName,
                      const std::string& password = {});
Workbook readWorkbook(const std::vector<std::uint8_t>& bytes, const std::string& displayName,
                      const std::string& password = {});
// Reads a file; also NotFound / Unreadable.
Workbook readWorkbookFile(const std::string& path, const std::string& password = {});

// The whole content of a file (throws NotFound / Unreadable naming the path).
std::vector<std::uint8_t> readFileBytes(const std::string& path);

// ---- The sheet as a table (the database view and the rewrite agree on this) ----
//
// The heading row is the first row holding a non-empty cell; the columns run from the
// leftmost to the rightmost column holding a non-empty cell anywhere in the sheet; the
// records are the rows from the heading row + 1 to the last row holding a non-empty cell
// (empty rows in between are records with every field empty).
struct SheetTable {
    std::uint32_t headingRow = 0;
    std::uint16_t firstCol = 0;
    std::vector<std::string> fieldNames; // unique (ASCII case ignored); "F<n>" for an empty heading
    std::uint32_t firstRecordRow = 0;
    std::uint32_t recordCount = 0;
    bool empty = true; // no non-empty cell at all: no fields, no records
};
SheetTable tableOf(const Workbook& workbook, const Sheet& sheet);

} // namespace workbook
