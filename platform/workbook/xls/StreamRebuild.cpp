/*
 * Writes a new stream in two passes. The first copies the records in order, puts the replacements
 * in and notes where each kept record that holds positions has landed; the second corrects those
 * positions in the copy, reading the old values from the old stream. PositionMap, built beforehand
 * from the size changes, translates old positions to new ones for both directions of reference.
 * Replacement bytes go in as given, so positions inside them are the caller's concern.
 */
#include "xls/StreamRebuild.h"

#include "xls/BiffRecords.h"
#include "io/ByteIo.h"

#include <algorithm>

namespace workbook::detail {

using namespace biff;

namespace {

class PositionMap {
public:
    // The map's keys come in ascending order, which the binary search below relies on. Each delta
    // is the sum of the size changes so far, signed because a record may shrink.
    explicit PositionMap(const std::vector<std::uint8_t>& stream,
                         const std::map<std::size_t, std::vector<std::uint8_t>>& replaced)
    {
        long long delta = 0;
        for (const auto& kv : replaced) {
            // The header is counted on both sides: 10 data bytes make 14, and a 20-byte
            // replacement adds 6.
            const std::size_t oldLen = 4 + static_cast<std::size_t>(le16(stream.data() + kv.first + 2));
            delta += static_cast<long long>(kv.second.size()) - static_cast<long long>(oldLen);
            m_offsets.push_back(kv.first);
            m_deltas.push_back(delta);
        }
    }
    // Where a position of the old stream lies in the new one: shifted by every replaced
    // record that starts before it.
    std::uint32_t operator()(std::uint64_t pos) const
    {
        // A replaced record's own start is not moved by its own change. With +6 at 100 and -4 at
        // 200, position 100 stays, 150 becomes 156, 200 becomes 206 and 250 becomes 252.
        auto it = std::lower_bound(m_offsets.begin(), m_offsets.end(), pos);
        if (it == m_offsets.begin())
            return static_cast<std::uint32_t>(pos);
        const long long d = m_deltas[static_cast<std::size_t>(it - m_offsets.begin()) - 1];
        return static_cast<std::uint32_t>(static_cast<long long>(pos) + d);
    }

private:
    std::vector<std::size_t> m_offsets;
    std::vector<long long> m_deltas;
};

} // namespace

// Each key of `replaced` must be the offset of a record the cursor visits. Any other key replaces
// nothing, yet PositionMap would still count its size change.
std::vector<std::uint8_t> rebuildStream(const std::vector<std::uint8_t>& stream,
                                        const std::map<std::size_t, std::vector<std::uint8_t>>& replaced)
{
    const PositionMap map(stream, replaced);
    std::vector<std::uint8_t> out;
    out.reserve(stream.size() + 64 * replaced.size());
    // (new offset, old offset) of every record kept as it was that holds positions.
    std::vector<std::pair<std::size_t, std::size_t>> fixups;

    RecordCursor cursor(stream.data(), stream.size());
    Record r;
    std::size_t end = 0;
    while (cursor.next(r)) {
        auto it = replaced.find(r.offset);
        if (it != replaced.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
        } else {
            // Offsets are noted rather than pointers, because `out` may reallocate while it grows.
            if (r.type == BoundSheet || r.type == Index || r.type == DbCell || r.type == ExtSst)
                fixups.emplace_back(out.size(), r.offset);
            out.insert(out.end(), stream.begin() + r.offset, stream.begin() + r.offset + 4 + r.size);
        }
        end = cursor.position();
    }
    // A cut-off tail stays as it was.
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(end), stream.end());

    for (const auto& f : fixups) {
        const std::size_t oldOff = f.second;
        std::uint8_t* n = out.data() + f.first + 4;
        const std::uint8_t* o = stream.data() + oldOff + 4;
        const std::uint16_t type = le16(stream.data() + oldOff);
        const std::uint16_t size = le16(stream.data() + oldOff + 2);
        switch (type) {
        case BoundSheet:
            if (size >= 4)
                putLe32(n, map(le32(o)));
            break;
        case Index:
            if (size >= 16) {
                if (le32(o + 12) != 0)
                    putLe32(n + 12, map(le32(o + 12)));
                for (std::size_t k = 16; k + 4 <= size; k += 4)
                    putLe32(n + k, map(le32(o + k)));
            }
            break;
        case DbCell:
            if (size >= 4) {
                // Offsets back to the block's first ROW and on from cell to cell: each is the
                // distance between two positions, which both move.
                const std::uint64_t firstRow = oldOff - le32(o);
                // If the DBCELL is at 1000, its first ROW at 700, and a record at 750 grows by 6,
                // the distance 300 becomes 1006 - 700 = 306.
                const std::uint32_t newStart = map(oldOff);
                const std::uint32_t newFirstRow = map(firstRow);
                putLe32(n, newStart - newFirstRow);
                // The first cell offset counts from 20 bytes past the first ROW's start, each
                // later one from the cell before. In the same example an offset of 80 leads to
                // 800, now 806, and is stored as 806 - 720 = 86.
                std::uint64_t prevOld = firstRow + 20;
                std::uint64_t prevNew = static_cast<std::uint64_t>(newFirstRow) + 20;
                for (std::size_t k = 4; k + 2 <= size; k += 2) {
                    const std::uint64_t cellOld = prevOld + le16(o + k);
                    const std::uint64_t cellNew = map(cellOld);
                    putLe16(n + k, static_cast<std::uint16_t>(cellNew - prevNew));
                    prevOld = cellOld;
                    prevNew = cellNew;
                }
            }
            break;
        case ExtSst:
            // Eight-byte entries follow a two-byte field. The first four bytes of each are a
            // stream position; the other four stay as copied.
            for (std::size_t k = 2; k + 8 <= size; k += 8)
                if (le32(o + k) != 0)
                    putLe32(n + k, map(le32(o + k)));
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace workbook::detail
