/*
 * Reads the directory of a zip file held in memory and hands out the content of its entries. The
 * Archive constructor runs readDirectory, which finds the end record, goes from there to the
 * directory and compares each record with its local header, so later code uses the offsets in an
 * Entry without testing bounds again. Archive::read pulls an entry through an EntryReader, which
 * copies or inflates it in pieces and compares size and CRC at the end. A reader refers to the
 * archive, the entry and the caller's bytes, so all three must outlive it.
 */
#include "zip/ZipArchive.h"

#include "io/ByteIo.h"
#include "core/EngineError.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <zlib.h>

#ifdef WORKBOOK_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace workbook::zip {

namespace {

using Kind = WorkbookError::Kind;

// le32 reads little-endian, so 0x04034b50 stands in the file as "PK" followed by the bytes 3 and
// 4, the first form hasZipSignature accepts.
constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;

// Folds A to Z only, whatever the locale. Bytes outside ASCII stay as they are, so names that
// differ in the case of an accented letter are different names.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool samePart(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

} // namespace

// "\xl\styles.xml" becomes "xl/styles.xml"; a name made only of slashes becomes empty.
std::string partNameOf(const std::string& entryName)
{
    std::string part = entryName;
    std::replace(part.begin(), part.end(), '\\', '/');
    std::size_t lead = 0;
    while (lead < part.size() && part[lead] == '/')
        ++lead;
    return part.substr(lead);
}

bool hasZipSignature(const std::uint8_t* data, std::size_t size)
{
    // An archive without entries starts directly with its end record, the bytes 5 and 6.
    return size >= 4 && data[0] == 'P' && data[1] == 'K'
        && ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6) || (data[2] == 7 && data[3] == 8));
}

std::uint64_t maxInflatedSize(std::uint64_t compressed)
{
    // A deflate stream spends at least about two bits on every 258 bytes it produces.
    constexpr std::uint64_t Ratio = 1032;
    // Tested by division, since the product itself could wrap to a small limit. For 100 compressed
    // bytes the limit is 100 * 1032 + 1024 = 104224; the added 1024 leaves room for very small
    // streams.
    if (compressed > (std::numeric_limits<std::uint64_t>::max() - 1024) / Ratio)
        return std::numeric_limits<std::uint64_t>::max();
    return compressed * Ratio + 1024;
}

Archive::Archive(const std::uint8_t* data, std::size_t size, std::string displayName)
    : m_data(data)
    , m_size(size)
    , m_displayName(std::move(displayName))
{
    readDirectory();
}

