/*
 * Reads a compound file, a container that keeps a tree of storages and streams inside one file,
 * from bytes in memory, and builds a new one from a tree of nodes. Parsing loads the allocation
 * table first, because the directory is itself reached through a sector chain, and then turns the
 * directory's sibling trees into nested nodes without their contents. Stream bytes are fetched
 * later by following a chain to byte ranges of the retained file. Building goes the other way: the
 * tree is flattened into numbered entries, sector counts are settled, and then data, tables and
 * header are written into one buffer. Malformed input ends in a WorkbookError.
 */
#include "CompoundFile.h"

#include "ByteIo.h"
#include "Utf.h"

#include <algorithm>
#include <cstring>

namespace workbook {

namespace {

// Values from kMaxRegSect upward are markers or reserved, not sector numbers. kNoStream has the
// same bits as kFreeSect but belongs to a different numbering: it ends links between directory
// entries, not sector chains.
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Storages nest only a few levels deep in real files; deeper is a crafted file.
constexpr int kMaxDepth = 64;

// Being noreturn, it can serve as the whole body of a guard: code after a failed check may rely on
// the checked condition.
[[noreturn]] void damaged(const std::string& what) { throw WorkbookError(WorkbookError::Kind::Damaged, what); }

// The format compares names by length first, then by upper-case form.
char16_t upperUnit(char16_t c)
{
    // Letters outside the two ranges handled here stay as they are, so names that differ by case
    // in Greek or Cyrillic, for example, compare as different.
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    // In this range lower and upper case also lie 32 apart, so 0xE9 becomes 0xC9. 0xF7 is the
    // division sign, and subtracting 32 would turn it into the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    return c;
}

// Gives a negative, zero or positive result. Length decides before any letter, so "Z" sorts before
// "AA". flatten sorts siblings with this same order, and lookups use it for equality, so a change
// here affects both the trees written and the names found.
int compareNames(const std::u16string& a, const std::u16string& b)
{
    // Past this point both names have equal length, which lets the loop index b by a's size.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = upperUnit(a[i]), y = upperUnit(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool sameName(const std::string& a, const std::string& b) { return compareNames(utf8ToUtf16(a), utf8ToUtf16(b)) == 0; }

} // namespace

// Looks among direct children only and returns the first match, ignoring case as upperUnit does,
// or null. The pointer refers into the children vector, so adding or removing children can
// invalidate it.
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

// Does not throw, so it can be used to probe arbitrary bytes. The size test comes first and keeps
// memcmp from reading past a shorter buffer.
bool CompoundFile::hasSignature(const std::uint8_t* data, std::size_t size)
{
    return size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

// Copies the caller's bytes, so the buffer need not outlive the call.
CompoundFile CompoundFile::parse(const std::uint8_t* data, std::size_t size)
{
    return parse(std::vector<std::uint8_t>(data, data + size));
}

// Takes ownership of the bytes, because streams are read from them on demand after parsing. The
// tables must be loaded before the directory, whose sectors are found through chain().
CompoundFile CompoundFile::parse(std::vector<std::uint8_t> bytes)
{
    CompoundFile cf;
    cf.m_bytes = std::move(bytes);
    if (!hasSignature(cf.m_bytes.data(), cf.m_bytes.size()))
        throw WorkbookError(WorkbookError::Kind::NotWorkbook, "it is not a compound file");
    // The fixed header fields read next reach up to offset 76 + 4 * 109 = 512, so this check
    // covers them all.
    if (cf.m_bytes.size() < 512)
        damaged("the file is cut short (shorter than its own header)");
    cf.parseHeaderAndTables();
    cf.parseDirectory();
    return cf;
}

// Fills in the sector sizes and m_fat, where entry s holds the sector that follows sector s. The
// table is itself scattered over sectors: their numbers are collected first, from the header and
// then from the index sectors, and their contents are then joined in that order.
void CompoundFile::parseHeaderAndTables()
{
    const std::uint8_t* h = m_bytes.data();
    m_majorVersion = le16(h + 26);
    const std::uint16_t sectorShift = le16(h + 30);
    const std::uint16_t miniShift = le16(h + 32);
    // The shift is checked before it is used, which leaves 512 or 4096 as the only sector sizes.
    // The later arithmetic relies on both being multiples of the 64-byte mini sector and the
    // 128-byte directory entry.
    if (sectorShift != 9 && sectorShift != 12)
        damaged("its header gives an impossible sector size");
    if (miniShift != 6)
        damaged("its header gives an impossible mini sector size");
    m_sectorSize = 1u << sectorShift;
    m_miniSectorSize = 1u << miniShift;
    m_miniCutoff = le32(h + 56);
    if (m_miniCutoff != 4096)
        m_miniCutoff = 4096; // the only value the format allows; some writers leave it 0

    const std::uint64_t fileSize = m_bytes.size();
    if (fileSize < m_sectorSize)
        damaged("the file is cut short (shorter than its own header)");
    // A last sector cut short still counts; reads past the end fail below.
    const std::uint64_t sectorCount = (fileSize - m_sectorSize + m_sectorSize - 1) / m_sectorSize;

    const std::uint32_t fatSectorCount = le32(h + 44);
    const std::uint32_t firstDifat = le32(h + 68);
    const std::uint32_t difatCount = le32(h + 72);
    // Bounding the count by the file's real size also bounds the memory reserved and assigned from
    // it below.
    if (fatSectorCount == 0 || fatSectorCount > sectorCount)
        damaged("its header gives " + std::to_string(fatSectorCount)
                + " allocation table sectors, which the file cannot hold");
    if (difatCount > sectorCount)
        damaged("its header gives more allocation index sectors than the file holds");

    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(fatSectorCount);
    // The header has room for the first 109 table sector numbers; a larger table continues in the
    // index sectors read by the loop below.
    for (int i = 0; i < 109 && fatSectors.size() < fatSectorCount; ++i)
        fatSectors.push_back(le32(h + 76 + 4 * i));
    std::uint32_t difat = firstDifat;
    std::vector<bool> seen(static_cast<size_t>(sectorCount), false);
    // The last four bytes of an index sector link to the next one, so a 512-byte sector carries
    // 127 numbers and not 128.
    const std::uint32_t perDifat = m_sectorSize / 4 - 1;
    // Stops as soon as enough numbers are collected, so the link in the last index sector needed
    // is not checked.
    while (fatSectors.size() < fatSectorCount) {
        if (difat >= sectorCount)
            damaged("its allocation index points past the end of the file");
        if (seen[difat])
            damaged("its allocation index runs in a loop");
        seen[difat] = true;
        // Sector numbers start after the header, which takes up one whole sector, hence the + 1
        // here and in the other offset calculations: with 512-byte sectors, sector 3 begins at
        // byte 2048.
        const std::uint8_t* s = m_bytes.data() + (static_cast<std::uint64_t>(difat) + 1) * m_sectorSize;
        if ((static_cast<std::uint64_t>(difat) + 2) * m_sectorSize > fileSize)
            damaged("its allocation index is cut short");
        for (std::uint32_t i = 0; i < perDifat && fatSectors.size() < fatSectorCount; ++i)
            fatSectors.push_back(le32(s + 4 * i));
        difat = le32(s + 4 * perDifat);
    }

    const std::uint32_t perSector = m_sectorSize / 4;
    // Entries start out free, so those missing from a table sector that is cut short stay free and
    // a chain that runs into them is reported as damaged.
    m_fat.assign(static_cast<size_t>(fatSectorCount) * perSector, kFreeSect);
    for (size_t i = 0; i < fatSectors.size(); ++i) {
        std::uint32_t s = fatSectors[i];
        if (s >= sectorCount)
            damaged("its allocation table lies past the end of the file (sector " + std::to_string(s) + ")");
        std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * m_sectorSize;
        // Cannot wrap below zero: s is less than sectorCount, so the sector begins before the end
        // of the file even when it is cut short.
        std::uint64_t avail = std::min<std::uint64_t>(m_sectorSize, fileSize - off);
        // Table sector i describes a block of perSector sectors. With 512-byte sectors, i = 2 and
        // k = 5 fill the entry for sector 2 * 128 + 5 = 261.
        for (std::uint32_t k = 0; k < perSector && 4ull * k + 4 <= avail; ++k)
            m_fat[i * perSector + k] = le32(m_bytes.data() + off + 4 * k);
    }
    // Entries for sectors the file does not have are useless; chains that reach them fail.
    if (m_fat.size() > sectorCount)
        m_fat.resize(static_cast<size_t>(sectorCount));
}

// Returns the sectors of a chain in stream order, from the mini table when mini is set. A
// bytesWanted of UINT64_MAX means the length is unknown, and the chain is followed to its end
// marker. Otherwise it stops once enough sectors are found, without checking that the chain ends
// there.
std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start, bool mini, std::uint64_t bytesWanted) const
{
    const std::vector<std::uint32_t>& table = mini ? m_miniFat : m_fat;
    const std::uint64_t unit = mini ? m_miniSectorSize : m_sectorSize;
    const std::uint64_t limit = table.size();
    std::vector<std::uint32_t> out;
    if (bytesWanted == 0 && start >= kMaxRegSect)
        return out;
    // Rounds up to whole sectors: 1000 bytes take 2 sectors of 512, or 16 mini sectors of 64.
    const std::uint64_t wantedSectors = bytesWanted == UINT64_MAX ? UINT64_MAX : (bytesWanted + unit - 1) / unit;
    if (wantedSectors != UINT64_MAX && wantedSectors > limit)
        damaged("a stream is larger than the file could hold");
    std::vector<bool> seen(static_cast<size_t>(limit), false);
    std::uint32_t s = start;
    while (out.size() < wantedSectors) {
        // The end marker is a normal finish only when the length is unknown. With a known length
        // it falls into the check below, since sectors are still owed.
        if (s == kEndOfChain && wantedSectors == UINT64_MAX)
            break;
        // Guards the table lookup at the end of the loop, and also catches the marker values,
        // which are larger than any table index.
        if (s >= limit) {
            if (s == kEndOfChain || s == kFreeSect)
                damaged("a stream's sector chain ends before the stream does");
            damaged("a sector chain points past the end of the file (sector " + std::to_string(s) + ")");
        }
        // Without this, a chain of unknown length that points back into itself would be followed
        // forever.
        if (seen[s])
            damaged("a sector chain runs in a loop");
        seen[s] = true;
        out.push_back(s);
        s = table[s];
    }
    return out;
}

// Joins the directory's sectors, decodes their 128-byte entries, locates the mini stream and its
// table, and then builds the node tree under m_root. The nodes get their metadata here but no
// contents; readStream and loadTree fetch those.
void CompoundFile::parseDirectory()
{
    const std::uint8_t* h = m_bytes.data();
    const std::uint32_t firstDir = le32(h + 48);
    std::vector<std::uint32_t> dirSectors = chain(firstDir, false, UINT64_MAX);
    if (dirSectors.empty())
        damaged("it has no directory");
    std::vector<std::uint8_t> dir;
    dir.reserve(dirSectors.size() * m_sectorSize);
    for (std::uint32_t s : dirSectors) {
        std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * m_sectorSize;
        // Unlike a table sector, a directory sector must be present in full, because it is copied
        // whole.
        if (off + m_sectorSize > m_bytes.size())
            damaged("its directory is cut short");
        dir.insert(dir.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(off),
                   m_bytes.begin() + static_cast<std::ptrdiff_t>(off + m_sectorSize));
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
        // The stored length is in bytes and includes the terminating zero: 22 bytes give 22 / 2 -
        // 1 = 10 characters. An impossible length falls back to the whole 32-character field, read
        // up to the first zero.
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
        // In version 3 files only the low half of the size field is used, so whatever the high
        // half holds is ignored.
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
    // With an empty root stream both mini tables stay empty, and reading a small stream that has
    // contents then fails in chain().
    if (m_root.size > 0) {
        m_miniStreamSectors = chain(m_root.startSector, false, m_root.size);
        const std::uint32_t firstMiniFat = le32(h + 60);
        const std::uint32_t miniFatCount = le32(h + 64);
        if (miniFatCount > 0 && firstMiniFat < kMaxRegSect) {
            std::vector<std::uint32_t> mf
                = chain(firstMiniFat, false, static_cast<std::uint64_t>(miniFatCount) * m_sectorSize);
            m_miniFat.reserve(mf.size() * (m_sectorSize / 4));
            for (std::uint32_t s : mf) {
                std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * m_sectorSize;
                for (std::uint32_t k = 0; k < m_sectorSize / 4 && off + 4 * k + 4 <= m_bytes.size(); ++k)
                    m_miniFat.push_back(le32(m_bytes.data() + off + 4 * k));
            }
            // Mini sectors past the mini stream do not exist.
            const std::uint64_t miniSectors = (m_root.size + m_miniSectorSize - 1) / m_miniSectorSize;
            // After this, chain() rejects mini sector numbers beyond the root's stream through its
            // ordinary range check.
            if (m_miniFat.size() > miniSectors)
                m_miniFat.resize(static_cast<size_t>(miniSectors));
        }
    }

    // Walk the red-black trees in order; each entry may be used once.
    std::vector<bool> used(entryCount, false);
    // The root is marked at once, so an entry that links back to it counts as a loop. The marks
    // are shared by all levels, which means an entry cannot turn up in two storages either.
    used[0] = true;
    struct Builder {
        std::vector<Raw>& raw;
        std::vector<bool>& used;
        std::uint32_t count;
        // Adds one storage's entries to parent. Siblings are walked with an explicit stack,
        // because a badly linked file may chain thousands of them to one side; recursion is used
        // only for nested storages, where kMaxDepth limits it.
        void fill(CfbNode& parent, std::uint32_t top, int depth)
        {
            if (depth > kMaxDepth)
                damaged("its directory nests storages too deeply");
            std::vector<std::uint32_t> order;
            std::vector<std::uint32_t> stack;
            std::uint32_t cur = top;
            while (true) {
                while (cur != kNoStream) {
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
                // An entry is listed after its left subtree and before its right one, so the
                // children come out in the order the tree encodes.
                order.push_back(n);
                cur = raw[n].right;
            }
            for (std::uint32_t id : order) {
                Raw& r = raw[id];
                // Only the entry itself is dropped, along with anything below its child link; its
                // siblings were already gathered by the walk above.
                if (r.type != 1 && r.type != 2)
                    continue; // unallocated or unknown entries carry nothing
                parent.children.push_back(r.node);
                // The reference stays valid during the recursion, which adds to the new child's
                // own list and not to parent.children.
                if (r.type == 1)
                    fill(parent.children.back(), r.child, depth + 1);
            }
        }
    } builder{raw, used, entryCount};
    builder.fill(m_root, raw[0].child, 0);
}

// Lists each storage directly before its contents, with names joined by "/" in the form find()
// accepts. The root itself is left out.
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

// Descends one storage per path part. Empty parts are skipped, so "/A//B" finds the same node as
// "A/B", and an empty path gives the root. The result points into this object's tree.
const CfbNode* CompoundFile::find(const std::string& path) const
{
    const CfbNode* cur = &m_root;
    size_t pos = 0;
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

// Maps a stream to the ranges of the file that hold it, in stream order. The last range ends at
// the stream's size and not at the sector's end. Ranges are not compared with the file size here;
// readStream does that.
std::vector<CompoundFile::Extent> CompoundFile::extentsOf(const CfbNode& stream) const
{
    std::vector<Extent> out;
    if (stream.size == 0)
        return out;
    // Neighbouring sectors are merged into one range. Comparing file offsets is enough, since
    // pieces arrive in stream order without gaps.
    auto add = [&](std::uint64_t fileOffset, std::uint64_t streamOffset, std::uint32_t len) {
        if (!out.empty() && out.back().fileOffset + out.back().length == fileOffset)
            out.back().length += len;
        else
            out.push_back({fileOffset, streamOffset, len});
    };
    // The root's stream holds the mini sectors, so it lies in regular sectors however small it is.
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
            // A mini sector number is an offset into the root's stream, which is itself scattered.
            // With 512-byte sectors, mini sector 9 starts at 576, which is byte 64 of that
            // stream's sector 1; if that is file sector 20, the data begins at 21 * 512 + 64 =
            // 10816.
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
    std::vector<Extent> extents = extentsOf(stream);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<size_t>(stream.size));
    for (const Extent& e : extents) {
        // A last sector that is cut short is accepted as long as the stream's own bytes end before
        // the cut.
        if (e.fileOffset + e.length > m_bytes.size())
            damaged("the file is cut short inside the stream \"" + stream.name + "\"");
        out.insert(out.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(e.fileOffset),
                   m_bytes.begin() + static_cast<std::ptrdiff_t>(e.fileOffset + e.length));
    }
    return out;
}

std::vector<std::uint8_t> CompoundFile::readStream(const std::string& path) const
{
    const CfbNode* n = find(path);
    if (!n || !n->isStream())
        throw WorkbookError(WorkbookError::Kind::NotWorkbook, "it holds no stream \"" + path + "\"");
    return readStream(*n);
}

// Returns a copy of the tree with the contents of its streams filled in, the form
// buildCompoundFile takes. The parsed tree itself stays without contents.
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
                    // The budget starts at the file's size and is shared by all storages. It is
                    // checked before the read, so a stream that would exceed it is not loaded at
                    // all.
                    if (c.size > left)
                        damaged("its streams share sectors");
                    c.data = cf.readStream(c);
                    left -= c.data.size();
                } else {
                    load(c);
                }
            }
        }
    } loader{*this, m_bytes.size()};
    loader.load(copy);
    return copy;
}

