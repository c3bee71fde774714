#include "xls/Biff8Writer.h"

#include "xls/BiffRecords.h"
#include "io/ByteIo.h"

#include <cstring>
#include <stdexcept>

namespace workbook::biff8 {

namespace {

constexpr std::uint16_t CodePageUtf16 = 1200;
constexpr std::size_t MaxBuckets = 128;
// The cache of recent strings: 16,384 slots of 64 bytes in pairs, small enough to stay in the
// processor's caches.
constexpr std::size_t CacheSlots = 1 << 14;
// A column's reuse is judged over this many lookups: below one hit in sixteen, it looks up
// only every 16th cell; once SampleWindow / 16 of those samples within a window hit, every
// cell again.
constexpr std::uint32_t ReuseWindow = 4096;
constexpr std::uint32_t SampleWindow = 256;
constexpr std::uint32_t SampleEvery = 16;
// Cell records staged before they go to the sheets' scratch file.
constexpr std::size_t StageBytes = 64 * 1024;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Four units at a time: whether no unit has a bit above the low eight.
bool fitsLatin1(std::u16string_view text)
{
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        std::uint64_t units;
        std::memcpy(&units, text.data() + i, sizeof units);
        high |= units;
    }
    for (; i < text.size(); ++i)
        high |= text[i];
    return (high & 0xFF00FF00FF00FF00ull) == 0;
}

// Characters in the form a string's flags byte announces: one byte each when all fit,
// else UTF-16LE.
void storeChars(std::uint8_t* p, std::u16string_view text, bool compressed)
{
    if (compressed) {
        for (char16_t c : text)
            *p++ = static_cast<std::uint8_t>(c);
        return;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, text.data(), text.size() * 2);
#else
    for (char16_t c : text) {
        *p++ = static_cast<std::uint8_t>(c);
        *p++ = static_cast<std::uint8_t>(c >> 8);
    }
#endif
}

void appendChars(std::vector<std::uint8_t>& out, std::u16string_view text, bool compressed)
{
    const std::size_t at = out.size();
    out.resize(at + text.size() * (compressed ? 1 : 2));
    storeChars(out.data() + at, text, compressed);
}

// A fast hash of a short UTF-16 text, eight bytes at a time.
std::uint64_t hashText(std::u16string_view text)
{
    constexpr std::uint64_t Mul = 0xFF51AFD7ED558CCDull;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size() * sizeof(char16_t);
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * Mul;
        h ^= h >> 32;
    }
    if (n > 0) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, n);
        h = (h ^ v) * Mul;
        h ^= h >> 32;
    }
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// ShortXLUnicodeString: 8-bit length, flags, characters (sheet and font names).
void appendShortString(std::vector<std::uint8_t>& out, std::u16string_view text)
{
    bool compressed = fitsLatin1(text);
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.push_back(compressed ? 0 : 1);
    appendChars(out, text, compressed);
}

std::vector<std::uint8_t> bof(std::uint16_t substreamType)
{
    std::vector<std::uint8_t> d;
    put16(d, 0x0600); // BIFF8
    put16(d, substreamType);
    put16(d, 0x0DBB);     // build
    put16(d, 0x07CC);     // year
    put32(d, 0);          // file history
    put32(d, 0x00000006); // lowest version that can read it: BIFF8
    return d;
}

std::vector<std::uint8_t> word(std::uint16_t v)
{
    std::vector<std::uint8_t> d;
    put16(d, v);
    return d;
}

std::vector<std::uint8_t> font()
{
    std::vector<std::uint8_t> d;
    put16(d, 240);    // 12 pt, the default size of Chinese editions
    put16(d, 0);      // no attributes
    put16(d, 0x7FFF); // automatic colour
    put16(d, 400);    // normal weight
    put16(d, 0);      // no super/subscript
    d.push_back(0);   // no underline
    d.push_back(0);   // family
    d.push_back(134); // GB2312 character set
    d.push_back(0);
    appendShortString(d, u"\u5B8B\u4F53"); // SimSun, by its Chinese name as Excel writes it
    return d;
}

