/*
 * Builds a zip file in one forward pass and packs the content as it arrives. Bytes given to an
 * open entry go through its StreamDeflater, which counts and checksums them and hands the packed
 * pieces to Writer::emit, the one place that passes output on and moves the file position. Header,
 * descriptor and directory positions are all taken from that running count. Calls go beginEntry,
 * write as often as needed, endEntry, and after the last entry finish, which writes the directory
 * from the records endEntry kept.
 */
#include "zip/ZipWriter.h"

#include "workbook/WorkbookError.h"

#include <ctime>
#include <limits>
#include <zlib.h>

#ifdef WORKBOOK_WITH_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace workbook::zip {

namespace {

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;
constexpr std::uint16_t VersionNeeded = 20;      // deflate
constexpr std::uint16_t FlagDescriptor = 0x0008; // CRC and sizes follow the data
constexpr std::uint16_t FlagUtf8 = 0x0800;
constexpr std::uint16_t MethodDeflate = 8;
constexpr std::size_t OutPiece = 1 << 17;
constexpr std::uint64_t Max32 = std::numeric_limits<std::uint32_t>::max();

// Zip numbers are little-endian, so the low byte goes first: 0x0014 is written as 14 00. Bits
// above the low 16 are dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Takes 64 bits so that callers can pass their counters as they are, but writes only the low 32.
// Sizes and positions are therefore checked against Max32 before they come here.
void put32(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    put16(out, static_cast<std::uint32_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
}

// The time and date of the entries as zip keeps them (local time, two-second steps).
std::uint32_t dosTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
#ifdef _WIN32
    localtime_s(&t, &now);
#else
    localtime_r(&now, &t);
#endif
    if (t.tm_year < 80)
        return (1u << 21) | (1u << 16); // 1980-01-01
    // Years count from 1980, and tm_mon starts at 0 where zip months start at 1. In the time
    // below, 13:45:31 becomes 13 << 11 | 45 << 5 | 15 = 28079, which reads back as 13:45:30.
    const std::uint32_t date = static_cast<std::uint32_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return (date << 16) | time;
}

[[noreturn]] void tooLarge()
{
    throw WorkbookError(WorkbookError::Kind::Unsupported,
                        "The workbook's data passes the 4 GB its file format holds here. Export fewer rows or "
                        "columns at a time.");
}

} // namespace

// ---- StreamDeflater ----

#ifdef WORKBOOK_WITH_ISAL
struct StreamDeflater::State {
    isal_zstream stream{};
    std::vector<std::uint8_t> levelBuffer;
};
#else
struct StreamDeflater::State {
    z_stream stream{};
};
#endif

StreamDeflater::StreamDeflater(Sink sink)
    : m_sink(std::move(sink))
    , m_state(std::make_unique<State>())
    , m_out(OutPiece)
{
#ifdef WORKBOOK_WITH_ISAL
    // Level 1: a sheet's XML packs to about what zlib's default level gives, at several times
    // zlib's fastest level's speed.
    isal_deflate_init(&m_state->stream);
    m_state->levelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
    m_state->stream.level = 1;
    // The stream keeps a bare pointer into levelBuffer, so the vector must not be resized while
    // the stream is in use.
    m_state->stream.level_buf = m_state->levelBuffer.data();
    m_state->stream.level_buf_size = static_cast<std::uint32_t>(m_state->levelBuffer.size());
    m_state->stream.gzip_flag = IGZIP_DEFLATE;
    m_state->stream.flush = NO_FLUSH;
#else
    // Negative window bits ask zlib for raw deflate, the form a zip entry holds, without zlib's
    // own header and checksum.
    if (deflateInit2(&m_state->stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw WorkbookError(WorkbookError::Kind::WriteFailed, "There is not enough memory to pack the workbook.");
#endif
}

StreamDeflater::~StreamDeflater()
{
#ifndef WORKBOOK_WITH_ISAL
    deflateEnd(&m_state->stream);
#endif
}

void StreamDeflater::write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
#ifdef WORKBOOK_WITH_ISAL
    m_crc = crc32_gzip_refl(m_crc, p, size);
#endif
    m_in += size;
    while (size > 0) {
        // The libraries count input in 32 bits, so a larger block goes in pieces of at most 1 GiB:
        // 2.5 GiB makes three runs, of 1, 1 and 0.5 GiB.
        const std::size_t piece = std::min<std::size_t>(size, 1u << 30);
#ifndef WORKBOOK_WITH_ISAL
        m_crc = static_cast<std::uint32_t>(crc32(m_crc, p, static_cast<uInt>(piece)));
#endif
        run(p, piece, false);
        p += piece;
        size -= piece;
    }
}

void StreamDeflater::finish() { run(nullptr, 0, true); }

void StreamDeflater::run(const std::uint8_t* data, std::size_t size, bool last)
{
#ifdef WORKBOOK_WITH_ISAL
    isal_zstream& s = m_state->stream;
    s.next_in = const_cast<std::uint8_t*>(data);
    s.avail_in = static_cast<std::uint32_t>(size);
    s.end_of_stream = last ? 1 : 0;
    do {
        s.next_out = m_out.data();
        s.avail_out = static_cast<std::uint32_t>(m_out.size());
        if (isal_deflate(&s) != COMP_OK)
            throw WorkbookError(WorkbookError::Kind::WriteFailed, "The workbook's data could not be packed.");
        const std::size_t produced = m_out.size() - s.avail_out;
        if (produced > 0)
            m_sink(m_out.data(), produced);
    } while (s.avail_in > 0 || s.avail_out == 0 || (last && s.internal_state.state != ZSTATE_END));
#else
    z_stream& z = m_state->stream;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    // A full output buffer may mean that more is pending, so the loop goes round again even with
    // no input left. If nothing was pending, deflate reports Z_BUF_ERROR and produces nothing,
    // which is harmless; hence only Z_STREAM_ERROR throws. On the last run the loop goes on until
    // Z_STREAM_END, as the end of the stream may need several buffers.
    do {
        z.next_out = m_out.data();
        z.avail_out = static_cast<uInt>(m_out.size());
        rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR)
            throw WorkbookError(WorkbookError::Kind::WriteFailed, "The workbook's data could not be packed.");
        const std::size_t produced = m_out.size() - z.avail_out;
        if (produced > 0)
            m_sink(m_out.data(), produced);
    } while (z.avail_in > 0 || z.avail_out == 0 || (last && rc != Z_STREAM_END));
#endif
}

