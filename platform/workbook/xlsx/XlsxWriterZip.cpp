/*
 * Replaces one entry of a zip package while the others are copied as stored, and reads single
 * entries or their sizes. Each of these operations opens the file as an Input and lets
 * centralDirectory turn the zip directory into Entry records, which tell where the data lies.
 * copyZipWithEdit patches those records while it writes the entries and puts them out last as the
 * new directory. markQuotePrefix touches no file: it maps one styles text to another and so can
 * serve as the edit. Zip64 packages are refused.
 */
#include "xlsx/XlsxWriterZip.h"

#include "io/ByteIo.h"
#include "io/NativeFile.h"
#include "workbook/WorkbookError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace workbook::xlsx {

namespace {

// Compared with little-endian reads, so in the file each starts with the letters PK.
constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;

// `what` continues the sentence after the package name, so it has to start with a verb, as in "is
// truncated".
[[noreturn]] void broken(const std::string& path, const std::string& what)
{
    throw WorkbookError(WorkbookError::Kind::WriteFailed,
                        "Cannot finish the workbook: the package \"" + path + "\" " + what + ".");
}

// Owns the descriptor, which is why it cannot be copied: two owners would close it twice. Reads
// name their offset, so they can come in any order.
class Input {
public:
    explicit Input(const std::string& path)
        : m_path(path)
    {
        m_fd = detail::openFile(path, O_RDONLY);
        struct stat st { };
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
            broken(path, std::string("cannot be read: ") + std::strerror(errno));
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
    ~Input()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    std::uint64_t size() const { return m_size; }
    void read(std::uint64_t offset, void* data, std::size_t size) const
    {
        auto* p = static_cast<std::uint8_t*>(data);
        // A read may deliver less than asked for, so the loop goes on until all of it has arrived.
        // Reaching the end of the file first counts as truncation; a size of 0 reads nothing.
        while (size > 0) {
            const long long n = detail::readAt(m_fd, p, size, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                broken(m_path, "is truncated");
            p += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
    }
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t size) const
    {
        std::vector<std::uint8_t> bytes(size);
        read(offset, bytes.data(), size);
        return bytes;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// The accessors decode the raw record at each call, so once copyZipWithEdit patches `central` they
// return the new values.
struct Entry {
    std::vector<std::uint8_t> central; // the whole central directory record
    std::string name;
    std::uint16_t flags() const { return le16(&central[8]); }
    std::uint16_t method() const { return le16(&central[10]); }
    std::uint32_t compressedSize() const { return le32(&central[20]); }
    std::uint32_t localOffset() const { return le32(&central[42]); }
};

std::vector<Entry> centralDirectory(const Input& in)
{
    if (in.size() < 22)
        broken(in.path(), "is not a zip file");
    // The end record is 22 bytes plus a comment of at most 65535, so it must start within this
    // tail. The search runs backwards from the last possible place: in a 1000-byte file it starts
    // at 978, and a 10-byte comment moves the match to 968.
    std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), 22 + 0xFFFF));
    std::vector<std::uint8_t> tail = in.read(in.size() - tailSize, tailSize);
    std::size_t at = tailSize - 22;
    while (le32(&tail[at]) != EndSignature) {
        if (at == 0)
            broken(in.path(), "has no zip directory");
        --at;
    }
    std::uint16_t count = le16(&tail[at + 10]);
    std::uint32_t dirSize = le32(&tail[at + 12]);
    std::uint32_t dirOffset = le32(&tail[at + 16]);
    // All ones marks a zip64 directory. The sum is made in 64 bits so that it cannot wrap round
    // and pass the test.
    if (dirOffset == 0xFFFFFFFF || static_cast<std::uint64_t>(dirOffset) + dirSize > in.size())
        broken(in.path(), "has a zip directory this program does not read");
    std::vector<std::uint8_t> dir = in.read(dirOffset, dirSize);

    std::vector<Entry> entries;
    std::size_t p = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (p + 46 > dir.size() || le32(&dir[p]) != CentralSignature)
            broken(in.path(), "has a damaged zip directory");
        // The fixed 46 bytes are followed by name, extra field and comment. For xl/styles.xml with
        // neither of the last two this is 46 + 13 = 59.
        std::size_t length = 46 + le16(&dir[p + 28]) + le16(&dir[p + 30]) + le16(&dir[p + 32]);
        if (p + length > dir.size())
            broken(in.path(), "has a damaged zip directory");
        Entry e;
        e.central.assign(dir.begin() + static_cast<std::ptrdiff_t>(p),
                         dir.begin() + static_cast<std::ptrdiff_t>(p + length));
        e.name.assign(reinterpret_cast<const char*>(&dir[p + 46]), le16(&dir[p + 28]));
        if (e.compressedSize() == 0xFFFFFFFF || e.localOffset() == 0xFFFFFFFF)
            broken(in.path(), "uses zip64, which this program does not edit");
        entries.push_back(std::move(e));
        p += length;
    }
    return entries;
}

// Offset of an entry's data, past its local header.
std::uint64_t dataOffset(const Input& in, const Entry& e)
{
    // The lengths must come from the local header, whose extra field may differ from the one in
    // the directory. With the header at 1000, a 13-byte name and no extra field, the data starts
    // at 1043.
    std::uint8_t local[30];
    in.read(e.localOffset(), local, sizeof local);
    if (le32(local) != LocalSignature)
        broken(in.path(), "has a damaged entry \"" + e.name + "\"");
    return e.localOffset() + 30ull + le16(local + 26) + le16(local + 28);
}

std::string inflateEntry(const Input& in, const Entry& e)
{
    std::vector<std::uint8_t> packed = in.read(dataOffset(in, e), e.compressedSize());
    if (e.method() == 0)
        return std::string(packed.begin(), packed.end());
    if (e.method() != 8)
        broken(in.path(), "stores \"" + e.name + "\" in a way this program does not read");
    z_stream z{};
    // Negative window bits select raw deflate: zip entries carry no zlib header or checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        broken(in.path(), "cannot be unpacked");
    std::string out;
    char chunk[1 << 16];
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            broken(in.path(), "has a damaged entry \"" + e.name + "\"");
        }
        // avail_out is what the call left unused of the chunk. When it is 0 more output may be
        // waiting, so the loop goes on even with the input used up.
        out.append(chunk, sizeof chunk - z.avail_out);
    } while (rc != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    return out;
}

