#pragma once

// Internal to the engine: finding the BIFF8 stream of a file and reading its globals,
// shared by the reader and the rewrite.

#include "BiffRecords.h"
#include "CompoundFile.h"
#include "WorkbookError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace workbook::detail {

// The user-facing error for a file: "The file "x.xls" is damaged: <detail>." and so on.
[[noreturn]] void fail(WorkbookError::Kind kind, const std::string& displayName, const std::string& detail = {});

struct OpenedWorkbook {
    CompoundFile container;
    const CfbNode* streamNode = nullptr; // inside container
    std::vector<std::uint8_t> stream;
};

// Parses the container and reads the workbook stream. Throws NotWorkbook, OldFormat,
// Damaged (and Encrypted is found later, in the globals).
OpenedWorkbook openWorkbook(std::vector<std::uint8_t> bytes, const std::string& displayName);

struct BoundSheet {
    std::uint32_t recordOffset = 0; // of the BOUNDSHEET record
    std::uint32_t position = 0;     // stream offset of the sheet's BOF, as recorded
    std::uint8_t visibility = 0;
    std::uint8_t type = 0; // 0 worksheet, 1 macro sheet, 2 chart, 6 VB module
    std::string name;
};

struct Globals {
    std::uint16_t codepage = 1200;
    bool date1904 = false;
    std::vector<std::string> sst;
    std::vector<BoundSheet> sheets; // every BOUNDSHEET, in tab order
    std::vector<bool> xfIsDate;
    std::size_t endOffset = 0; // just past the globals' EOF record
    // Starts of the substreams after the globals, in order; filled only when some
    // recorded sheet position is wrong (then sheets are found by their order instead).
    std::vector<std::size_t> substreams;
};

Globals readGlobals(const std::vector<std::uint8_t>& stream, const std::string& displayName);

// Stream offset of the BOF record that starts sheet `index` (among all BOUNDSHEETs): the
// recorded position when a BOF is there, else the index-th substream after the globals.
// Returns SIZE_MAX when there is none.
std::size_t sheetStart(const std::vector<std::uint8_t>& stream, const Globals& globals, std::size_t index);

} // namespace workbook::detail

namespace workbook {
class Workbook;
struct Sheet;
namespace detail {
// Reads the cells of the sheet whose BOF is at `start` into `sheet`; texts other than the
// shared strings are appended to book.strings (which must start as globals.sst).
void readSheetAt(Workbook& book, Sheet& sheet, const Globals& globals, const std::vector<std::uint8_t>& stream,
                 std::size_t start);
// Only the cells of the first row holding a value (the heading row of the sheet as a
// table), in one pass; false when the sheet holds no value.
bool readHeadingRow(Workbook& book, Sheet& sheet, const Globals& globals, const std::vector<std::uint8_t>& stream,
                    std::size_t start, std::uint32_t& row);
} // namespace detail
} // namespace workbook