// ---------------------------------------------------------------- writer

namespace {

// One directory entry of the file being built. Its position in the flat vector is its entry
// number, which left, right and child refer to. The node pointer leads into the caller's tree,
// which must stay unchanged until the build is done.
struct FlatEntry {
    const CfbNode* node;
    std::u16string name;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    bool red = false;
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
};

// Links sorted siblings [lo, hi) into a balanced tree; nodes on the deepest level are red,
// which keeps every path's count of black nodes equal.
std::uint32_t linkBalanced(std::vector<FlatEntry>& flat, const std::vector<std::uint32_t>& ids, int lo, int hi,
                           int depth, int maxDepth)
{
    if (lo >= hi)
        return kNoStream;
    int mid = lo + (hi - lo) / 2;
    FlatEntry& e = flat[ids[static_cast<size_t>(mid)]];
    // Halving the range fills every level except perhaps the deepest, so colouring just that level
    // red is enough. With 4 siblings, entry 2 is the top, 1 and 3 lie below it in black, and 0 is
    // red on level 2. A lone entry stays black.
    e.red = depth == maxDepth && depth > 0;
    std::uint32_t l = linkBalanced(flat, ids, lo, mid, depth + 1, maxDepth);
    std::uint32_t r = linkBalanced(flat, ids, mid + 1, hi, depth + 1, maxDepth);
    FlatEntry& again = flat[ids[static_cast<size_t>(mid)]];
    again.left = l;
    again.right = r;
    return ids[static_cast<size_t>(mid)];
}

// Gives the level number of the deepest entry linkBalanced will create for n siblings, counting
// from 0: 1 gives 0, 4 gives 2, 7 gives 2, and an empty storage gives -1.
int treeDepth(int n)
{
    int d = -1;
    while (n > 0) {
        ++d;
        n /= 2;
    }
    return d;
}

// Appends the children of node to flat, links them as a tree under entry selfId and then descends
// into the storages. Entry numbers are kept instead of references, because appending may move the
// vector's elements.
void flatten(const CfbNode& node, std::uint32_t selfId, std::vector<FlatEntry>& flat)
{
    std::vector<std::uint32_t> ids;
    for (const CfbNode& c : node.children) {
        if (c.type == CfbNode::Type::Root)
            throw WorkbookError(WorkbookError::Kind::Unsupported, "a root entry cannot be a child");
        FlatEntry e;
        e.node = &c;
        e.name = utf8ToUtf16(c.name);
        // The limit is 31 because the 64-byte name field must also hold the terminating zero.
        if (e.name.empty() || e.name.size() > 31)
            throw WorkbookError(WorkbookError::Kind::Unsupported,
                                "the compound file name \"" + c.name + "\" is empty or longer than 31 characters");
        ids.push_back(static_cast<std::uint32_t>(flat.size()));
        flat.push_back(std::move(e));
    }
    // Only the numbers are sorted; the entries keep their places, so numbers already handed out
    // stay correct. Lookup by name in the finished tree depends on this order.
    std::sort(ids.begin(), ids.end(),
              [&](std::uint32_t a, std::uint32_t b) { return compareNames(flat[a].name, flat[b].name) < 0; });
    // After sorting, equal names are neighbours, so comparing adjacent pairs finds every
    // duplicate, including names that differ only in case.
    for (size_t i = 1; i < ids.size(); ++i)
        if (compareNames(flat[ids[i - 1]].name, flat[ids[i]].name) == 0)
            throw WorkbookError(WorkbookError::Kind::Unsupported,
                                "two entries of one storage are both named \"" + flat[ids[i]].node->name + "\"");
    int n = static_cast<int>(ids.size());
    flat[selfId].child = linkBalanced(flat, ids, 0, n, 0, treeDepth(n));
    for (std::uint32_t id : ids)
        if (flat[id].node->type == CfbNode::Type::Storage)
            flatten(*flat[id].node, id, flat);
}

} // namespace