std::vector<std::uint8_t> deflateRaw(const std::string& data)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case for these settings, so one call with Z_FINISH has room for
    // everything; the buffer is then cut to the real length.
    std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

void copyZipWithEdit(const std::string& inPath, const std::string& entryName,
                     const std::function<std::string(const std::string&)>& edit,
                     const std::function<void(const void*, std::size_t)>& out)
{
    Input in(inPath);
    std::vector<Entry> entries = centralDirectory(in);
    std::uint64_t written = 0;
    auto emit = [&](const void* data, std::size_t size) {
        out(data, size);
        written += size;
    };
    bool edited = false;

    for (Entry& e : entries) {
        const auto newOffset = static_cast<std::uint32_t>(written);
        if (e.name == entryName) {
            std::string content = edit(inflateEntry(in, e));
            std::vector<std::uint8_t> packed = deflateRaw(content);
            auto crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
            std::uint8_t* c = e.central.data();
            // Bit 3 says that sizes and checksum follow the data in a descriptor. Here they are
            // known beforehand and go into the local header, so the bit is cleared.
            putLe16(c + 8, static_cast<std::uint16_t>(e.flags() & ~0x0008));
            putLe16(c + 10, 8);
            putLe32(c + 16, crc);
            putLe32(c + 20, static_cast<std::uint32_t>(packed.size()));
            putLe32(c + 24, static_cast<std::uint32_t>(content.size()));
            std::uint8_t local[30] = {};
            putLe32(local, LocalSignature);
            // Both headers hold these 22 bytes in the same order, two bytes further on in the
            // central record. It must be patched before this copy.
            std::memcpy(local + 4, c + 6, 26 - 4); // version needed .. uncompressed size
            putLe16(local + 26, static_cast<std::uint16_t>(e.name.size()));
            putLe16(local + 28, 0);
            emit(local, sizeof local);
            emit(e.name.data(), e.name.size());
            emit(packed.data(), packed.size());
            edited = true;
        } else {
            std::uint64_t start = e.localOffset();
            std::uint64_t end = dataOffset(in, e) + e.compressedSize();
            // The descriptor belongs to the entry and is copied along. Its signature is optional:
            // three 4-byte fields make 12 bytes, or 16 with it.
            if (e.flags() & 0x0008) {
                std::uint8_t sig[4];
                in.read(end, sig, 4);
                end += le32(sig) == DescriptorSignature ? 16 : 12;
            }
            std::vector<std::uint8_t> chunk(1 << 20);
            for (std::uint64_t at = start; at < end;) {
                auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
                in.read(at, chunk.data(), n);
                emit(chunk.data(), n);
                at += n;
            }
        }
        // Entries after the edited one shift by its change in size. The old offset is needed until
        // here to find the source bytes.
        putLe32(e.central.data() + 42, newOffset);
    }
    // Found out only after the entries have gone to `out`, so a caller that gets this exception
    // must discard what it received.
    if (!edited)
        broken(inPath, "has no entry \"" + entryName + "\"");

    const auto dirOffset = static_cast<std::uint32_t>(written);
    for (const Entry& e : entries)
        emit(e.central.data(), e.central.size());
    std::uint8_t end[22] = {};
    putLe32(end, EndSignature);
    putLe16(end + 8, static_cast<std::uint16_t>(entries.size()));
    putLe16(end + 10, static_cast<std::uint16_t>(entries.size()));
    putLe32(end + 12, static_cast<std::uint32_t>(written - dirOffset));
    putLe32(end + 16, dirOffset);
    emit(end, sizeof end);
}