void Archive::readDirectory()
{
    // The code after each call relies on it not returning: the offsets just tested are used at
    // once.
    auto broken = [&](const std::string& what) { fail(Kind::Damaged, m_displayName, what); };
    if (!hasZipSignature(m_data, m_size))
        fail(Kind::NotWorkbook, m_displayName, "it is not a zip package");
    // 22 bytes is an end record without a comment. The test also keeps m_size - 22 below from
    // wrapping around.
    if (m_size < 22)
        broken("its zip directory is incomplete (the file may have been cut short)");

    // The end record is the last one whose comment fits in what follows it.
    std::size_t end = SIZE_MAX;
    // The comment length is a 16-bit field, so the record starts at most 22 + 65535 bytes before
    // the end of the file. The loop goes backwards and includes lowest: for a file of 100 bytes it
    // tries 78 down to 0.
    const std::size_t lowest = m_size - 22 > 0xFFFF ? m_size - 22 - 0xFFFF : 0;
    for (std::size_t at = m_size - 22 + 1; at-- > lowest;) {
        if (le32(m_data + at) == EndSignature && at + 22 + le16(m_data + at + 20) <= m_size) {
            end = at;
            break;
        }
    }
    if (end == SIZE_MAX)
        broken("its zip directory is missing (the file may have been cut short)");
    const std::uint8_t* e = m_data + end;
    if (le16(e + 4) != 0 || le16(e + 6) != 0)
        broken("it is one part of a zip archive split into several files");
    std::uint64_t count = le16(e + 10);
    std::uint64_t dirSize = le32(e + 12);
    std::uint64_t dirOffset = le32(e + 16);
    m_layout.endOffset = end;
    // The directory must end before the first end record: this one, or the zip64 record when there
    // is one.
    std::uint64_t dirLimit = end;

    // The zip64 locator has a fixed length of 20 bytes and stands directly before the end record,
    // so it needs no search.
    if (end >= 20 && le32(m_data + end - 20) == Zip64LocatorSignature) {
        const std::uint8_t* loc = m_data + end - 20;
        const std::uint64_t at = le64(loc + 8);
        if (le32(loc + 4) != 0 || le32(loc + 16) > 1)
            broken("it is one part of a zip archive split into several files");
        // The offset comes from the file, so it is compared with the locator's position before
        // anything is read there. 56 is the length of the fixed part of the zip64 record, which
        // covers the fields read below.
        if (at > end - 20 || end - 20 - at < 56 || le32(m_data + at) != Zip64EndSignature)
            broken("its zip64 directory record is broken");
        const std::uint8_t* z = m_data + at;
        if (le32(z + 16) != 0 || le32(z + 20) != 0)
            broken("it is one part of a zip archive split into several files");
        // The zip64 values replace the short ones entirely, whether or not those were saturated.
        count = le64(z + 32);
        dirSize = le64(z + 40);
        dirOffset = le64(z + 48);
        m_layout.zip64 = true;
        m_layout.zip64EndOffset = at;
        m_layout.zip64LocatorOffset = end - 20;
        dirLimit = at;
    }
    // Written as a subtraction after the first comparison, because dirOffset + dirSize could wrap
    // around with 64-bit values.
    if (dirOffset > dirLimit || dirSize > dirLimit - dirOffset)
        broken("its zip directory lies past the end of the file (the file may have been cut short)");
    // Every record takes at least 46 bytes: a count beyond that is a lie.
    if (count > dirSize / 46)
        broken("its zip directory claims more entries than it can hold");
    m_layout.directoryOffset = dirOffset;
    m_layout.directorySize = dirSize;

    const std::uint8_t* dir = m_data + dirOffset;
    std::uint64_t p = 0;
    m_entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        // p never exceeds dirSize, so the subtraction cannot wrap. The fixed 46 bytes are tested
        // first, because the lengths of the variable parts are read from them.
        if (dirSize - p < 46 || le32(dir + p) != CentralSignature)
            broken("its zip directory is broken");
        const std::uint8_t* c = dir + p;
        // Name, extra field and comment follow the fixed part. Three 16-bit lengths cannot
        // overflow 32 bits.
        const std::uint32_t length = 46u + le16(c + 28) + le16(c + 30) + le16(c + 32);
        if (dirSize - p < length)
            broken("its zip directory is broken");
        Entry entry;
        entry.name.assign(reinterpret_cast<const char*>(c + 46), le16(c + 28));
        entry.part = partNameOf(entry.name);
        entry.flags = le16(c + 8);
        entry.method = le16(c + 10);
        entry.crc = le32(c + 16);
        entry.compressedSize = le32(c + 20);
        entry.size = le32(c + 24);
        entry.localOffset = le32(c + 42);
        std::uint32_t disk = le16(c + 34);
        entry.centralOffset = dirOffset + p;
        entry.centralLength = length;

        // The zip64 extra field holds, in this order, whichever of the four values are saturated.
        const std::uint8_t* x = c + 46 + le16(c + 28);
        const std::uint8_t* xEnd = x + le16(c + 30);
        // Each extra field has a 4-byte header, id and length. One that claims more than is left
        // ends the walk, and the 32-bit values read above then stand.
        while (xEnd - x >= 4) {
            const std::uint16_t id = le16(x), len = le16(x + 2);
            if (xEnd - x - 4 < len)
                break;
            if (id == 0x0001) {
                entry.zip64 = true;
                const std::uint8_t* v = x + 4;
                const std::uint8_t* vEnd = v + len;
                // Each call consumes 8 bytes, so the order of the calls below is the format. With
                // size and local offset saturated but a compressed size of 500, the first 8 bytes
                // are the size and the next 8 the offset.
                auto take = [&](std::uint64_t& field) {
                    if (vEnd - v < 8)
                        broken("the zip64 information of \"" + entry.name + "\" is incomplete");
                    field = le64(v);
                    v += 8;
                };
                if (entry.size == 0xFFFFFFFF)
                    take(entry.size);
                if (entry.compressedSize == 0xFFFFFFFF)
                    take(entry.compressedSize);
                if (entry.localOffset == 0xFFFFFFFF)
                    take(entry.localOffset);
                if (disk == 0xFFFF) {
                    if (vEnd - v < 4)
                        broken("the zip64 information of \"" + entry.name + "\" is incomplete");
                    disk = le32(v);
                }
            }
            x += 4 + len;
        }
        if (disk != 0)
            broken("it is one part of a zip archive split into several files");

        // The local header and the data must lie before the directory.
        if (entry.localOffset > dirOffset || dirOffset - entry.localOffset < 30
            || le32(m_data + entry.localOffset) != LocalSignature)
            broken("the zip entry \"" + entry.name
                   + "\" is not where the directory says (the file may have been cut short)");
        // The fixed 30 bytes of the local header are now known to lie before the directory.
        const std::uint8_t* local = m_data + entry.localOffset;
        const std::uint64_t nameLen = le16(local + 26);
        // The extra field of the local header may differ in length from the one in the directory,
        // so the start of the data can only be computed from the local header.
        entry.dataOffset = entry.localOffset + 30 + nameLen + le16(local + 28);
        if (entry.dataOffset > dirOffset || entry.compressedSize > dirOffset - entry.dataOffset)
            broken("the zip entry \"" + entry.name
                   + "\" runs past the end of the file (the file may have been cut short)");
        // Compared only after the bounds test above, which also covers the name's bytes. Readers
        // that go by the local header and those that go by the directory thus see the same name.
        if (nameLen != entry.name.size()
            || !std::equal(entry.name.begin(), entry.name.end(), reinterpret_cast<const char*>(local + 30)))
            broken("the zip entry \"" + entry.name + "\" has another name in its local header");
        entry.endOffset = entry.dataOffset + entry.compressedSize;
        if (entry.flags & 0x0008) {
            // A data descriptor follows: an optional signature, the CRC and both sizes.
            std::uint64_t descriptor = entry.zip64 ? 20 : 12;
            if (dirOffset - entry.endOffset >= 4 && le32(m_data + entry.endOffset) == DescriptorSignature)
                descriptor += 4;
            // The descriptor's length is inferred and not read from the file, so the end is cut
            // off at the directory. ZipRewrite narrows it further to the start of the next entry.
            entry.endOffset = std::min<std::uint64_t>(entry.endOffset + descriptor, dirOffset);
        }

        if (entry.method == 0 && entry.size != entry.compressedSize)
            broken("the sizes of the zip entry \"" + entry.name + "\" contradict each other");
        // Refused here, before readAll reserves memory for the declared size.
        if (entry.method == 8 && entry.size > maxInflatedSize(entry.compressedSize))
            broken("the zip entry \"" + entry.name + "\" claims to unpack to " + std::to_string(entry.size)
                   + " bytes, out of proportion to its compressed data; it was not unpacked, so as not to fill the "
                     "memory");
        m_entries.push_back(std::move(entry));
        p += length;
    }

    // Entries may not share bytes (a way to make a small file unpack to a huge one), nor
    // carry the same part name (two readers could then take different ones).
    std::vector<const Entry*> byOffset;
    for (const Entry& entry : m_entries)
        byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const Entry* a, const Entry* b) { return a->localOffset < b->localOffset; });
    // In offset order it is enough to compare neighbours: if each entry's data ends before the
    // next header starts, no two entries overlap. Two records with the same local offset fail as
    // well, since the data starts at least 30 bytes after it.
    for (std::size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i - 1]->dataOffset + byOffset[i - 1]->compressedSize > byOffset[i]->localOffset)
            broken("the zip entries \"" + byOffset[i - 1]->name + "\" and \"" + byOffset[i]->name + "\" overlap");
    std::vector<std::string> names;
    for (const Entry& entry : m_entries) {
        std::string folded = entry.part;
        for (char& ch : folded)
            ch = lowerAscii(ch);
        names.push_back(std::move(folded));
    }
    std::sort(names.begin(), names.end());
    const auto dup = std::adjacent_find(names.begin(), names.end());
    if (dup != names.end() && !dup->empty())
        broken("two zip entries are named \"" + *dup + "\"");
}

