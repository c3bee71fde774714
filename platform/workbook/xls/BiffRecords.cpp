/*
 * Walks a workbook stream record by record and decodes the strings, packed numbers and shared
 * string table found in it. The record cursor hands out views into the caller's buffer, so that
 * buffer must outlive the records and segments taken from it. The segment reader joins the data of
 * several records into one run of bytes, and reading the string table uses both: the cursor
 * gathers the CONTINUE records, then the segment reader takes the strings from them in order.
 * Multi-byte values are little-endian.
 */
#include "xls/BiffRecords.h"

#include "io/ByteIo.h"
#include "core/Utf.h"

#include <cmath>
#include <cstring>

namespace workbook::biff {

// On failure neither `r` nor the position changes. Ending exactly at the end of the stream is a
// clean end; 1 to 3 leftover bytes, or data longer than what remains, count as truncated.
bool RecordCursor::next(Record& r)
{
    if (m_pos + 4 > m_size) {
        m_truncated = m_pos < m_size;
        return false;
    }
    const std::uint8_t* h = m_stream + m_pos;
    const std::uint16_t type = le16(h);
    const std::uint16_t len = le16(h + 2);
    if (m_pos + 4 + len > m_size) {
        m_truncated = true;
        return false;
    }
    r.type = type;
    r.offset = static_cast<std::uint32_t>(m_pos);
    r.size = len;
    r.data = h + 4;
    m_pos += 4 + static_cast<std::size_t>(len);
    return true;
}

// Runs on a copy, so the truncated flag stays as it was too.
bool RecordCursor::peek(Record& r) const
{
    RecordCursor copy = *this;
    return copy.next(r);
}

// Does not step to the next segment: 0 at a used-up one is how `chars` notices a boundary.
std::size_t SegmentReader::availableInSegment()
{
    if (m_seg >= m_segments.size())
        return 0;
    return m_segments[m_seg].second - m_pos;
}

// Also moves: it steps over used-up and empty segments, so the byte at the position is readable
// whenever this returns false.
bool SegmentReader::atEnd()
{
    while (m_seg < m_segments.size() && m_pos >= m_segments[m_seg].second) {
        ++m_seg;
        m_pos = 0;
    }
    return m_seg >= m_segments.size();
}

bool SegmentReader::u8(std::uint8_t& v)
{
    if (atEnd())
        return false;
    v = m_segments[m_seg].first[m_pos++];
    return true;
}

// Built byte by byte because a value may straddle two segments.
bool SegmentReader::u16(std::uint16_t& v)
{
    std::uint8_t a, b;
    if (!u8(a) || !u8(b))
        return false;
    v = static_cast<std::uint16_t>(a | (b << 8));
    return true;
}

bool SegmentReader::u32(std::uint32_t& v)
{
    std::uint16_t a, b;
    if (!u16(a) || !u16(b))
        return false;
    v = static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 16);
    return true;
}

// Crosses boundaries as plain data, with no option byte expected, unlike `chars`.
bool SegmentReader::skip(std::uint64_t n)
{
    while (n > 0) {
        if (atEnd())
            return false;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, availableInSegment()));
        m_pos += take;
        n -= take;
    }
    return true;
}

bool SegmentReader::chars(std::uint32_t count, bool sixteenBit, std::uint16_t codepage, std::string& out)
{
    while (count > 0) {
        // `atEnd` must not be used here: it would cross the boundary unnoticed, and the option
        // byte would be decoded as text.
        if (availableInSegment() == 0) {
            // Characters go on in the next CONTINUE, which starts with its own option byte.
            if (m_seg + 1 >= m_segments.size())
                return false;
            ++m_seg;
            m_pos = 0;
            std::uint8_t opt;
            if (!u8(opt))
                return false;
            // The width may change in mid-string, and `count` is in characters, so it carries over
            // unchanged.
            sixteenBit = (opt & 0x01) != 0;
            continue;
        }
        const std::uint8_t* p = m_segments[m_seg].first + m_pos;
        const std::size_t avail = availableInSegment();
        if (sixteenBit) {
            std::size_t units = std::min<std::size_t>(count, avail / 2);
            if (units == 0)
                return false; // an odd byte left in a segment: the data is broken
            appendUtf16LeAsUtf8(out, p, units);
            m_pos += units * 2;
            count -= static_cast<std::uint32_t>(units);
        } else {
            std::size_t units = std::min<std::size_t>(count, avail);
            appendCodepageAsUtf8(out, p, units, codepage);
            m_pos += units;
            count -= static_cast<std::uint32_t>(units);
        }
    }
    return true;
}

