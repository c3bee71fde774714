/*
 * Reads a compound file held in memory: it loads the header and FAT, then turns the directory into
 * a tree of nodes that know their start sector and size. Stream contents are fetched on request,
 * by following a sector chain, mapping it to ranges of the file and copying those. The FAT has to
 * be loaded before the directory, which is itself stored as a chain. Sector n starts at (n + 1)
 * times the sector size, because the header occupies the first slot. Chains and directory links
 * are checked for range and repetition as they are followed, and damage is reported by throwing.
 */
#include "cfb/CompoundFile.h"

#include "io/ByteIo.h"
#include "cfb/CompoundFileFormat.h"
#include "core/Utf.h"

#include <algorithm>
#include <cstring>

namespace workbook {

namespace {

using namespace cfb;

// Storages nest only a few levels deep in real files; deeper is a crafted file.
constexpr int MaxDepth = 64;

[[noreturn]] void damaged(const std::string& what) { throw WorkbookError(WorkbookError::Kind::Damaged, what); }

// Both names are converted to UTF-16 because compareNames() works on that form.
bool sameName(const std::string& a, const std::string& b)
{
    return compareNames(utf8ToUtf16Lenient(a), utf8ToUtf16Lenient(b)) == 0;
}

} // namespace

// Looks at direct children only, and the first match wins. The pointer leads into the `children`
// vector, so adding or removing siblings can invalidate it.
const CfbNode* CfbNode::child(const std::string& childName) const
{
    for (const CfbNode& c : children)
        if (sameName(c.name, childName))
            return &c;
    return nullptr;
}

CfbNode* CfbNode::child(const std::string& childName)
{
    for (CfbNode& c : children)
        if (sameName(c.name, childName))
            return &c;
    return nullptr;
}

bool CompoundFile::hasSignature(const std::uint8_t* data, std::size_t size)
{
    return size >= 8 && std::memcmp(data, Signature, 8) == 0;
}

CompoundFile& CompoundFile::operator=(CompoundFile&& other) noexcept
{
    // A moved vector keeps its buffer, so a view of owned bytes stays valid.
    m_owned = std::move(other.m_owned);
    m_data = other.m_data;
    m_size = other.m_size;
    m_majorVersion = other.m_majorVersion;
    m_sectorSize = other.m_sectorSize;
    m_miniSectorSize = other.m_miniSectorSize;
    m_miniCutoff = other.m_miniCutoff;
    m_fat = std::move(other.m_fat);
    m_miniFat = std::move(other.m_miniFat);
    m_miniStreamSectors = std::move(other.m_miniStreamSectors);
    m_root = std::move(other.m_root);
    // The source may have pointed at bytes that now belong to this object, so its view is cleared.
    other.m_data = nullptr;
    other.m_size = 0;
    return *this;
}

// Copies the bytes, so the caller's buffer need not outlive the call.
CompoundFile CompoundFile::parse(const std::uint8_t* data, std::size_t size)
{
    return parse(std::vector<std::uint8_t>(data, data + size));
}

CompoundFile CompoundFile::parse(std::vector<std::uint8_t> bytes)
{
    CompoundFile cf;
    cf.m_owned = std::move(bytes);
    // Taken after the move, so that the view points into the buffer this object owns.
    cf.m_data = cf.m_owned.data();
    cf.m_size = cf.m_owned.size();
    cf.parseHeaderAndTables();
    cf.parseDirectory();
    return cf;
}

// Makes no copy: the caller must keep the bytes alive and unchanged while this object reads from
// them. `m_owned` stays empty, which is how releaseBytes() recognises a view.
CompoundFile CompoundFile::parseView(const std::uint8_t* data, std::size_t size)
{
    CompoundFile cf;
    cf.m_data = data;
    cf.m_size = size;
    cf.parseHeaderAndTables();
    cf.parseDirectory();
    return cf;
}

// A view returns a copy and stays usable. An owner gives its buffer away; the tree remains, but
// with the size at 0 a later read of a non-empty stream fails its bounds check.
std::vector<std::uint8_t> CompoundFile::releaseBytes()
{
    if (m_owned.empty() && m_size > 0)
        return std::vector<std::uint8_t>(m_data, m_data + m_size);
    m_data = nullptr;
    m_size = 0;
    return std::move(m_owned);
}

void CompoundFile::parseHeaderAndTables()
{
    if (!hasSignature(m_data, m_size))
        throw WorkbookError(WorkbookError::Kind::NotWorkbook, "it is not a compound file");
    if (m_size < 512)
        damaged("the file is cut short (shorter than its own header)");
    const std::uint8_t* h = m_data;
    m_majorVersion = le16(h + 26);
    const std::uint16_t sectorShift = le16(h + 30);
    const std::uint16_t miniShift = le16(h + 32);
    if (sectorShift != 9 && sectorShift != 12)
        damaged("its header gives an impossible sector size");
    if (miniShift != 6)
        damaged("its header gives an impossible mini sector size");
    m_sectorSize = 1u << sectorShift;
    m_miniSectorSize = 1u << miniShift;
    m_miniCutoff = le32(h + 56);
    if (m_miniCutoff != 4096)
        m_miniCutoff = 4096; // the only value the format allows; some writers leave it 0

    const std::uint64_t fileSize = m_size;
    // With 4096-byte sectors the header takes up a whole sector, so having passed the 512-byte
    // test is not enough.
    if (fileSize < m_sectorSize)
        damaged("the file is cut short (shorter than its own header)");
    // A last sector cut short still counts; reads past the end fail below.
    const std::uint64_t sectorCount = (fileSize - m_sectorSize + m_sectorSize - 1) / m_sectorSize;

    const std::uint32_t fatSectorCount = le32(h + 44);
    const std::uint32_t firstDifat = le32(h + 68);
    const std::uint32_t difatCount = le32(h + 72);
    // The counts are held against the file's size before memory is reserved from them, so a false
    // header cannot demand a huge allocation.
    if (fatSectorCount == 0 || fatSectorCount > sectorCount)
        damaged("its header gives " + std::to_string(fatSectorCount)
                + " allocation table sectors, which the file cannot hold");
    if (difatCount > sectorCount)
        damaged("its header gives more allocation index sectors than the file holds");

    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(fatSectorCount);
    // The header has room for 109 FAT sector numbers. Stopping at the announced count keeps the
    // filler in unused slots out of the list.
    for (int i = 0; i < 109 && fatSectors.size() < fatSectorCount; ++i)
        fatSectors.push_back(le32(h + 76 + 4 * i));
    std::uint32_t difat = firstDifat;
    std::vector<bool> seen(static_cast<size_t>(sectorCount), false);
    // The last entry of an index sector links to the next one, which leaves 127 of 128 entries
    // with 512-byte sectors and 1023 of 1024 with 4096-byte ones.
    const std::uint32_t perDifat = m_sectorSize / 4 - 1;
    // Driven by how many FAT sectors are still lacking and not by `difatCount`, which is only
    // checked for plausibility.
    while (fatSectors.size() < fatSectorCount) {
        if (difat >= sectorCount)
            damaged("its allocation index points past the end of the file");
        if (seen[difat])
            damaged("its allocation index runs in a loop");
        seen[difat] = true;
        const std::uint8_t* s = m_data + (static_cast<std::uint64_t>(difat) + 1) * m_sectorSize;
        if ((static_cast<std::uint64_t>(difat) + 2) * m_sectorSize > fileSize)
            damaged("its allocation index is cut short");
        for (std::uint32_t i = 0; i < perDifat && fatSectors.size() < fatSectorCount; ++i)
            fatSectors.push_back(le32(s + 4 * i));
        difat = le32(s + 4 * perDifat);
    }

    const std::uint32_t perSector = m_sectorSize / 4;
    // Filled with FreeSect first, so entries that a cut-off FAT sector does not supply read as
    // free, and a chain that runs into them fails.
    m_fat.assign(static_cast<size_t>(fatSectorCount) * perSector, FreeSect);
    for (size_t i = 0; i < fatSectors.size(); ++i) {
        std::uint32_t s = fatSectors[i];
        if (s >= sectorCount)
            damaged("its allocation table lies past the end of the file (sector " + std::to_string(s) + ")");
        std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * m_sectorSize;
        // Cannot wrap around: `s` is below the sector count, so the sector starts before the end
        // of the file.
        std::uint64_t avail = std::min<std::uint64_t>(m_sectorSize, fileSize - off);
        for (std::uint32_t k = 0; k < perSector && 4ull * k + 4 <= avail; ++k)
            m_fat[i * perSector + k] = le32(m_data + off + 4 * k);
    }
    // Entries for sectors the file does not have are useless; chains that reach them fail.
    if (m_fat.size() > sectorCount)
        m_fat.resize(static_cast<size_t>(sectorCount));
}

// Lists a chain's sector numbers in stream order. With UINT64_MAX it follows the links up to the
// end marker; with a size it takes just the sectors that size needs and ignores links beyond them,
// so 5000 bytes in 512-byte sectors give 10. `mini` selects the mini FAT and 64-byte units.
std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start, bool mini, std::uint64_t bytesWanted) const
{
    const std::vector<std::uint32_t>& table = mini ? m_miniFat : m_fat;
    const std::uint64_t unit = mini ? m_miniSectorSize : m_sectorSize;
    const std::uint64_t limit = table.size();
    std::vector<std::uint32_t> out;
    // An empty stream usually has a marker instead of a start sector, which must not be taken for
    // a bad link.
    if (bytesWanted == 0 && start >= MaxRegSect)
        return out;
    const std::uint64_t wantedSectors = bytesWanted == UINT64_MAX ? UINT64_MAX : (bytesWanted + unit - 1) / unit;
    // A chain without repeats cannot be longer than its table, so an impossible size is refused
    // before any walking.
    if (wantedSectors != UINT64_MAX && wantedSectors > limit)
        damaged("a stream is larger than the file could hold");
    std::vector<bool> seen(static_cast<size_t>(limit), false);
    std::uint32_t s = start;
    while (out.size() < wantedSectors) {
        // The end marker is a normal stop only when no size was given. Otherwise it falls into the
        // range test below and is reported as a chain that ends too early.
        if (s == EndOfChain && wantedSectors == UINT64_MAX)
            break;
        if (s >= limit) {
            if (s == EndOfChain || s == FreeSect)
                damaged("a stream's sector chain ends before the stream does");
            damaged("a sector chain points past the end of the file (sector " + std::to_string(s) + ")");
        }
        if (seen[s])
            damaged("a sector chain runs in a loop");
        seen[s] = true;
        out.push_back(s);
        s = table[s];
    }
    return out;
}