// The wanted name goes through partNameOf as the stored ones did, so "/xl/workbook.xml" finds
// "xl/workbook.xml". Folder entries are passed over.
const Entry* Archive::find(const std::string& partName) const
{
    const std::string wanted = partNameOf(partName);
    for (const Entry& entry : m_entries)
        if (!entry.isFolder() && samePart(entry.part, wanted))
            return &entry;
    return nullptr;
}

void Archive::damaged(const Entry& entry, const std::string& what) const
{
    fail(Kind::Damaged, m_displayName, "the zip entry \"" + entry.name + "\" " + what);
}

EntryReader::EntryReader(const Archive& archive, const Entry& entry)
    : m_archive(archive)
    , m_entry(entry)
    , m_crc(static_cast<std::uint32_t>(crc32(0, nullptr, 0)))
{
    // Encryption and unknown methods are refused here and not in readDirectory, so an archive with
    // such an entry still opens and its other entries can be read.
    const std::string& name = archive.displayName();
    if (entry.flags & 0x0001)
        fail(
            Kind::Unsupported, name,
            "the part \"" + entry.name
                + "\" is zip-encrypted, which this program cannot read; open the file in Excel, save it as a new "
                  "workbook and try again");
    if (entry.method != 0 && entry.method != 8)
        fail(Kind::Unsupported, name,
                   "the part \"" + entry.name + "\" is compressed with a method this program does not know ("
                       + std::to_string(entry.method)
                       + "); open the file in Excel, save it as a new workbook and try again");
    // A stored entry gets no stream; a null m_stream is what tells read() and finishIfDone() to
    // copy the bytes.
    m_in = archive.data() + entry.dataOffset;
    m_inLeft = entry.compressedSize;
    if (entry.method == 8) {
#ifdef WORKBOOK_WITH_ISAL
        // ISA-L's inflater, where the build has it, unpacks about three times as fast as zlib and
        // keeps the CRC of what it unpacks as it goes; zlib stays the one everywhere else.
        auto* s = new inflate_state;
        isal_inflate_init(s);
        s->crc_flag = ISAL_GZIP_NO_HDR;
        m_stream = s;
#else
        auto* z = new z_stream{};
        // Negative window bits select raw deflate data, since zip entries have no zlib header or
        // trailer.
        if (inflateInit2(z, -MAX_WBITS) != Z_OK) {
            // The destructor does not run for a constructor that throws, so the state is freed by
            // hand.
            delete z;
            fail(Kind::Unreadable, name, "there is not enough memory to unpack it");
        }
        m_stream = z;
#endif
    }
}