// Sizes come from the directory alone, without unpacking. If a name occurs twice, the later
// entry's size stays.
std::map<std::string, std::uint64_t> zipEntrySizes(const std::string& path)
{
    Input in(path);
    std::map<std::string, std::uint64_t> sizes;
    for (const Entry& e : centralDirectory(in))
        sizes[e.name] = le32(&e.central[24]);
    return sizes;
}

std::string readZipEntry(const std::string& path, const std::string& entryName)
{
    Input in(path);
    for (const Entry& e : centralDirectory(in))
        if (e.name == entryName)
            return inflateEntry(in, e);
    broken(path, "has no entry \"" + entryName + "\"");
}

std::string markQuotePrefix(const std::string& stylesXml, int xfIndex)
{
    std::size_t at = stylesXml.find("<cellXfs");
    std::size_t listEnd = stylesXml.find("</cellXfs>", at);
    if (at != std::string::npos && listEnd != std::string::npos && xfIndex >= 0) {
        for (int i = 0;; ++i) {
            // Starting from cellXfs leaves out the xf elements of cellStyleXfs, which usually
            // stand before it. i counts the formats passed, so index 1 replaces the second one.
            at = stylesXml.find("<xf ", at + 1);
            if (at == std::string::npos || at > listEnd)
                break;
            std::size_t close = stylesXml.find('>', at);
            if (close == std::string::npos)
                break;
            std::size_t end = close + 1;
            // A format with children, such as an alignment, ends at its closing tag, whose 5
            // characters are added below; the whole element is replaced.
            if (stylesXml[close - 1] != '/') {
                end = stylesXml.find("</xf>", close);
                if (end == std::string::npos)
                    break;
                end += 5;
            }
            if (i == xfIndex) {
                return stylesXml.substr(0, at)
                    + "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" quotePrefix=\"1\"/>"
                    + stylesXml.substr(end);
            }
        }
    }
    throw WorkbookError(WorkbookError::Kind::Unsupported,
                        "Cannot mark text-prefixed cells: the package's styles have no cell format "
                            + std::to_string(xfIndex) + ".");
}

} // namespace workbook::xlsx
