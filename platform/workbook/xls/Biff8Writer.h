#pragma once
// BIFF8 records for a workbook of text cells, produced as the cells arrive.
//
// Text cells are LABELSST records pointing into the shared string table (SST), as Excel writes
// them: the older LABEL record would avoid the table but holds at most 255 characters.
// The workbook stream is globals (with the shared string table) followed by the sheets. The
// globals must come first but are complete only at the end, so the pieces grow in two scratch
// files: the shared strings as SST/CONTINUE records, the sheets as whole substreams. Saving puts
// the small head of the globals in front, with each sheet's stream position filled in. Memory
// stays constant however many rows arrive.

#include "xls/BiffRecords.h"
#include "core/WorkbookWriterFiles.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace workbook::biff8 {

constexpr std::uint32_t MaxRows = 65536;
constexpr std::uint32_t MaxColumns = 256;
constexpr std::size_t MaxRecordData = biff::MaxRecordData;

// Cell formats written by GlobalsHead: the default, the same with the text prefix, a date
// (yyyy-mm-dd) and a date with its time of day (yyyy-mm-dd hh:mm:ss).
constexpr std::uint16_t XfDefault = 15;
constexpr std::uint16_t XfQuotePrefix = 16;
constexpr std::uint16_t XfDate = 17;
constexpr std::uint16_t XfDateTime = 18;

// Appends one record (type, length, data) to a byte vector.
void appendRecord(std::vector<std::uint8_t>& out, std::uint16_t type, const std::vector<std::uint8_t>& data);

// The shared string table, written as SST and CONTINUE records into a scratch file.
// A repeated short string shares the entry of its last occurrence when that is still in a
// fixed-size cache (two slots per hash value, the older string leaves), so memory does not grow
// with the number of rows; the table may hold a string more than once, which readers accept.
// Columns whose texts hardly ever repeat (codes, names, amounts) soon look up only every
// 16th cell: a lookup costs a cache miss and pushes out texts that do repeat. When those
// samples start finding their texts, the column is looked up in full again.
class SharedStrings {
public:
    SharedStrings();

    // Index of `text` in the table; `column` (0-based) is the cell's column.
    std::uint32_t add(std::u16string_view text, std::uint32_t column);
    // Completes the records; no add() after this.
    void finish();

    std::uint32_t totalReferences() const { return m_total; }
    std::uint32_t count() const { return m_count; }
    std::uint64_t byteSize() const { return m_spool.size(); }
    // The EXTSST record (header included), for the SST placed at `sstStreamOffset` in the stream.
    std::vector<std::uint8_t> extSst(std::uint64_t sstStreamOffset) const;
    SpoolFile& records() { return m_spool; }

    // Strings longer than this (UTF-16 units) are never looked up: they rarely repeat.
    static constexpr std::size_t CachedChars = 28;

private:
    struct BucketStart {
        std::uint64_t position; // of the string's first byte, relative to the SST record's header
        std::uint16_t inRecord; // from the header of the record holding it
    };
    // One cache line: the text is held in the slot, so a lookup touches no other memory.
    struct alignas(64) Slot {
        std::uint32_t index;
        std::uint16_t length; // UTF-16 units; Unused for an empty slot
        std::uint16_t tag;    // more bits of the hash, compared before the text
        char16_t text[CachedChars];
    };
    static_assert(sizeof(Slot) == 64, "a slot is one cache line");
    static constexpr std::uint16_t Unused = 0xFFFF;
    // A column's lookups and hits in its current window; whether it only samples.
    struct ColumnReuse {
        std::uint32_t lookups = 0;
        std::uint32_t hits = 0;
        std::uint32_t skipped = 0; // cells passed by since the last sample
        bool sampling = false;
    };

    std::uint32_t append(std::u16string_view text);
    void appendString(std::u16string_view text);
    void flushRecord();

    SpoolFile m_spool;
    std::vector<std::uint8_t> m_record; // data of the record being filled (MaxRecordData)
    std::size_t m_used = 0;             // bytes of m_record in use
    std::uint64_t m_recordStart = 0;    // spool offset of that record's header
    std::uint32_t m_total = 0;
    std::uint32_t m_count = 0;
    std::uint32_t m_bucketSize = 8;
    std::vector<BucketStart> m_buckets;
    std::vector<Slot> m_slots;
    std::vector<ColumnReuse> m_columns;
    bool m_finished = false;
};

// The sheet substreams, one after another in a scratch file.
class SheetStreams {
public:
    SheetStreams();

    void beginSheet(bool selected);
    void labelSst(std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::uint32_t sstIndex);
    void number(std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value);
    void endSheet();

    // Offset of each sheet's BOF within the scratch file.
    const std::vector<std::uint64_t>& sheetOffsets() const { return m_offsets; }
    std::uint64_t byteSize() const { return m_spool.size() + m_stagedUsed; }
    SpoolFile& records()
    {
        flushStaged();
        return m_spool;
    }

private:
    void append(std::uint16_t type, const std::uint8_t* data, std::uint16_t size);
    // Room for `size` more bytes of cell records in the staging buffer.
    std::uint8_t* stage(std::size_t size);
    void flushStaged();
    void extend(std::uint16_t row, std::uint16_t column);

    SpoolFile m_spool;
    // Cell records gather here and go to the spool in large pieces.
    std::vector<std::uint8_t> m_staged;
    std::size_t m_stagedUsed = 0;
    std::vector<std::uint64_t> m_offsets;
    std::uint64_t m_dimensionsAt = 0;
    bool m_open = false;
    bool m_selectedSheet = false;
    bool m_empty = true;
    std::uint32_t m_firstRow = 0, m_lastRow = 0;
    std::uint16_t m_firstColumn = 0, m_lastColumn = 0;
};

// The globals substream up to (not including) the SST: workbook settings, fonts, cell formats
// and one BOUNDSHEET per sheet. The sheets' stream positions are filled in with setSheetPositions
// once the whole globals' size is known.
class GlobalsHead {
public:
    explicit GlobalsHead(const std::vector<std::u16string>& sheetNames);
    std::size_t size() const { return m_bytes.size(); }
    void setSheetPositions(const std::vector<std::uint32_t>& positions);
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::size_t> m_positionFields;
};

// The globals' last record.
std::vector<std::uint8_t> eofRecord();

} // namespace workbook::biff8
