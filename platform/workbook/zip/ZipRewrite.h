#pragma once

// Internal to the engine: a zip file with the content of some entries replaced and every other
// byte kept. Entries not replaced are copied as they lie in the file (local header, compressed
// data, data descriptor), never inflated or deflated again; the directory keeps its records
// byte for byte but for the sizes, CRC and positions that the replaced content moves.

#include "zip/ZipArchive.h"

#include <cstdint>
#include <vector>

namespace workbook::zip {

struct NewContent {
    const Entry* entry = nullptr;
    std::vector<std::uint8_t> data; // as stored: deflate data for a deflated entry, else the bytes
    std::uint32_t crc = 0;          // of the uncompressed content
    std::uint64_t size = 0;         // uncompressed
};

// Packs `content` the way `entry` is packed (deflated or stored). Deterministic: the same
// content gives the same bytes.
NewContent packLike(const Entry& entry, const std::uint8_t* content, std::size_t size);

// Streams content into deflate data, for an entry too large to hold unpacked.
class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    void add(const std::uint8_t* data, std::size_t size);
    // The finished content for `entry` (which must be deflated).
    NewContent finish(const Entry& entry);

private:
    void run(int flush);
    void* m_stream; // z_stream
    std::vector<std::uint8_t> m_out;
    std::uint32_t m_crc;
    std::uint64_t m_size = 0;
};

// The whole file with the entries of `contents` replaced (each entry at most once). Throws
// WorkbookError{Unsupported} when the result would pass the 4 GiB a zip without zip64 can hold.
std::vector<std::uint8_t> replaceEntries(const Archive& archive, const std::vector<NewContent>& contents);

} // namespace workbook::zip
