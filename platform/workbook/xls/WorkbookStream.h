#pragma once

// Internal to the engine: finding the workbook stream of a file and reading its globals,
// shared by the reader and the rewrite.

#include "xls/BiffRecords.h"
#include "cfb/CompoundFile.h"
#include "workbook/Workbook.h"
#include "core/EngineError.h"
#include "workbook/WorkbookError.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace workbook::detail {

// The BIFF version of a stream that starts with a BOF record: 2, 3, 4, 5 (Excel 5.0/95, also
// for 7.0) or 8 (Excel 97-2003); 0 when it does not start with one.
int biffVersionOf(const std::uint8_t* p, std::size_t size);

struct OpenedWorkbook {
    CompoundFile container;
    const CfbNode* streamNode = nullptr; // inside container
    std::vector<std::uint8_t> stream;
};

// For the rewrite: parses the container and copies the workbook stream out. Throws NotWorkbook,
// OldFormat (any older format, with a message that says the rewrite does not take it; the
// reader does), Damaged (and ProtectedRewrite is found later, in the globals).
OpenedWorkbook openWorkbook(std::vector<std::uint8_t> bytes, const std::string& displayName);

// The workbook stream of a file's bytes, for reading: a view into `data` when the stream lies
// in one run of the file (what writers usually make), else a copy in `copy`. A file without a
// compound file may be an older raw BIFF2-4 stream: the whole file is then the stream.
struct StreamView {
    CompoundFile container;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t> copy;
    int biff = 8;
    bool raw = false; // a BIFF2-4 file without a compound file
};
StreamView findWorkbookStream(const std::uint8_t* data, std::size_t size, const std::string& displayName);

struct BoundSheet {
    std::uint32_t recordOffset = 0; // of the BOUNDSHEET record
    std::uint32_t position = 0;     // stream offset of the sheet's BOF, as recorded
    std::uint8_t visibility = 0;
    std::uint8_t type = 0; // 0 worksheet, 1 macro sheet, 2 chart, 6 VB module
    std::string name;
};

struct Globals {
    int biff = 8;
    std::uint16_t codepage = 1200;
    bool date1904 = false;
    StringTable sst;
    std::size_t sstCount = 0;       // of sst, also once the table has been moved on
    std::vector<BoundSheet> sheets; // every BOUNDSHEET, in tab order
    std::vector<bool> xfIsDate;
    std::size_t endOffset = 0; // just past the globals' EOF record
    // Starts of the substreams after the globals, in order; filled only when some
    // recorded sheet position is wrong (then sheets are found by their order instead).
    std::vector<std::size_t> substreams;
};

// For the rewrite: a FILEPASS record refuses the file (ProtectedRewrite), saying whether only
// its structure is protected (Excel's default password) or it has a password of its own.
Globals readGlobals(const std::vector<std::uint8_t>& stream, const std::string& displayName);
// The globals of a BIFF5 or BIFF8 stream that is not encrypted, or was decrypted (`decrypted`:
// its FILEPASS record is then passed over).
Globals readGlobals(const std::uint8_t* stream, std::size_t size, int biff, const std::string& displayName,
                    bool decrypted = false);

// Stream offset of the BOF record that starts sheet `index` (among all BOUNDSHEETs): the
// recorded position when a BOF is there, else the index-th substream after the globals.
// Returns SIZE_MAX when there is none.
std::size_t sheetStart(const std::uint8_t* stream, std::size_t size, const Globals& globals, std::size_t index);
std::size_t sheetStart(const std::vector<std::uint8_t>& stream, const Globals& globals, std::size_t index);

// The worksheets, the one rule by which the reader lists them and the rewrite finds them:
// BOUNDSHEETs of type worksheet whose substream is there and is a worksheet (not a dialog
// sheet or a mislabelled chart). Each as (index among the BOUNDSHEETs, offset of its BOF),
// in tab order; the offset is SIZE_MAX for a worksheet whose substream is missing (a damaged
// file).
std::vector<std::pair<std::size_t, std::size_t>> worksheetStarts(const std::uint8_t* stream, std::size_t size,
                                                                 const Globals& globals);

} // namespace workbook::detail

namespace workbook::detail {

// Reads the cells of the sheet whose BOF is at `start` into `sheet`; texts other than the
// shared strings are added to book.strings (which must start as the globals' shared strings).
// Returns the number of records visited.
std::size_t readSheetAt(Workbook& book, Sheet& sheet, const Globals& globals, const std::uint8_t* stream,
                        std::size_t size, std::size_t start);
void readSheetAt(Workbook& book, Sheet& sheet, const Globals& globals, const std::vector<std::uint8_t>& stream,
                 std::size_t start);
// Only the cells of the first row holding a value (the heading row of the sheet as a
// table), in one pass; false when the sheet holds no value.
bool readHeadingRow(Workbook& book, Sheet& sheet, const Globals& globals, const std::vector<std::uint8_t>& stream,
                    std::size_t start, std::uint32_t& row);

} // namespace workbook::detail
