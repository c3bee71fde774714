#pragma once

// Internal to the engine: the zip container of an .xlsx, read from bytes in memory. One
// reading of the directory serves both the reader (entries inflated in pieces, checked against
// their declared sizes and CRC) and the rewrite (entries copied as they lie in the file), so
// the two can never disagree about which bytes make up a part.

#include "workbook/WorkbookError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace workbook::zip {

struct Entry {
    std::string name; // as stored
    std::string part; // the name as a package part: '\' read as '/', no leading '/'
    std::uint16_t flags = 0;
    std::uint16_t method = 0; // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;          // uncompressed, as the directory declares it
    std::uint64_t localOffset = 0;   // of the local header
    std::uint64_t dataOffset = 0;    // of the compressed data, past the local header
    std::uint64_t endOffset = 0;     // past the data and its data descriptor, if any
    std::uint64_t centralOffset = 0; // of the directory record
    std::uint32_t centralLength = 0;
    bool zip64 = false; // the directory record carries a zip64 extra field

    bool isFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// Where the directory and its end records lie (what a rewrite has to correct).
struct Layout {
    std::uint64_t directoryOffset = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t endOffset = 0;          // the end-of-directory record
    std::uint64_t zip64EndOffset = 0;     // the zip64 end record, when there is one
    std::uint64_t zip64LocatorOffset = 0; // its locator (20 bytes before endOffset)
    bool zip64 = false;
};

class Archive {
public:
    // Reads the directory of the zip file held in `data` (which must outlive the archive).
    // Throws WorkbookError naming `displayName`: NotWorkbook when the bytes are no zip file,
    // Damaged when the directory or an entry's header is broken, entries overlap, sizes are
    // impossible for their compression, or two entries carry the same part name.
    Archive(const std::uint8_t* data, std::size_t size, std::string displayName);

    const std::vector<Entry>& entries() const { return m_entries; }
    const Layout& layout() const { return m_layout; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    const std::string& displayName() const { return m_displayName; }

    // The entry of a package part, names compared as part names are (ASCII case ignored);
    // nullptr when there is none.
    const Entry* find(const std::string& partName) const;

    // The content of an entry in pieces of up to `chunk` bytes. Stops with WorkbookError
    // (Damaged) when the data is broken, longer or shorter than declared, or fails its CRC;
    // Unsupported for encryption or a compression method other than deflate.
    using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;
    void read(const Entry& entry, const Sink& sink, std::size_t chunk = 1 << 18) const;
    std::string readAll(const Entry& entry) const;

    // Throws the engine's error for a broken entry of this archive.
    [[noreturn]] void damaged(const Entry& entry, const std::string& what) const;

private:
    void readDirectory();

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::string m_displayName;
    std::vector<Entry> m_entries;
    Layout m_layout;
};

// An entry's content pulled in pieces into the caller's memory, with the same checks as
// Archive::read (which is built on it).
class EntryReader {
public:
    EntryReader(const Archive& archive, const Entry& entry);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Up to `capacity` bytes of the content; 0 only once the end is reached (checked then).
    std::size_t read(std::uint8_t* out, std::size_t capacity);
    bool done() const { return m_done; }

private:
    std::size_t inflateSome(std::uint8_t* out, std::size_t want);
    void addToCrc(const std::uint8_t* data, std::size_t size);
    void finishIfDone();

    const Archive& m_archive;
    const Entry& m_entry;
    void* m_stream = nullptr; // the inflater's state (zlib or ISA-L) of a deflated entry
    const std::uint8_t* m_in = nullptr;
    std::uint64_t m_inLeft = 0;
    std::uint64_t m_produced = 0;
    std::uint32_t m_crc;
    bool m_ended = false; // the deflate stream ended
    bool m_done = false;
};

// The part name of a zip entry name: '\' read as '/', leading '/' dropped.
std::string partNameOf(const std::string& entryName);

// True when the bytes start like a zip file.
bool hasZipSignature(const std::uint8_t* data, std::size_t size);

// The largest size that `compressed` bytes of deflate data can unpack to (a little over
// 1032:1); larger declared sizes are lies.
std::uint64_t maxInflatedSize(std::uint64_t compressed);

} // namespace workbook::zip
