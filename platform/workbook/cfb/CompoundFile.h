#pragma once

#include "workbook/WorkbookError.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace workbook {

// Where a writer sends bytes, in order.
using ByteSink = std::function<void(const void*, std::size_t)>;

// One entry of a compound file's directory: the root, a storage or a stream.
// The reader fills everything but `data` (streams are read on demand, see
// CompoundFile::readStream / loadTree); the writer takes `data`, or `produce` and `size`, and
// ignores `startSector`.
struct CfbNode {
    enum class Type : std::uint8_t { Storage = 1, Stream = 2, Root = 5 };

    std::string name; // UTF-8 (stored as UTF-16, at most 31 characters)
    Type type = Type::Stream;
    std::array<std::uint8_t, 16> clsid{}; // kept when a file is rebuilt
    std::uint32_t stateBits = 0;
    std::uint64_t createdTime = 0; // FILETIME, 100 ns since 1601
    std::uint64_t modifiedTime = 0;
    std::vector<CfbNode> children;  // storages and the root; in the directory's sort order
    std::vector<std::uint8_t> data; // streams (writer input, or filled by loadTree)
    // Writer input instead of `data`: hands exactly `size` bytes to the sink, in order, when
    // the file is written, so a large stream need never be held whole.
    std::function<void(const ByteSink&)> produce;

    // Filled by the reader.
    std::uint32_t startSector = 0xFFFFFFFE;
    std::uint64_t size = 0;

    bool isStream() const { return type == Type::Stream; }
    // Direct child by name, compared the way the format does (case-insensitive).
    const CfbNode* child(const std::string& childName) const;
    CfbNode* child(const std::string& childName);
};

// A compound file (OLE2 structured storage) read from bytes: header, FAT, DIFAT, mini FAT,
// mini stream and the directory's red-black tree. Broken files (sector numbers past the
// end, chains that loop, counts larger than the file, a directory that cycles) are refused
// with WorkbookError{Damaged or NotWorkbook}; the messages name what is wrong but not the
// file, which the caller adds. Nothing is allocated beyond a small multiple of the input.
class CompoundFile {
public:
    CompoundFile() = default;
    CompoundFile(CompoundFile&& other) noexcept { *this = std::move(other); }
    CompoundFile& operator=(CompoundFile&& other) noexcept;
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // Parses the container. The bytes are kept (copied or moved in).
    static CompoundFile parse(std::vector<std::uint8_t> bytes);
    static CompoundFile parse(const std::uint8_t* data, std::size_t size);
    // Parses bytes that the caller keeps alive and unchanged as long as this object is used
    // (a file mapped into memory): nothing of them is copied.
    static CompoundFile parseView(const std::uint8_t* data, std::size_t size);

    // True when the bytes start with the compound-file signature.
    static bool hasSignature(const std::uint8_t* data, std::size_t size);

    const CfbNode& root() const { return m_root; }
    std::uint16_t majorVersion() const { return m_majorVersion; }
    std::uint32_t sectorSize() const { return m_sectorSize; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // Hands the file's bytes over (for patching in place); the object must not be used after.
    std::vector<std::uint8_t> releaseBytes();

    // Every storage and stream as a '/'-separated path below the root ("Workbook",
    // "_VBA_PROJECT_CUR/VBA/dir"), storages before their contents.
    std::vector<std::string> paths() const;
    // The entry at a '/'-separated path (case-insensitive), or nullptr.
    const CfbNode* find(const std::string& path) const;
    // The whole content of a stream; throws when the path names no stream or its chain is broken.
    std::vector<std::uint8_t> readStream(const std::string& path) const;
    std::vector<std::uint8_t> readStream(const CfbNode& stream) const;
    // A copy of the directory tree with every stream's data filled in (for rebuilding the file).
    CfbNode loadTree() const;

    // Where the bytes of a stream lie in the file, in stream order: consecutive runs of
    // `length` bytes at `fileOffset`. Lets a caller patch a stream in place when its size
    // does not change, leaving every other byte of the file as it was.
    struct Extent {
        std::uint64_t fileOffset;
        std::uint64_t streamOffset;
        std::uint32_t length;
    };
    std::vector<Extent> extentsOf(const CfbNode& stream) const;
    // When the whole stream lies in one run of the file, where: no copy is needed to read it.
    bool streamInOneRun(const CfbNode& stream, const std::uint8_t*& data, std::size_t& size) const;

private:
    std::vector<std::uint32_t> chain(std::uint32_t start, bool mini, std::uint64_t bytesWanted) const;
    void parseHeaderAndTables();
    void parseDirectory();

    std::vector<std::uint8_t> m_owned; // empty for a view
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::uint16_t m_majorVersion = 3;
    std::uint32_t m_sectorSize = 512;
    std::uint32_t m_miniSectorSize = 64;
    std::uint32_t m_miniCutoff = 4096;
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_miniFat;
    std::vector<std::uint32_t> m_miniStreamSectors; // the root's chain (holds the mini stream)
    CfbNode m_root;
};

// Writes a complete compound file (version 3, 512-byte sectors) from a tree whose root is a
// Type::Root node, in one pass from start to end. Streams shorter than 4096 bytes go into the
// mini stream; names, CLSIDs, state bits and times are written as given, so a tree from
// CompoundFile::loadTree() is rebuilt with its metadata intact. Throws WorkbookError{Unsupported}
// for names longer than 31 characters, two siblings whose names compare equal, or a stream
// larger than 4 GB.
void writeCompoundFile(const CfbNode& root, const ByteSink& out);
// The same into memory.
std::vector<std::uint8_t> buildCompoundFile(const CfbNode& root);

// Convenience for writers: a root holding the given streams (name, data) directly.
CfbNode makeRoot(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams);

} // namespace workbook
