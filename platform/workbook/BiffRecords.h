#pragma once

// Shared by the reader, the rewrite and the writer: the record numbers, and walking the
// records of a workbook stream.

#include "Workbook.h"
#include "WorkbookError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace workbook::biff {

enum RecordType : std::uint16_t {
    kFormula = 0x0006,
    kFormulaBiff2 = 0x0006, // BIFF2's FORMULA has the same number
    kFormulaBiff3 = 0x0206,
    kFormulaBiff4 = 0x0406,
    kIntegerBiff2 = 0x0002,
    kNumberBiff2 = 0x0003,
    kLabelBiff2 = 0x0004,
    kBoolErrBiff2 = 0x0005,
    kStringBiff2 = 0x0007,
    kXfBiff2 = 0x0043,
    kXfBiff3 = 0x0243,
    kXfBiff4 = 0x0443,
    kFormatBiff2 = 0x001E,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kCodePage = 0x0042,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kMulBlank = 0x00BE,
    kRString = 0x00D6,
    kDbCell = 0x00D7,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kBlank = 0x0201,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRow = 0x0208,
    kIndex = 0x020B,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
    // Written by the .xls writer; the reader passes over them.
    kPrecision = 0x000E,
    kProtect = 0x0012,
    kPassword = 0x0013,
    kWindowProtect = 0x0019,
    kFont = 0x0031,
    kWindow1 = 0x003D,
    kBackup = 0x0040,
    kDefColWidth = 0x0055,
    kCountry = 0x008C,
    kHideObj = 0x008D,
    kFnGroupCount = 0x009C,
    kMms = 0x00C1,
    kBookBool = 0x00DA,
    kInterfaceHdr = 0x00E1,
    kInterfaceEnd = 0x00E2,
    kUsesElfs = 0x0160,
    kDsf = 0x0161,
    kProt4Rev = 0x01AF,
    kRefreshAll = 0x01B7,
    kProt4RevPass = 0x01BC,
    kDimensions = 0x0200,
    kWindow2 = 0x023E,
    kStyle = 0x0293,
    // BOF records of BIFF2, 3 and 4 (raw files without a compound file).
    kBof2 = 0x0009,
    kBof3 = 0x0209,
    kBof4 = 0x0409,
};

// BIFF8 caps a record's data at 8224 bytes; longer ones are split into CONTINUE records.
constexpr std::size_t kMaxRecordData = 8224;

struct Record {
    std::uint16_t type = 0;
    std::uint32_t offset = 0; // of the 4-byte header in the stream
    std::uint32_t size = 0;   // of the data
    const std::uint8_t* data = nullptr;
};

// Iterates records from a position; a header or data running past the end of the stream
// ends the walk (a cut-off tail is common in files written by small libraries).
class RecordCursor {
public:
    RecordCursor(const std::uint8_t* stream, std::size_t size, std::size_t start = 0)
        : m_stream(stream)
        , m_size(size)
        , m_pos(start)
    {
    }
    bool next(Record& r);
    // The record after the current one, without moving.
    bool peek(Record& r) const;
    std::size_t position() const { return m_pos; }
    void seek(std::size_t pos) { m_pos = pos; }
    bool truncated() const { return m_truncated; }

private:
    const std::uint8_t* m_stream;
    std::size_t m_size;
    std::size_t m_pos;
    bool m_truncated = false;
};

// A run of record data continued over CONTINUE records. Strings whose characters are split
// carry a new option byte (8-bit or 16-bit characters) at the start of each continuation.
class SegmentReader {
public:
    void add(const std::uint8_t* data, std::size_t size) { m_segments.emplace_back(data, size); }
    bool atEnd();
    bool u8(std::uint8_t& v);
    bool u16(std::uint16_t& v);
    bool u32(std::uint32_t& v);
    bool skip(std::uint64_t n);
    // Reads `count` characters, the first run in the given width; appends UTF-8 to `out`.
    // False when the data ends first (what was read is kept).
    bool chars(std::uint32_t count, bool sixteenBit, std::uint16_t codepage, std::string& out);
    // Reads a whole unicode string (16-bit count, option byte, optional rich/extended parts).
    bool unicodeString(std::uint16_t codepage, std::string& out);

private:
    std::size_t availableInSegment();
    std::vector<std::pair<const std::uint8_t*, std::size_t>> m_segments;
    std::size_t m_seg = 0;
    std::size_t m_pos = 0;
};

// A string inside one record: `lengthBytes` is 1 or 2 (the count's width). Returns the
// bytes used, or 0 when it does not fit in the record.
std::size_t readRecordString(const std::uint8_t* p, std::size_t avail, int lengthBytes, std::uint16_t codepage,
                             std::string& out);

// A BIFF5 (and older) string: a count of `lengthBytes` (1 or 2), then that many bytes in the
// workbook's code page. Returns the bytes used, or 0 when it does not fit in the record.
std::size_t readByteString(const std::uint8_t* p, std::size_t avail, int lengthBytes, std::uint16_t codepage,
                           std::string& out);

double decodeRk(std::uint32_t rk);
// The RK form of a value, when it has one (integers of 30 bits, or doubles whose low 34
// bits are zero, each optionally times 100 is not used: codes are integers).
bool encodeRk(double value, std::uint32_t& rk);

// The SST strings, reading the SST record and its CONTINUE records starting at `sst`.
// Stops quietly at the end of the data when the declared count is too large.
StringTable readSst(const std::uint8_t* stream, std::size_t size, const Record& sst, std::uint16_t codepage);

} // namespace workbook::biff