// Works in three steps: collect the raw entries, load the mini stream's tables from the root
// entry, then link the entries into the tree under `m_root`. It relies on the FAT and sector sizes
// set by parseHeaderAndTables().
void CompoundFile::parseDirectory()
{
    const std::uint8_t* h = m_data;
    const std::uint32_t firstDir = le32(h + 48);
    std::vector<std::uint32_t> dirSectors = chain(firstDir, false, UINT64_MAX);
    if (dirSectors.empty())
        damaged("it has no directory");
    std::vector<std::uint8_t> dir;
    dir.reserve(dirSectors.size() * m_sectorSize);
    for (std::uint32_t s : dirSectors) {
        std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * m_sectorSize;
        // Unlike the last FAT sector, a directory sector has to be complete.
        if (off + m_sectorSize > m_size)
            damaged("its directory is cut short");
        dir.insert(dir.end(), m_data + off, m_data + off + m_sectorSize);
    }
    const std::uint32_t entryCount = static_cast<std::uint32_t>(dir.size() / 128);

    struct Raw {
        CfbNode node;
        std::uint32_t left, right, child;
        std::uint8_t type;
    };
    std::vector<Raw> raw(entryCount);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        const std::uint8_t* e = dir.data() + 128ull * i;
        Raw& r = raw[i];
        r.type = e[66];
        std::uint16_t nameBytes = le16(e + 64);
        // The stored length is in bytes and counts the terminator, so 22 means 10 units. An
        // impossible length falls back to reading up to 32 units or the first zero.
        size_t units = nameBytes >= 2 && nameBytes <= 64 ? nameBytes / 2 - 1 : 32;
        std::u16string name;
        for (size_t k = 0; k < units && k < 32; ++k) {
            char16_t c = static_cast<char16_t>(le16(e + 2 * k));
            if (c == 0)
                break;
            name.push_back(c);
        }
        r.node.name = utf16ToUtf8(name);
        r.left = le32(e + 68);
        r.right = le32(e + 72);
        r.child = le32(e + 76);
        std::memcpy(r.node.clsid.data(), e + 80, 16);
        r.node.stateBits = le32(e + 96);
        r.node.createdTime = le64(e + 100);
        r.node.modifiedTime = le64(e + 108);
        r.node.startSector = le32(e + 116);
        // In version 3 files the upper half of the size field may hold leftovers, so only the
        // lower 32 bits are read.
        r.node.size = m_majorVersion == 3 ? le32(e + 120) : le64(e + 120);
        if (r.type == 1)
            r.node.type = CfbNode::Type::Storage;
        else if (r.type == 2)
            r.node.type = CfbNode::Type::Stream;
        else if (r.type == 5)
            r.node.type = CfbNode::Type::Root;
    }
    if (entryCount == 0 || raw[0].type != 5)
        damaged("its directory has no root entry");

    // The root's stream is the mini stream.
    m_root = raw[0].node;
    if (m_root.size > 0) {
        // The mini stream itself lies in ordinary sectors, hence the FAT. Without one, both mini
        // tables stay empty, and a non-empty short stream fails in chain().
        m_miniStreamSectors = chain(m_root.startSector, false, m_root.size);
        const std::uint32_t firstMiniFat = le32(h + 60);
        const std::uint32_t miniFatCount = le32(h + 64);
        if (miniFatCount > 0 && firstMiniFat < MaxRegSect) {
            std::vector<std::uint32_t> mf
                = chain(firstMiniFat, false, static_cast<std::uint64_t>(miniFatCount) * m_sectorSize);
            m_miniFat.reserve(mf.size() * (m_sectorSize / 4));
            for (std::uint32_t s : mf) {
                std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * m_sectorSize;
                for (std::uint32_t k = 0; k < m_sectorSize / 4 && off + 4 * k + 4 <= m_size; ++k)
                    m_miniFat.push_back(le32(m_data + off + 4 * k));
            }
            // Mini sectors past the mini stream do not exist.
            const std::uint64_t miniSectors = (m_root.size + m_miniSectorSize - 1) / m_miniSectorSize;
            if (m_miniFat.size() > miniSectors)
                m_miniFat.resize(static_cast<size_t>(miniSectors));
        }
    }

    // Walk the red-black trees in order; each entry may be used once.
    std::vector<bool> used(entryCount, false);
    // The root is taken from the start, so a link back to entry 0 is reported as a loop.
    used[0] = true;
    struct Builder {
        std::vector<Raw>& raw;
        std::vector<bool>& used;
        std::uint32_t count;
        // Appends the entries of the sibling tree at `top` to `parent`, in tree order. The
        // siblings are walked with an explicit stack, so a lopsided tree as long as the directory
        // does not deepen the call stack; only nested storages recurse, and MaxDepth limits those.
        void fill(CfbNode& parent, std::uint32_t top, int depth)
        {
            if (depth > MaxDepth)
                damaged("its directory nests storages too deeply");
            std::vector<std::uint32_t> order;
            std::vector<std::uint32_t> stack;
            std::uint32_t cur = top;
            while (true) {
                while (cur != NoStream) {
                    if (cur >= count)
                        damaged("its directory points to an entry that does not exist");
                    if (used[cur])
                        damaged("its directory runs in a loop");
                    used[cur] = true;
                    stack.push_back(cur);
                    cur = raw[cur].left;
                }
                if (stack.empty())
                    break;
                std::uint32_t n = stack.back();
                stack.pop_back();
                order.push_back(n);
                cur = raw[n].right;
            }
            for (std::uint32_t id : order) {
                Raw& r = raw[id];
                // The walk over the siblings is already finished here, so skipping an entry loses
                // what lies beneath it but not its neighbours.
                if (r.type != 1 && r.type != 2)
                    continue; // unallocated or unknown entries carry nothing
                parent.children.push_back(r.node);
                // The reference to the new child stays valid during the recursion, because the
                // nested calls add to that child's own subtree and not to `parent.children`.
                if (r.type == 1)
                    fill(parent.children.back(), r.child, depth + 1);
            }
        }
    } builder{raw, used, entryCount};
    builder.fill(m_root, raw[0].child, 0);
}