// The run count and extended size come before the characters, but their data follows them. It must
// be skipped to land on the next string: 2 runs and 10 extended bytes make 18.
bool SegmentReader::unicodeString(std::uint16_t codepage, std::string& out)
{
    std::uint16_t cch;
    std::uint8_t flags;
    if (!u16(cch) || !u8(flags))
        return false;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if ((flags & 0x08) && !u16(runs))
        return false;
    if ((flags & 0x04) && !u32(ext))
        return false;
    if (!chars(cch, (flags & 0x01) != 0, codepage, out))
        return false;
    return skip(4ull * runs) && skip(ext);
}

// Nothing is appended when 0 is returned. An empty string still uses its count and option byte, so
// 0 always means failure.
std::size_t readRecordString(const std::uint8_t* p, std::size_t avail, int lengthBytes, std::uint16_t codepage,
                             std::string& out)
{
    std::size_t need = static_cast<std::size_t>(lengthBytes) + 1;
    if (avail < need)
        return 0;
    std::uint32_t cch = lengthBytes == 1 ? p[0] : le16(p);
    std::uint8_t flags = p[lengthBytes];
    std::size_t pos = need;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if (flags & 0x08) {
        if (pos + 2 > avail)
            return 0;
        runs = le16(p + pos);
        pos += 2;
    }
    if (flags & 0x04) {
        if (pos + 4 > avail)
            return 0;
        ext = le32(p + pos);
        pos += 4;
    }
    std::size_t charBytes = (flags & 0x01) ? 2ull * cch : cch;
    if (pos + charBytes > avail)
        return 0;
    if (flags & 0x01)
        appendUtf16LeAsUtf8(out, p + pos, cch);
    else
        appendCodepageAsUtf8(out, p + pos, cch, codepage);
    pos += charBytes;
    // A tail running past the record does not reject the text: with 20 bytes available, a position
    // of 15 and a tail of 8, the result is 20.
    std::uint64_t tail = 4ull * runs + ext;
    if (pos + tail <= avail)
        pos += static_cast<std::size_t>(tail);
    else
        pos = avail;
    return pos;
}

std::size_t readByteString(const std::uint8_t* p, std::size_t avail, int lengthBytes, std::uint16_t codepage,
                           std::string& out)
{
    if (avail < static_cast<std::size_t>(lengthBytes))
        return 0;
    const std::size_t count = lengthBytes == 1 ? p[0] : le16(p);
    if (lengthBytes + count > avail)
        return 0;
    appendCodepageAsUtf8(out, p + lengthBytes, count, codepage);
    return lengthBytes + count;
}

// Bit 1 selects a signed 30-bit integer over the top 30 bits of a double; bit 0 divides by 100.
// 0x0000C0E7 is 12345 with both bits set, giving 123.45.
double decodeRk(std::uint32_t rk)
{
    double v;
    if (rk & 0x02) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    if (rk & 0x01)
        v /= 100.0;
    return v;
}

bool encodeRk(double value, std::uint32_t& rk)
{
    // The bounds are those of a signed 30-bit integer, so the shift loses nothing: 5 becomes 0x16.
    if (std::isfinite(value) && value == std::floor(value) && value >= -536870912.0 && value <= 536870911.0) {
        std::int32_t i = static_cast<std::int32_t>(value);
        rk = (static_cast<std::uint32_t>(i) << 2) | 0x02;
        return true;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // Zero low 34 bits also leave both flag bits clear, so the upper half decodes as an undivided
    // double: 1.5 gives 0x3FF80000.
    if ((bits & 0x3FFFFFFFFull) == 0) {
        rk = static_cast<std::uint32_t>(bits >> 32);
        return true;
    }
    return false;
}

StringTable readSst(const std::uint8_t* stream, std::size_t size, const Record& sst, std::uint16_t codepage)
{
    StringTable strings;
    if (sst.size < 8)
        return strings;
    const std::uint32_t declared = le32(sst.data + 4);
    SegmentReader reader;
    reader.add(sst.data + 8, sst.size - 8);
    RecordCursor cursor(stream, size, sst.offset + 4 + sst.size);
    std::size_t total = sst.size;
    Record r;
    // Peeking first stops the run at the first record that is not a CONTINUE.
    while (cursor.peek(r) && r.type == Continue) {
        cursor.next(r);
        reader.add(r.data, r.size);
        total += r.size;
    }
    // Every string takes at least 3 bytes: the declared count cannot ask for more.
    strings.reserve(std::min<std::size_t>(declared, total / 3 + 1));
    std::string s;
    for (std::uint32_t i = 0; i < declared; ++i) {
        if (reader.atEnd())
            break;
        s.clear();
        bool ok = reader.unicodeString(codepage, s);
        // Added before `ok` is tested, so a string cut off by the end of the data keeps the text
        // read so far.
        strings.add(s);
        if (!ok)
            break;
    }
    return strings;
}

} // namespace workbook::biff
