/*
 * Produces a new zip file in which some entries have other content and the rest is copied byte for
 * byte. packLike or a Deflater first turns the content into a NewContent: packed bytes, CRC and
 * size. replaceEntries then copies the old file up to the directory, putting new data in place of
 * the old, and notes how far later bytes moved. After that it copies the directory and end records
 * and corrects their values in place, so no record changes its length. Values that do not fit the
 * fields the file already has are refused.
 */
#include "zip/ZipRewrite.h"

#include "io/ByteIo.h"
#include "core/EngineError.h"

#include <algorithm>
#include <limits>
#include <map>
#include <zlib.h>

namespace workbook::zip {

namespace {

using Kind = WorkbookError::Kind;

// A 32-bit field with this value means that the real one is in the zip64 extra field, so it cannot
// be used as an ordinary size or offset.
constexpr std::uint32_t Saturated = 0xFFFFFFFF;
constexpr int Level = 6; // zlib's default: what most writers of .xlsx use
const char* const TooLarge
    = "the rewrite would make it larger than the 4 GB a zip file without zip64 can hold; it was not changed";

z_stream& zs(void* p) { return *static_cast<z_stream*>(p); }

// Positions of the values a zip64 extra field holds in a header: each present only when its
// 32-bit field is saturated, in the order size, compressed size, local offset.
struct Zip64Fields {
    std::size_t size = 0, compressed = 0, offset = 0; // offsets inside the header bytes; 0: absent
};

// Returns positions and not values, so that setValue can write there. Must run before any field of
// the header is changed, as the saturated fields decide what the extra holds. A position of 0 can
// mean absent because the extra field lies behind the fixed part of the header.
Zip64Fields zip64FieldsOf(const std::uint8_t* header, std::size_t extraAt, std::size_t extraLen, bool central)
{
    Zip64Fields f;
    std::size_t x = extraAt;
    const std::size_t end = extraAt + extraLen;
    while (end - x >= 4) {
        const std::uint16_t id = le16(header + x), len = le16(header + x + 2);
        if (end - x - 4 < len)
            break;
        if (id == 0x0001) {
            std::size_t v = x + 4;
            const std::size_t vEnd = v + len;
            // The same values stand at different places in a local header and a directory record.
            const std::size_t sizeField = central ? 24 : 22, compressedField = central ? 20 : 18;
            if (le32(header + sizeField) == Saturated && vEnd - v >= 8) {
                f.size = v;
                v += 8;
            }
            // v has moved on only if the size was present: with just the compressed size
            // saturated, it is the first value in the extra.
            if (le32(header + compressedField) == Saturated && vEnd - v >= 8) {
                f.compressed = v;
                v += 8;
            }
            if (central && le32(header + 42) == Saturated && vEnd - v >= 8)
                f.offset = v;
            break;
        }
        x += 4 + len;
    }
    return f;
}

// Sets a size or offset: in the 32-bit field, or where the zip64 extra holds it.
void setValue(std::uint8_t* header, std::size_t field, std::size_t zip64At, std::uint64_t value,
              const std::string& displayName)
{
    // The 32-bit field stays saturated, since that is what sends a reader to the extra field. No
    // zip64 extra is added to an entry without one, as that would change the header's length.
    if (le32(header + field) == Saturated && zip64At) {
        putLe64(header + zip64At, value);
        return;
    }
    if (value >= Saturated)
        fail(Kind::Unsupported, displayName, TooLarge);
    putLe32(header + field, static_cast<std::uint32_t>(value));
}

} // namespace

// The method recorded in the headers is not rewritten, so a stored entry must stay stored and a
// deflated one deflated.
NewContent packLike(const Entry& entry, const std::uint8_t* content, std::size_t size)
{
    if (entry.method == 0) {
        NewContent out;
        out.entry = &entry;
        out.data.assign(content, content + size);
        out.size = size;
        uLong crc = crc32(0, nullptr, 0);
        for (std::size_t done = 0; done < size;) {
            const uInt piece = static_cast<uInt>(std::min<std::size_t>(size - done, 1u << 30));
            crc = crc32(crc, content + done, piece);
            done += piece;
        }
        out.crc = static_cast<std::uint32_t>(crc);
        return out;
    }
    Deflater d;
    d.add(content, size);
    return d.finish(entry);
}

Deflater::Deflater()
    : m_stream(new z_stream{})
    , m_crc(static_cast<std::uint32_t>(crc32(0, nullptr, 0)))
{
    // Raw deflate data without a zlib header, as EntryReader expects it.
    if (deflateInit2(&zs(m_stream), Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        // The destructor does not run when the constructor throws.
        delete &zs(m_stream);
        throw WorkbookError(Kind::WriteFailed, "There is not enough memory to compress the workbook's content.");
    }
}

Deflater::~Deflater()
{
    deflateEnd(&zs(m_stream));
    delete &zs(m_stream);
}

// Compresses the pending input into m_out, with total_out as the write position. Without Z_FINISH
// it stops once a call leaves output space unused, which shows that the input is used up; with
// Z_FINISH it goes on until the stream's end.
void Deflater::run(int flush)
{
    z_stream& z = zs(m_stream);
    do {
        // Grows when less than 64 KiB is free: from nothing to 1 MiB, then to 2 MiB once more than
        // 983040 bytes are written. next_out is set again after this because resizing may move the
        // buffer.
        if (m_out.size() - z.total_out < (1 << 16))
            m_out.resize(std::max<std::size_t>(m_out.size() * 2, 1 << 20));
        z.next_out = m_out.data() + z.total_out;
        const std::size_t room = std::min<std::size_t>(m_out.size() - z.total_out, 1u << 30);
        z.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw WorkbookError(Kind::WriteFailed, "Compressing the workbook's content failed.");
    } while (z.avail_out == 0 || (flush == Z_FINISH));
}

void Deflater::add(const std::uint8_t* data, std::size_t size)
{
    z_stream& z = zs(m_stream);
    m_size += size;
    while (size > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        m_crc = static_cast<std::uint32_t>(crc32(m_crc, data, piece));
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = piece;
        while (z.avail_in > 0)
            run(Z_NO_FLUSH);
        data += piece;
        size -= piece;
    }
}

// Can be called once: it ends the stream and moves the output away. The result keeps a pointer to
// entry, which must stay alive until replaceEntries has run.
NewContent Deflater::finish(const Entry& entry)
{
    z_stream& z = zs(m_stream);
    z.next_in = nullptr;
    z.avail_in = 0;
    run(Z_FINISH);
    // Cuts off the unused space, since replaceEntries takes data.size() as the compressed size.
    m_out.resize(z.total_out);
    NewContent out;
    out.entry = &entry;
    out.data = std::move(m_out);
    out.crc = m_crc;
    out.size = m_size;
    return out;
}

// Each NewContent must point to an element of archive.entries() itself, because the directory pass
// looks entries up by address, and no entry may appear twice, because the copy only moves forward
// through the old file.
std::vector<std::uint8_t> replaceEntries(const Archive& archive, const std::vector<NewContent>& contents)
{
    const std::uint8_t* in = archive.data();
    const std::string& name = archive.displayName();
    const Layout& layout = archive.layout();

    std::vector<const NewContent*> order;
    for (const NewContent& c : contents)
        order.push_back(&c);
    // The file is copied front to back, so replacements have to come in the order of their place
    // in it.
    std::sort(order.begin(), order.end(),
              [](const NewContent* a, const NewContent* b) { return a->entry->localOffset < b->entry->localOffset; });

    // Where each replaced entry's old bytes end: its descriptor, but never past the next entry.
    std::vector<std::uint64_t> starts;
    for (const Entry& e : archive.entries())
        starts.push_back(e.localOffset);
    std::sort(starts.begin(), starts.end());
    // For data ending at 500, an assumed descriptor end of 520 and a next entry at 512, this gives
    // 512: the descriptor is really 12 bytes long. The result is never before the end of the data.
    auto regionEnd = [&](const Entry& e) {
        auto next = std::upper_bound(starts.begin(), starts.end(), e.localOffset);
        const std::uint64_t limit = next == starts.end() ? layout.directoryOffset : *next;
        return std::max(e.dataOffset + e.compressedSize, std::min(e.endOffset, limit));
    };

    std::vector<std::uint8_t> out;
    out.reserve(archive.size() + 4096);
    std::map<std::uint64_t, std::int64_t> shiftAfter; // old offset of a replaced entry -> shift of what follows
    std::uint64_t pos = 0;
    for (const NewContent* c : order) {
        const Entry& e = *c->entry;
        out.insert(out.end(), in + pos, in + e.localOffset);
        const std::size_t headerAt = out.size();
        out.insert(out.end(), in + e.localOffset, in + e.dataOffset);
        // Valid only until the next insert into out, which may move the buffer; the header is
        // therefore finished before the data is added.
        std::uint8_t* local = out.data() + headerAt;
        const std::size_t nameLen = le16(local + 26);
        const Zip64Fields z = zip64FieldsOf(local, 30 + nameLen, le16(local + 28), false);
        const bool descriptor = (e.flags & 0x0008) != 0;
        // With a descriptor the local header may carry zeros; values found there are kept true.
        if (!descriptor || le32(local + 14) != 0)
            putLe32(local + 14, c->crc);
        if (!descriptor || le32(local + 18) != 0)
            setValue(local, 18, z.compressed, c->data.size(), name);
        if (!descriptor || le32(local + 22) != 0)
            setValue(local, 22, z.size, c->size, name);
        out.insert(out.end(), c->data.begin(), c->data.end());
        const std::uint64_t oldEnd = regionEnd(e);
        if (descriptor) {
            // The descriptor in the form the entry had: signature or not, 4- or 8-byte sizes.
            const std::uint64_t oldLen = oldEnd - (e.dataOffset + e.compressedSize);
            // The length tells the form: CRC and two 4-byte sizes make 12, with 8-byte sizes 20,
            // and a signature adds 4 to either, giving 16 or 24.
            const bool signature = oldLen == 16 || oldLen == 24;
            const bool wide = oldLen == 20 || oldLen == 24;
            std::uint8_t d[24];
            std::size_t n = 0;
            if (signature) {
                putLe32(d, 0x08074b50);
                n = 4;
            }
            putLe32(d + n, c->crc);
            n += 4;
            if (wide) {
                putLe64(d + n, c->data.size());
                putLe64(d + n + 8, c->size);
                n += 16;
            } else {
                if (c->data.size() >= Saturated || c->size >= Saturated)
                    fail(Kind::Unsupported, name, TooLarge);
                putLe32(d + n, static_cast<std::uint32_t>(c->data.size()));
                putLe32(d + n + 4, static_cast<std::uint32_t>(c->size));
                n += 8;
            }
            out.insert(out.end(), d, d + n);
        }
        // out already contains all earlier replacements, so this is the total shift so far. It is
        // signed because new content may be smaller.
        shiftAfter[e.localOffset] = static_cast<std::int64_t>(out.size()) - static_cast<std::int64_t>(oldEnd);
        pos = oldEnd;
    }
    out.insert(out.end(), in + pos, in + layout.directoryOffset);

    // An entry moves by the growth of the replaced entries before it.
    auto moved = [&](std::uint64_t offset) -> std::uint64_t {
        // Finds the last replaced entry that starts before offset. With one at 100 that grew by
        // 50, moved(100) is still 100 and moved(400) is 450: an entry's own growth does not move
        // its header.
        auto it = shiftAfter.lower_bound(offset);
        std::int64_t s = 0;
        if (it != shiftAfter.begin())
            s = std::prev(it)->second;
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + s);
    };
    const std::uint64_t newDirectory = moved(layout.directoryOffset);

    std::map<const Entry*, const NewContent*> byEntry;
    for (const NewContent& c : contents)
        byEntry[c.entry] = &c;
    const std::size_t dirAt = out.size();
    // Copies everything to the end of the file, including the end records and the archive comment.
    // From here on out is not resized, so the pointers into it below stay valid.
    out.insert(out.end(), in + layout.directoryOffset, in + archive.size());
    for (const Entry& e : archive.entries()) {
        std::uint8_t* rec = out.data() + dirAt + (e.centralOffset - layout.directoryOffset);
        const std::size_t nameLen = le16(rec + 28);
        const Zip64Fields z = zip64FieldsOf(rec, 46 + nameLen, le16(rec + 30), true);
        auto replaced = byEntry.find(&e);
        // CRC and sizes change only for replaced entries.
        if (replaced != byEntry.end()) {
            putLe32(rec + 16, replaced->second->crc);
            setValue(rec, 20, z.compressed, replaced->second->data.size(), name);
            setValue(rec, 24, z.size, replaced->second->size, name);
        }
        // The offset is set for every entry, as an untouched one moves too when something before
        // it changed size.
        setValue(rec, 42, z.offset, moved(e.localOffset), name);
    }

    // The end records: where the directory now starts.
    auto atOld = [&](std::uint64_t oldOffset) { return out.data() + dirAt + (oldOffset - layout.directoryOffset); };
    // The zip64 record holds the start of the directory, and its locator the start of that record.
    // Both lie behind all entries and move by the same amount.
    if (layout.zip64) {
        putLe64(atOld(layout.zip64EndOffset) + 48, newDirectory);
        putLe64(atOld(layout.zip64LocatorOffset) + 8, moved(layout.zip64EndOffset));
    }
    std::uint8_t* end = atOld(layout.endOffset);
    // A saturated offset is left alone, as it refers readers to the zip64 record. Entry count and
    // directory size need no change, since records are neither added nor lengthened.
    if (le32(end + 16) != Saturated) {
        if (newDirectory >= Saturated)
            fail(Kind::Unsupported, name, TooLarge);
        putLe32(end + 16, static_cast<std::uint32_t>(newDirectory));
    }
    return out;
}

} // namespace workbook::zip