// Lists a storage before its contents, with names joined by "/". The root itself is left out.
std::vector<std::string> CompoundFile::paths() const
{
    std::vector<std::string> out;
    struct Walker {
        std::vector<std::string>& out;
        void walk(const CfbNode& n, const std::string& prefix)
        {
            for (const CfbNode& c : n.children) {
                std::string p = prefix.empty() ? c.name : prefix + "/" + c.name;
                out.push_back(p);
                if (!c.isStream())
                    walk(c, p);
            }
        }
    } w{out};
    w.walk(m_root, std::string());
    return out;
}

// Empty parts are skipped, so "/A//B" finds the same node as "A/B", and an empty path gives the
// root. The result points into the tree and lasts only as long as the tree is unchanged.
const CfbNode* CompoundFile::find(const std::string& path) const
{
    const CfbNode* cur = &m_root;
    size_t pos = 0;
    // `pos` may equal the length after a trailing slash; the part is then empty and the loop ends.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (!part.empty()) {
            cur = cur->child(part);
            if (!cur)
                return nullptr;
        }
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    return cur;
}

// Maps a stream to ranges of the file, joining sectors that lie next to each other. For 1300 bytes
// in 512-byte sectors 5, 6 and 9 it gives 1024 bytes at 3072 and 276 bytes at 5120. The ranges are
// not checked against the file's end, so whoever reads them must do that.
std::vector<CompoundFile::Extent> CompoundFile::extentsOf(const CfbNode& stream) const
{
    std::vector<Extent> out;
    if (stream.size == 0)
        return out;
    auto add = [&](std::uint64_t fileOffset, std::uint64_t streamOffset, std::uint32_t len) {
        if (!out.empty() && out.back().fileOffset + out.back().length == fileOffset)
            out.back().length += len;
        else
            out.push_back({fileOffset, streamOffset, len});
    };
    // The root is excluded whatever its size, because its bytes are the mini stream and lie in
    // ordinary sectors.
    const bool mini = stream.type != CfbNode::Type::Root && stream.size < m_miniCutoff;
    std::vector<std::uint32_t> sectors = chain(stream.startSector, mini, stream.size);
    std::uint64_t streamOffset = 0;
    for (std::uint32_t s : sectors) {
        std::uint64_t remaining = stream.size - streamOffset;
        if (!mini) {
            std::uint32_t len = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_sectorSize, remaining));
            add((static_cast<std::uint64_t>(s) + 1) * m_sectorSize, streamOffset, len);
            streamOffset += len;
        } else {
            std::uint32_t len = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_miniSectorSize, remaining));
            // A mini sector is located in two steps, first within the mini stream and then in the
            // file. With 512-byte sectors, mini sector 10 is at 640 in the mini stream, which is
            // 128 bytes into that stream's second sector.
            std::uint64_t miniOffset = static_cast<std::uint64_t>(s) * m_miniSectorSize;
            std::uint64_t idx = miniOffset / m_sectorSize;
            if (idx >= m_miniStreamSectors.size())
                damaged("a stream lies past the end of the mini stream");
            std::uint64_t fileOffset
                = (static_cast<std::uint64_t>(m_miniStreamSectors[idx]) + 1) * m_sectorSize + miniOffset % m_sectorSize;
            add(fileOffset, streamOffset, len);
            streamOffset += len;
        }
    }
    return out;
}