// ---- Writer ----

Writer::Writer(Sink sink)
    : m_sink(std::move(sink))
{
}

Writer::~Writer() = default;

void Writer::emit(const std::uint8_t* data, std::size_t size)
{
    m_sink(data, size);
    m_offset += size;
}

void Writer::beginEntry(const std::string& name)
{
    // A live deflater is what marks an entry as open; endEntry resets it.
    if (m_deflater)
        throw std::logic_error("zip::Writer: an entry is still open");
    m_name = name;
    m_entryStart = m_offset;
    m_time = dosTimeNow();
    std::vector<std::uint8_t> h;
    put32(h, LocalSignature);
    put16(h, VersionNeeded);
    put16(h, FlagDescriptor | FlagUtf8);
    put16(h, MethodDeflate);
    put32(h, m_time);
    put32(h, 0); // CRC and sizes: in the descriptor
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<std::uint32_t>(name.size()));
    put16(h, 0);
    h.insert(h.end(), name.begin(), name.end());
    emit(h.data(), h.size());
    // The header is 30 bytes plus the name, so for a 5-byte name the data starts 35 bytes after
    // m_entryStart. Packed size is measured from here.
    m_dataStart = m_offset;
    m_deflater
        = std::make_unique<StreamDeflater>([this](const std::uint8_t* data, std::size_t size) { emit(data, size); });
}

void Writer::write(const void* data, std::size_t size) { m_deflater->write(data, size); }

void Writer::endEntry()
{
    // Must come before the record is made: it pushes out the last packed bytes, which move
    // m_offset and so the compressed size.
    m_deflater->finish();
    const Done done{m_name, m_deflater->crc(), m_time, m_offset - m_dataStart, m_deflater->size(), m_entryStart};
    m_deflater.reset();
    // Max32 itself is refused too, because 0xFFFFFFFF in these fields tells readers to look for a
    // zip64 record. The entry's data has already gone to the sink by then.
    if (done.compressed >= Max32 || done.size >= Max32 || done.offset >= Max32)
        tooLarge();
    std::vector<std::uint8_t> d;
    put32(d, DescriptorSignature);
    put32(d, done.crc);
    put32(d, done.compressed);
    put32(d, done.size);
    emit(d.data(), d.size());
    m_done.push_back(done);
}

void Writer::addEntry(const std::string& name, const std::string& content)
{
    beginEntry(name);
    write(content);
    endEntry();
}

void Writer::finish()
{
    const std::uint64_t directoryStart = m_offset;
    std::vector<std::uint8_t> d;
    for (const Done& e : m_done) {
        put32(d, CentralSignature);
        put16(d, VersionNeeded); // made by: MS-DOS attributes
        put16(d, VersionNeeded);
        put16(d, FlagDescriptor | FlagUtf8);
        put16(d, MethodDeflate);
        put32(d, e.time);
        put32(d, e.crc);
        put32(d, e.compressed);
        put32(d, e.size);
        put16(d, static_cast<std::uint32_t>(e.name.size()));
        put16(d, 0); // extra
        put16(d, 0); // comment
        put16(d, 0); // disk
        put16(d, 0); // internal attributes
        put32(d, 0); // external attributes
        put32(d, e.offset);
        d.insert(d.end(), e.name.begin(), e.name.end());
    }
    // Taken before the end record is appended to the same buffer, since the size recorded there
    // covers the directory records alone.
    const std::uint64_t directorySize = d.size();
    // The entry count has 16 bits and 0xFFFF is likewise the zip64 mark, so 65534 entries are the
    // most that fit.
    if (directoryStart >= Max32 || directorySize >= Max32 || m_done.size() >= 0xFFFF)
        tooLarge();
    put32(d, EndSignature);
    // This disk and the disk where the directory starts: both 0, for an archive in one piece. The
    // two counts that follow, for this disk and for the whole archive, are therefore equal.
    put16(d, 0);
    put16(d, 0);
    put16(d, static_cast<std::uint32_t>(m_done.size()));
    put16(d, static_cast<std::uint32_t>(m_done.size()));
    put32(d, directorySize);
    put32(d, directoryStart);
    put16(d, 0);
    emit(d.data(), d.size());
}

} // namespace workbook::zip