EntryReader::~EntryReader()
{
    if (m_stream) {
#ifdef WORKBOOK_WITH_ISAL
        delete static_cast<inflate_state*>(m_stream);
#else
        inflateEnd(static_cast<z_stream*>(m_stream));
        delete static_cast<z_stream*>(m_stream);
#endif
    }
}

// Returns as soon as at least one byte has been produced; 0 means that the stream has ended. Needs
// want to be at least 1, and at most 1 GiB as read() passes it, so that it fits the 32-bit
// counters.
std::size_t EntryReader::inflateSome(std::uint8_t* out, std::size_t want)
{
    std::size_t got = 0;
#ifdef WORKBOOK_WITH_ISAL
    inflate_state& s = *static_cast<inflate_state*>(m_stream);
    while (got == 0 && !m_ended) {
        if (s.avail_in == 0 && m_inLeft > 0) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_inLeft, 1u << 30));
            s.next_in = const_cast<std::uint8_t*>(m_in);
            s.avail_in = piece;
            m_in += piece;
            m_inLeft -= piece;
        }
        s.next_out = out;
        s.avail_out = static_cast<std::uint32_t>(want);
        const std::uint32_t before = s.avail_in;
        const int rc = isal_inflate(&s);
        got = static_cast<std::size_t>(s.next_out - out);
        if (rc != ISAL_DECOMP_OK && rc != ISAL_END_INPUT && rc != ISAL_OUT_OVERFLOW)
            m_archive.damaged(m_entry, "holds broken compressed data");
        m_ended = s.block_state == ISAL_BLOCK_FINISH;
        // Nothing taken and nothing given: the data ends before its last block does (or, with
        // data left, cannot go on; never loop on it).
        if (!m_ended && got == 0 && s.avail_in == before)
            m_archive.damaged(m_entry, m_inLeft == 0 ? "is incomplete" : "holds broken compressed data");
    }
    // The inflater's CRC is taken over once the stream has ended, which is the only time
    // finishIfDone() compares it for a deflated entry.
    if (m_ended)
        m_crc = s.crc;