// A cell format: every one uses font 0 and the General number format.
// Style formats have the style flag and no parent; cell formats point at the Normal style.
std::vector<std::uint8_t> xf(bool style, bool quotePrefix, std::uint16_t fontIndex = 0, std::uint16_t format = 0)
{
    std::vector<std::uint8_t> d;
    put16(d, fontIndex);
    put16(d, format);             // 0: General
    std::uint16_t flags = 0x0001; // locked
    if (style)
        flags |= 0x0004 | 0xFFF0; // style, parent "none"
    if (quotePrefix)
        flags |= 0x0008; // typed with a leading apostrophe
    put16(d, flags);
    d.push_back(0x20); // bottom-aligned
    d.push_back(0);    // no rotation
    d.push_back(0);    // no indent
    // Which attributes the format sets: all for a style; the number format for a date.
    d.push_back(style ? 0xF4 : format != 0 ? 0x04 : 0x00);
    put32(d, 0); // no borders
    put32(d, 0);
    put16(d, 0x20C0); // automatic pattern colours
    return d;
}

constexpr std::uint16_t DateFormat = 164;
constexpr std::uint16_t DateTimeFormat = 165;

// A FORMAT record: the format's number and its code as an unformatted unicode string.
std::vector<std::uint8_t> numberFormat(std::uint16_t index, std::u16string_view code)
{
    std::vector<std::uint8_t> d;
    put16(d, index);
    put16(d, static_cast<std::uint16_t>(code.size()));
    d.push_back(0); // one byte per character: the codes are ASCII
    for (char16_t c : code)
        d.push_back(static_cast<std::uint8_t>(c));
    return d;
}

} // namespace

