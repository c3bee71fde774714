#pragma once

// Shared by the reader, the rewrite and the writer: the record numbers, and walking the
// records of a workbook stream.

#include "workbook/Workbook.h"
#include "workbook/WorkbookError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace workbook::biff {

enum RecordType : std::uint16_t {
    Formula = 0x0006,
    FormulaBiff2 = 0x0006, // BIFF2's FORMULA has the same number
    FormulaBiff3 = 0x0206,
    FormulaBiff4 = 0x0406,
    IntegerBiff2 = 0x0002,
    NumberBiff2 = 0x0003,
    LabelBiff2 = 0x0004,
    BoolErrBiff2 = 0x0005,
    StringBiff2 = 0x0007,
    XfBiff2 = 0x0043,
    XfBiff3 = 0x0243,
    XfBiff4 = 0x0443,
    FormatBiff2 = 0x001E,
    Eof = 0x000A,
    DateMode = 0x0022,
    FilePass = 0x002F,
    Continue = 0x003C,
    CodePage = 0x0042,
    BoundSheet = 0x0085,
    MulRk = 0x00BD,
    MulBlank = 0x00BE,
    RString = 0x00D6,
    DbCell = 0x00D7,
    Xf = 0x00E0,
    Sst = 0x00FC,
    LabelSst = 0x00FD,
    ExtSst = 0x00FF,
    Blank = 0x0201,
    Number = 0x0203,
    Label = 0x0204,
    BoolErr = 0x0205,
    String = 0x0207,
    Row = 0x0208,
    Index = 0x020B,
    Rk = 0x027E,
    Format = 0x041E,
    Bof = 0x0809,
    // Written by the .xls writer; the reader passes over them.
    Precision = 0x000E,
    Protect = 0x0012,
    Password = 0x0013,
    WindowProtect = 0x0019,
    Font = 0x0031,
    Window1 = 0x003D,
    Backup = 0x0040,
    DefColWidth = 0x0055,
    Country = 0x008C,
    HideObj = 0x008D,
    FnGroupCount = 0x009C,
    Mms = 0x00C1,
    BookBool = 0x00DA,
    InterfaceHdr = 0x00E1,
    InterfaceEnd = 0x00E2,
    UsesElfs = 0x0160,
    Dsf = 0x0161,
    Prot4Rev = 0x01AF,
    RefreshAll = 0x01B7,
    Prot4RevPass = 0x01BC,
    Dimensions = 0x0200,
    Window2 = 0x023E,
    Style = 0x0293,
    // BOF records of BIFF2, 3 and 4 (raw files without a compound file).
    Bof2 = 0x0009,
    Bof3 = 0x0209,
    Bof4 = 0x0409,
};

// BIFF8 caps a record's data at 8224 bytes; longer ones are split into CONTINUE records.
constexpr std::size_t MaxRecordData = 8224;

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