std::vector<std::uint8_t> CompoundFile::readStream(const CfbNode& stream) const
{
    // Done before the reserve below: chain() refuses a size the file cannot hold, so a false size
    // does not turn into a huge allocation.
    std::vector<Extent> extents = extentsOf(stream);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<size_t>(stream.size));
    for (const Extent& e : extents) {
        if (e.fileOffset + e.length > m_size)
            damaged("the file is cut short inside the stream \"" + stream.name + "\"");
        out.insert(out.end(), m_data + e.fileOffset, m_data + e.fileOffset + e.length);
    }
    return out;
}

// Gives access to the stream without copying when it lies in one piece. The pointer leads into the
// file's bytes and is valid no longer than they are. False means the stream is split, `data` and
// `size` are untouched, and readStream() has to assemble it.
bool CompoundFile::streamInOneRun(const CfbNode& stream, const std::uint8_t*& data, std::size_t& size) const
{
    const std::vector<Extent> extents = extentsOf(stream);
    if (extents.size() > 1)
        return false;
    if (extents.empty()) {
        // An empty stream has no place in the file, so the start of the file serves as the
        // pointer, with a size of 0.
        data = m_data;
        size = 0;
        return true;
    }
    const Extent& e = extents.front();
    if (e.fileOffset + e.length > m_size)
        damaged("the file is cut short inside the stream \"" + stream.name + "\"");
    data = m_data + e.fileOffset;
    size = e.length;
    return true;
}