// Returns a complete version 3 file with 512-byte sectors. After the header come the regular
// streams, the mini stream, its table, the directory, the allocation table and any index sectors,
// each as one unbroken run. Sizes are settled before the buffer is allocated, since the table must
// also cover its own sectors.
std::vector<std::uint8_t> buildCompoundFile(const CfbNode& root)
{
    constexpr std::uint32_t ss = 512;
    constexpr std::uint32_t miniSs = 64;
    constexpr std::uint64_t cutoff = 4096;

    std::vector<FlatEntry> flat;
    FlatEntry rootEntry;
    rootEntry.node = &root;
    rootEntry.name = u"Root Entry";
    flat.push_back(rootEntry);
    flatten(root, 0, flat);

    // Mini stream contents and regular stream placement.
    std::vector<std::uint8_t> miniStream;
    std::vector<std::uint32_t> miniFat;
    std::uint64_t regularSectors = 0;
    for (size_t i = 1; i < flat.size(); ++i) {
        FlatEntry& e = flat[i];
        if (e.node->type != CfbNode::Type::Stream) {
            e.start = 0;
            e.size = 0;
            continue;
        }
        const std::vector<std::uint8_t>& d = e.node->data;
        e.size = d.size();
        if (d.empty()) {
            e.start = kEndOfChain;
        } else if (d.size() < cutoff) {
            // The mini stream is kept at a multiple of 64 bytes, so this division is exact. A
            // first stream of 100 bytes takes 2 mini sectors and is padded to 128 bytes, and the
            // next one starts at mini sector 2.
            std::uint32_t first = static_cast<std::uint32_t>(miniStream.size() / miniSs);
            std::uint32_t count = static_cast<std::uint32_t>((d.size() + miniSs - 1) / miniSs);
            e.start = first;
            miniStream.insert(miniStream.end(), d.begin(), d.end());
            miniStream.resize(static_cast<size_t>(first + count) * miniSs, 0);
            for (std::uint32_t k = 0; k < count; ++k)
                miniFat.push_back(k + 1 < count ? first + k + 1 : kEndOfChain);
        } else {
            // The regular streams are laid out from sector 0, so this index is also the final
            // sector number and is used unchanged when the data is copied.
            e.start = static_cast<std::uint32_t>(regularSectors); // provisional: sector index
            regularSectors += (d.size() + ss - 1) / ss;
        }
    }
    const std::uint64_t miniStreamSectors = (miniStream.size() + ss - 1) / ss;
    const std::uint64_t miniFatSectors = (miniFat.size() * 4 + ss - 1) / ss;
    const std::uint64_t dirSectors = (flat.size() * 128 + ss - 1) / ss;
    const std::uint64_t base = regularSectors + miniStreamSectors + miniFatSectors + dirSectors;
    std::uint64_t fatSectors = 1, difatSectors = 0;
    // The table describes its own sectors and the index sectors, so its size depends on itself and
    // is raised until it settles. With 200 other sectors, 1 table sector gives a total of 201,
    // which needs 2; the total of 202 still needs 2, and the loop ends.
    while (true) {
        std::uint64_t total = base + fatSectors + difatSectors;
        std::uint64_t needFat = (total + ss / 4 - 1) / (ss / 4);
        // The header lists 109 table sectors and each index sector 127 more, so 110 table sectors
        // need 1 index sector and 300 need 2.
        std::uint64_t needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = std::max(fatSectors, needFat);
        difatSectors = std::max(difatSectors, needDifat);
    }
    const std::uint64_t total = base + fatSectors + difatSectors;
    if (total >= kMaxRegSect)
        throw WorkbookError(WorkbookError::Kind::Unsupported, "the compound file would be too large");

    // The zero fill supplies the padding after stream data, the zero after each entry name, and
    // the fields that are not written below.
    std::vector<std::uint8_t> out(static_cast<size_t>((total + 1) * ss), 0);
    std::vector<std::uint32_t> fat(static_cast<size_t>(fatSectors * (ss / 4)), kFreeSect);
    auto sectorPtr = [&](std::uint64_t s) { return out.data() + (s + 1) * ss; };
    // Links a run of consecutive sectors: each entry names the next sector, and the last one holds
    // the end marker.
    auto chainRun = [&](std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t k = 0; k < count; ++k)
            fat[static_cast<size_t>(first + k)]
                = k + 1 < count ? static_cast<std::uint32_t>(first + k + 1) : kEndOfChain;
    };

    // Regular streams, in directory order.
    for (size_t i = 1; i < flat.size(); ++i) {
        FlatEntry& e = flat[i];
        if (e.node->type != CfbNode::Type::Stream || e.size < cutoff)
            continue;
        std::uint64_t count = (e.size + ss - 1) / ss;
        std::memcpy(sectorPtr(e.start), e.node->data.data(), e.node->data.size());
        chainRun(e.start, count);
    }
    std::uint64_t next = regularSectors;
    if (miniStreamSectors > 0) {
        // The root entry describes the mini stream, which is where parseDirectory looks for it.
        flat[0].start = static_cast<std::uint32_t>(next);
        flat[0].size = miniStream.size();
        std::memcpy(sectorPtr(next), miniStream.data(), miniStream.size());
        chainRun(next, miniStreamSectors);
        next += miniStreamSectors;
    } else {
        flat[0].start = kEndOfChain;
        flat[0].size = 0;
    }
    const std::uint64_t firstMiniFat = miniFatSectors ? next : kEndOfChain;
    for (size_t k = 0; k < miniFat.size(); ++k)
        putLe32(sectorPtr(next) + 4 * k, miniFat[k]); // contiguous run of sectors
    if (miniFatSectors) {
        // Unused slots must be marked free, because the zero already in the buffer would read as a
        // link to mini sector 0.
        for (size_t k = miniFat.size(); k < miniFatSectors * (ss / 4); ++k)
            putLe32(sectorPtr(next) + 4 * k, kFreeSect);
        chainRun(next, miniFatSectors);
        next += miniFatSectors;
    }
    const std::uint64_t firstDir = next;
    // Covers the unused slots that fill up the last directory sector as well. Their links need the
    // no-entry value, since zero would point to the root.
    for (size_t i = 0; i < dirSectors * (ss / 128); ++i) {
        std::uint8_t* e = sectorPtr(firstDir) + 128 * i;
        if (i >= flat.size()) {
            putLe32(e + 68, kNoStream);
            putLe32(e + 72, kNoStream);
            putLe32(e + 76, kNoStream);
            continue;
        }
        const FlatEntry& f = flat[i];
        for (size_t k = 0; k < f.name.size(); ++k)
            putLe16(e + 2 * k, f.name[k]);
        // The length is in bytes and counts the terminating zero, so "Root Entry" gives 22.
        putLe16(e + 64, static_cast<std::uint16_t>((f.name.size() + 1) * 2));
        e[66] = i == 0 ? 5 : static_cast<std::uint8_t>(f.node->type);
        e[67] = f.red ? 0 : 1;
        putLe32(e + 68, f.left);
        putLe32(e + 72, f.right);
        putLe32(e + 76, f.child);
        std::memcpy(e + 80, f.node->clsid.data(), 16);
        putLe32(e + 96, f.node->stateBits);
        putLe64(e + 100, f.node->createdTime);
        putLe64(e + 108, f.node->modifiedTime);
        putLe32(e + 116, f.start);
        putLe32(e + 120, static_cast<std::uint32_t>(f.size));
    }
    chainRun(firstDir, dirSectors);
    next += dirSectors;
    const std::uint64_t firstFat = next;
    // The sectors holding the table, like the index sectors below, carry their own reserved
    // markers and not a chain; they are found through the header and the index.
    for (std::uint64_t k = 0; k < fatSectors; ++k)
        fat[static_cast<size_t>(firstFat + k)] = 0xFFFFFFFD;
    next += fatSectors;
    const std::uint64_t firstDifat = next;
    for (std::uint64_t k = 0; k < difatSectors; ++k)
        fat[static_cast<size_t>(firstDifat + k)] = 0xFFFFFFFC;
    // Written only after every run and marker is set, because the table describes all the other
    // sectors and itself.
    for (size_t k = 0; k < fat.size(); ++k)
        putLe32(sectorPtr(firstFat) + 4 * k, fat[k]);

    // Header.
    std::uint8_t* h = out.data();
    std::memcpy(h, kSignature, 8);
    putLe16(h + 24, 0x003E);
    // The version and the two shifts state the sizes used above, 1 << 9 = 512 and 1 << 6 = 64, so
    // they must change together with ss and miniSs.
    putLe16(h + 26, 3);
    putLe16(h + 28, 0xFFFE);
    putLe16(h + 30, 9);
    putLe16(h + 32, 6);
    putLe32(h + 44, static_cast<std::uint32_t>(fatSectors));
    putLe32(h + 48, static_cast<std::uint32_t>(firstDir));
    putLe32(h + 56, static_cast<std::uint32_t>(cutoff));
    putLe32(h + 60, static_cast<std::uint32_t>(firstMiniFat));
    putLe32(h + 64, static_cast<std::uint32_t>(miniFatSectors));
    putLe32(h + 68, difatSectors ? static_cast<std::uint32_t>(firstDifat) : kEndOfChain);
    putLe32(h + 72, static_cast<std::uint32_t>(difatSectors));
    for (int i = 0; i < 109; ++i)
        putLe32(h + 76 + 4 * i,
                i < static_cast<int>(fatSectors) ? static_cast<std::uint32_t>(firstFat + i) : kFreeSect);
    // Continues where the header's 109 slots end and runs on across the index sectors. The last
    // four bytes of each hold the link to the next, or the end marker.
    std::uint64_t fatIndex = 109;
    for (std::uint64_t d = 0; d < difatSectors; ++d) {
        std::uint8_t* s = sectorPtr(firstDifat + d);
        for (std::uint32_t k = 0; k < 127; ++k, ++fatIndex)
            putLe32(s + 4 * k, fatIndex < fatSectors ? static_cast<std::uint32_t>(firstFat + fatIndex) : kFreeSect);
        putLe32(s + 4 * 127, d + 1 < difatSectors ? static_cast<std::uint32_t>(firstDifat + d + 1) : kEndOfChain);
    }
    return out;
}

// Wraps named streams in a flat tree ready for buildCompoundFile, moving the contents instead of
// copying them. Names are not checked here: a duplicate, empty or overlong one is rejected by
// flatten during the build.
CfbNode makeRoot(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams)
{
    CfbNode root;
    root.name = "Root Entry";
    root.type = CfbNode::Type::Root;
    for (auto& s : streams) {
        CfbNode n;
        n.name = s.first;
        n.type = CfbNode::Type::Stream;
        n.data = std::move(s.second);
        root.children.push_back(std::move(n));
    }
    return root;
}

} // namespace workbook