#else
    z_stream& z = *static_cast<z_stream*>(m_stream);
    int rc = Z_OK;
    // A call may take input and give nothing yet, for instance while it reads a block's code
    // tables, so the loop goes on until there is output or the end.
    while (got == 0 && rc != Z_STREAM_END) {
        // Input is handed over in pieces of up to 1 GiB because avail_in is a 32-bit count; a new
        // piece goes in only when the last is used up.
        if (z.avail_in == 0 && m_inLeft > 0) {
            const auto piece = static_cast<uInt>(std::min<std::uint64_t>(m_inLeft, 1u << 30));
            z.next_in = const_cast<Bytef*>(m_in);
            z.avail_in = piece;
            m_in += piece;
            m_inLeft -= piece;
        }
        z.next_out = out;
        z.avail_out = static_cast<uInt>(want);
        const uInt before = z.avail_in;
        rc = inflate(&z, Z_NO_FLUSH);
        got = static_cast<std::size_t>(z.next_out - out);
        // Z_BUF_ERROR says that no further progress was possible. With output in hand that is
        // harmless; without any, the compressed data ran out before its last block.
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got > 0))
            m_archive.damaged(m_entry, rc == Z_BUF_ERROR ? "is incomplete" : "holds broken compressed data");
        if (rc != Z_STREAM_END && got == 0 && z.avail_in == before && m_inLeft == 0)
            m_archive.damaged(m_entry, "is incomplete");
    }
    if (rc == Z_STREAM_END)
        m_ended = true;
    addToCrc(out, got);
#endif
    return got;
}

// crc32 takes a 32-bit length, so larger buffers are added in steps of 1 GiB.
void EntryReader::addToCrc(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(size - done, 1u << 30));
        m_crc = static_cast<std::uint32_t>(crc32(m_crc, data + done, piece));
        done += piece;
    }
}

std::size_t EntryReader::read(std::uint8_t* out, std::size_t capacity)
{
    if (m_done || capacity == 0)
        return 0;
    std::size_t got = 0;
    if (!m_stream) {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_inLeft));
        std::memcpy(out, m_in, got);
        m_in += got;
        m_inLeft -= got;
        addToCrc(out, got);
    } else {
        // Never more than one byte past the declared size: that byte already proves a lie.
        const std::uint64_t room = m_entry.size - m_produced + 1;
        // With a declared size of 1000 and 1000 bytes produced, room is 1: the call either reaches
        // the end of the stream with no output or yields the byte too many. Without the extra
        // byte, the end of the stream could not be reached after exactly the declared size.
        got = inflateSome(out, static_cast<std::size_t>(std::min<std::uint64_t>({capacity, room, 1u << 30})));
    }
    if (m_produced + got > m_entry.size)
        m_archive.damaged(m_entry, "unpacks to more than its recorded size");
    m_produced += got;
    // The closing comparison happens in the call that delivers the last bytes, so when it fails
    // those bytes are not returned.
    if (got == 0 || (!m_stream && m_inLeft == 0) || m_ended)
        finishIfDone();
    return got;
}

void EntryReader::finishIfDone()
{
    // Output can reach the declared size before the stream's end marker has been read; the entry
    // is not finished until then.
    if (m_stream && !m_ended)
        return;
    if (!m_stream && m_inLeft > 0)
        return;
    m_done = true;
    if (m_produced != m_entry.size)
        m_archive.damaged(m_entry, "unpacks to less than its recorded size");
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (m_crc != m_entry.crc)
        m_archive.damaged(m_entry, "fails its checksum");
#endif
}

// The sink gets pieces before the checksum of the whole is known, so what it builds from them is
// valid only once this returns without throwing.
void Archive::read(const Entry& entry, const Sink& sink, std::size_t chunk) const
{
    EntryReader reader(*this, entry);
    // No larger than the entry needs: 10 declared bytes give a buffer of 12. The capacity is at
    // least 1, even for an empty entry or a chunk of 0, because read() with capacity 0 makes no
    // progress and the loop would not end.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, entry.size + 1)) + 1);
    while (!reader.done()) {
        const std::size_t got = reader.read(out.data(), out.size());
        // The end of a deflated stream can come in a call that yields no bytes; the sink is not
        // called for it.
        if (got > 0)
            sink(out.data(), got);
    }
}

std::string Archive::readAll(const Entry& entry) const
{
    std::string out;
    out.reserve(static_cast<std::size_t>(entry.size));
    read(entry, [&](const std::uint8_t* p, std::size_t n) { out.append(reinterpret_cast<const char*>(p), n); });
    return out;
}

} // namespace workbook::zip