std::vector<std::uint8_t> CompoundFile::readStream(const std::string& path) const
{
    const CfbNode* n = find(path);
    // find() returns storages and the root as well, so the type has to be checked too.
    if (!n || !n->isStream())
        throw WorkbookError(WorkbookError::Kind::NotWorkbook, "it holds no stream \"" + path + "\"");
    return readStream(*n);
}

// Returns a copy of the tree with each stream's bytes filled in; the nodes in `m_root` stay
// without them.
CfbNode CompoundFile::loadTree() const
{
    CfbNode copy = m_root;
    // In a sound file every sector belongs to one stream, so all streams together are no
    // larger than the file; entries sharing sectors could otherwise ask for any amount.
    struct Loader {
        const CompoundFile& cf;
        std::uint64_t left;
        void load(CfbNode& n)
        {
            for (CfbNode& c : n.children) {
                if (c.isStream()) {
                    // The declared size is tested before reading. In a 10000-byte file, a second
                    // stream of 6000 bytes fails here, because the first one left only 4000.
                    if (c.size > left)
                        damaged("its streams share sectors");
                    c.data = cf.readStream(c);
                    left -= c.data.size();
                } else {
                    load(c);
                }
            }
        }
    } loader{*this, m_size};
    loader.load(copy);
    return copy;
}

} // namespace workbook