void appendRecord(std::vector<std::uint8_t>& out, std::uint16_t type, const std::vector<std::uint8_t>& data)
{
    if (data.size() > MaxRecordData)
        throw std::logic_error("BIFF8 record too long");
    put16(out, type);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

std::vector<std::uint8_t> eofRecord()
{
    std::vector<std::uint8_t> out;
    appendRecord(out, biff::Eof, {});
    return out;
}

// ---- Shared strings ----

SharedStrings::SharedStrings()
    : m_spool("the workbook's texts")
    , m_record(MaxRecordData)
    , m_slots(CacheSlots)
    , m_columns(MaxColumns)
{
    for (Slot& slot : m_slots)
        slot.length = Unused;
    m_used = 8; // total and unique counts, filled in by finish()
}

std::uint32_t SharedStrings::add(std::u16string_view text, std::uint32_t column)
{
    if (m_finished)
        throw std::logic_error("SharedStrings::add after finish");
    ++m_total;
    if (text.size() > CachedChars)
        return append(text);
    if (column >= m_columns.size())
        m_columns.resize(column + 1);
    ColumnReuse& reuse = m_columns[column];
    if (reuse.sampling) {
        if (++reuse.skipped < SampleEvery)
            return append(text);
        reuse.skipped = 0;
    }
    if (++reuse.lookups == (reuse.sampling ? SampleWindow : ReuseWindow)) {
        reuse.sampling = reuse.hits < reuse.lookups / 16;
        reuse.lookups = reuse.hits = 0;
    }

    // Two slots per hash value, the one used last first, so two repeating texts that land on
    // the same place do not push each other out.
    const std::uint64_t hash = hashText(text);
    Slot* const slots = &m_slots[hash & (CacheSlots - 2)];
    const auto tag = static_cast<std::uint16_t>(hash >> 48);
    const auto length = static_cast<std::uint16_t>(text.size());
    const auto holds = [&](const Slot& slot) {
        return slot.length == length && slot.tag == tag
            && std::memcmp(slot.text, text.data(), text.size() * sizeof(char16_t)) == 0;
    };
    const auto hit = [&] {
        // A sampling column whose samples find their texts again is looked up in full at once.
        if (++reuse.hits == SampleWindow / 16 && reuse.sampling) {
            reuse.sampling = false;
            reuse.lookups = reuse.hits = 0;
        }
    };
    if (holds(slots[0])) {
        hit();
        return slots[0].index;
    }
    if (holds(slots[1])) {
        std::swap(slots[0], slots[1]);
        hit();
        return slots[0].index;
    }
    const std::uint32_t index = append(text);
    slots[1] = slots[0];
    slots[0].index = index;
    slots[0].length = length;
    slots[0].tag = tag;
    std::memcpy(slots[0].text, text.data(), text.size() * sizeof(char16_t));
    return index;
}

std::uint32_t SharedStrings::append(std::u16string_view text)
{
    const std::uint32_t index = m_count++;
    appendString(text);
    return index;
}

void SharedStrings::appendString(std::u16string_view text)
{
    const bool compressed = fitsLatin1(text);
    const std::size_t unit = compressed ? 1 : 2;
    const std::uint8_t flags = compressed ? 0 : 1;
    // A string's length and flags never straddle two records, nor does one character.
    if (MaxRecordData - m_used < 3 + (text.empty() ? 0 : unit))
        flushRecord();

    std::uint32_t index = m_count - 1;
    if (index % m_bucketSize == 0) {
        if (m_buckets.size() == MaxBuckets) {
            // Keep every other bucket start: buckets twice as large, never more than 128.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < m_buckets.size(); i += 2)
                m_buckets[kept++] = m_buckets[i];
            m_buckets.resize(kept);
            m_bucketSize *= 2;
        }
        if (index % m_bucketSize == 0)
            m_buckets.push_back({m_recordStart + 4 + m_used, static_cast<std::uint16_t>(4 + m_used)});
    }

    std::uint8_t* p = m_record.data() + m_used;
    putLe16(p, static_cast<std::uint16_t>(text.size()));
    p[2] = flags;
    m_used += 3;
    std::u16string_view rest = text;
    for (;;) {
        const std::size_t room = (MaxRecordData - m_used) / unit;
        const std::size_t n = rest.size() < room ? rest.size() : room;
        storeChars(m_record.data() + m_used, rest.substr(0, n), compressed);
        m_used += n * unit;
        rest.remove_prefix(n);
        if (rest.empty())
            break;
        // The rest of the characters continue in the next record, after a new flags byte.
        flushRecord();
        m_record[m_used++] = flags;
    }
}

void SharedStrings::flushRecord()
{
    std::uint8_t header[4];
    putLe16(header, m_recordStart == 0 ? biff::Sst : biff::Continue);
    putLe16(header + 2, static_cast<std::uint16_t>(m_used));
    m_spool.append(header, sizeof header);
    m_spool.append(m_record.data(), m_used);
    m_recordStart = m_spool.size();
    m_used = 0;
}

void SharedStrings::finish()
{
    if (m_finished)
        return;
    flushRecord();
    std::uint8_t counts[8];
    putLe32(counts, m_total);
    putLe32(counts + 4, m_count);
    m_spool.patch(4, counts, sizeof counts);
    m_finished = true;
    m_slots = std::vector<Slot>();
    m_columns = std::vector<ColumnReuse>();
}

std::vector<std::uint8_t> SharedStrings::extSst(std::uint64_t sstStreamOffset) const
{
    std::vector<std::uint8_t> d;
    put16(d, static_cast<std::uint16_t>(m_bucketSize));
    for (const BucketStart& b : m_buckets) {
        put32(d, static_cast<std::uint32_t>(sstStreamOffset + b.position));
        put16(d, b.inRecord);
        put16(d, 0);
    }
    std::vector<std::uint8_t> out;
    appendRecord(out, biff::ExtSst, d);
    return out;
}

// ---- Sheets ----

SheetStreams::SheetStreams()
    : m_spool("the workbook's sheets")
    , m_staged(StageBytes)
{
}

std::uint8_t* SheetStreams::stage(std::size_t size)
{
    if (m_staged.size() - m_stagedUsed < size)
        flushStaged();
    std::uint8_t* p = m_staged.data() + m_stagedUsed;
    m_stagedUsed += size;
    return p;
}

void SheetStreams::flushStaged()
{
    if (m_stagedUsed == 0)
        return;
    m_spool.append(m_staged.data(), m_stagedUsed);
    m_stagedUsed = 0;
}

void SheetStreams::append(std::uint16_t type, const std::uint8_t* data, std::uint16_t size)
{
    flushStaged();
    std::uint8_t header[4];
    putLe16(header, type);
    putLe16(header + 2, size);
    m_spool.append(header, sizeof header);
    m_spool.append(data, size);
}

void SheetStreams::beginSheet(bool selected)
{
    if (m_open)
        endSheet();
    flushStaged();
    m_offsets.push_back(m_spool.size());
    std::vector<std::uint8_t> d = bof(0x0010);
    append(biff::Bof, d.data(), static_cast<std::uint16_t>(d.size()));
    std::uint8_t width[2];
    putLe16(width, 8);
    append(biff::DefColWidth, width, 2);
    m_dimensionsAt = m_spool.size() + 4;
    std::uint8_t dims[14] = {};
    append(biff::Dimensions, dims, sizeof dims);
    m_open = true;
    m_empty = true;
    m_selectedSheet = selected;
}

void SheetStreams::labelSst(std::uint16_t row, std::uint16_t column, std::uint16_t xfIndex, std::uint32_t sstIndex)
{
    std::uint8_t rec[14];
    putLe16(rec, biff::LabelSst);
    putLe16(rec + 2, 10);
    putLe16(rec + 4, row);
    putLe16(rec + 6, column);
    putLe16(rec + 8, xfIndex);
    putLe32(rec + 10, sstIndex);
    std::memcpy(stage(sizeof rec), rec, sizeof rec);
    extend(row, column);
}

void SheetStreams::number(std::uint16_t row, std::uint16_t column, std::uint16_t xfIndex, double value)
{
    std::uint8_t* rec = stage(18);
    putLe16(rec, biff::Number);
    putLe16(rec + 2, 14);
    putLe16(rec + 4, row);
    putLe16(rec + 6, column);
    putLe16(rec + 8, xfIndex);
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putLe32(rec + 10, static_cast<std::uint32_t>(bits));
    putLe32(rec + 14, static_cast<std::uint32_t>(bits >> 32));
    extend(row, column);
}

void SheetStreams::extend(std::uint16_t row, std::uint16_t column)
{
    if (m_empty) {
        m_firstRow = m_lastRow = row;
        m_firstColumn = m_lastColumn = column;
        m_empty = false;
    } else {
        if (row < m_firstRow)
            m_firstRow = row;
        if (row > m_lastRow)
            m_lastRow = row;
        if (column < m_firstColumn)
            m_firstColumn = column;
        if (column > m_lastColumn)
            m_lastColumn = column;
    }
}

void SheetStreams::endSheet()
{
    if (!m_open)
        return;
    std::uint8_t dims[14] = {};
    if (!m_empty) {
        putLe32(dims, m_firstRow);
        putLe32(dims + 4, m_lastRow + 1);
        putLe16(dims + 8, m_firstColumn);
        putLe16(dims + 10, static_cast<std::uint16_t>(m_lastColumn + 1));
    }
    m_spool.patch(m_dimensionsAt, dims, sizeof dims);

    std::vector<std::uint8_t> w;
    // Grid lines, headers, zeros, automatic grid colour, outline symbols; the first sheet is
    // the selected, shown one.
    put16(w, m_selectedSheet ? 0x06B6 : 0x00B6);
    put16(w, 0);    // top row
    put16(w, 0);    // left column
    put32(w, 0x40); // grid colour: automatic
    put16(w, 0);    // page break preview zoom: default
    put16(w, 0);    // normal zoom: default
    put32(w, 0);
    append(biff::Window2, w.data(), static_cast<std::uint16_t>(w.size()));
    append(biff::Eof, nullptr, 0);
    m_open = false;
}

// ---- Globals ----

GlobalsHead::GlobalsHead(const std::vector<std::u16string>& sheetNames)
{
    auto& out = m_bytes;
    appendRecord(out, biff::Bof, bof(0x0005));
    appendRecord(out, biff::InterfaceHdr, word(CodePageUtf16));
    appendRecord(out, biff::Mms, word(0));
    appendRecord(out, biff::InterfaceEnd, {});
    appendRecord(out, biff::CodePage, word(CodePageUtf16));
    appendRecord(out, biff::Dsf, word(0));
    appendRecord(out, biff::FnGroupCount, word(0x000E));
    appendRecord(out, biff::WindowProtect, word(0));
    appendRecord(out, biff::Protect, word(0));
    appendRecord(out, biff::Password, word(0));
    appendRecord(out, biff::Prot4Rev, word(0));
    appendRecord(out, biff::Prot4RevPass, word(0));
    appendRecord(out, biff::Backup, word(0));
    appendRecord(out, biff::HideObj, word(0));

    std::vector<std::uint8_t> window;
    put16(window, 0x0168); // position and size in twips
    put16(window, 0x001E);
    put16(window, 0x3A5C);
    put16(window, 0x23BE);
    put16(window, 0x0038); // horizontal and vertical scroll bars, sheet tabs
    put16(window, 0);      // active sheet
    put16(window, 0);      // first visible tab
    put16(window, 1);      // selected tabs
    put16(window, 0x0258); // tab bar width
    appendRecord(out, biff::Window1, window);

    appendRecord(out, biff::DateMode, word(0));
    appendRecord(out, biff::Precision, word(1));
    appendRecord(out, biff::RefreshAll, word(0));
    appendRecord(out, biff::BookBool, word(0));

    // Fonts 0 to 3 (number 4 is never used by the format).
    for (int i = 0; i < 4; ++i)
        appendRecord(out, biff::Font, font());

    // The date formats, as ISO dates, which read alike in every locale.
    appendRecord(out, biff::Format, numberFormat(DateFormat, u"yyyy\\-mm\\-dd"));
    appendRecord(out, biff::Format, numberFormat(DateTimeFormat, u"yyyy\\-mm\\-dd\\ hh:mm:ss"));

    // The 15 style formats every workbook has, the default cell format (15), the prefixed one
    // (16) and the two dates (17, 18).
    appendRecord(out, biff::Xf, xf(true, false, 0));
    for (std::uint16_t i = 1; i < 15; ++i)
        appendRecord(out, biff::Xf, xf(true, false, i <= 2 ? 1 : i <= 4 ? 2 : 0));
    appendRecord(out, biff::Xf, xf(false, false));
    appendRecord(out, biff::Xf, xf(false, true));
    appendRecord(out, biff::Xf, xf(false, false, 0, DateFormat));
    appendRecord(out, biff::Xf, xf(false, false, 0, DateTimeFormat));

    std::vector<std::uint8_t> normal;
    put16(normal, 0x8000); // built-in style on format 0
    normal.push_back(0);   // Normal
    normal.push_back(0xFF);
    appendRecord(out, biff::Style, normal);
    appendRecord(out, biff::UsesElfs, word(1));

    for (const std::u16string& name : sheetNames) {
        std::vector<std::uint8_t> d;
        put32(d, 0);    // stream position, set later
        d.push_back(0); // visible
        d.push_back(0); // worksheet
        appendShortString(d, name);
        m_positionFields.push_back(out.size() + 4);
        appendRecord(out, biff::BoundSheet, d);
    }

    std::vector<std::uint8_t> country;
    put16(country, 1);
    put16(country, 86);
    appendRecord(out, biff::Country, country);
}

void GlobalsHead::setSheetPositions(const std::vector<std::uint32_t>& positions)
{
    if (positions.size() != m_positionFields.size())
        throw std::logic_error("GlobalsHead: one position per sheet");
    for (std::size_t i = 0; i < positions.size(); ++i)
        putLe32(m_bytes.data() + m_positionFields[i], positions[i]);
}

} // namespace workbook::biff8
