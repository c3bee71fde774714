// The compound-file writer: one layout for every file the engine writes, whether the streams
// are held in memory (a rebuilt workbook, a small new one) or produced as they are written (a
// large new workbook, which is then never held whole).
//
// Sectors in file order: the regular streams, the mini stream, the mini FAT, the directory,
// the FAT, the DIFAT. Every position follows from the streams' sizes, so the header is written
// first and everything after it in one pass.
#include "cfb/CompoundFile.h"

#include "io/ByteIo.h"
#include "cfb/CompoundFileFormat.h"
#include "core/Utf.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace workbook {

using namespace cfb;

namespace {

// Turns a tree of nodes into a compound file in two phases: a planning pass that fixes every
// sector number, then a writing pass that sends bytes strictly forward to the sink. Planning
// flattens the tree into directory entries, places the streams, sizes the tables and chains the
// FAT, each step relying on the numbers the previous one left in the shared Layout. The writing
// pass only reads that plan, so its output has to match the planned sizes byte for byte. Streams
// under 4096 bytes are collected during planning, while larger ones are fetched only when their
// turn comes in the file.
constexpr std::uint32_t SectorSize = 512;
constexpr std::uint32_t MiniSectorSize = 64;
constexpr std::uint32_t EntriesPerSector = SectorSize / 4;
// FAT sector numbers that fit in the header itself. Only a file with more than 109 FAT sectors,
// which is more than 109 * 128 = 13952 sectors, needs DIFAT sectors.
constexpr std::uint32_t HeaderDifatEntries = 109;

// One directory entry in the making. Its index in Layout::flat is its entry number in the file,
// and `left`, `right` and `child` hold such indexes. `node` points into the caller's tree, which
// must stay alive and unchanged until writing ends.
struct FlatEntry {
    const CfbNode* node;
    std::u16string name;
    std::uint32_t left = NoStream, right = NoStream, child = NoStream;
    bool red = false;
    // Counts mini sectors for a stream below the cutoff and regular sectors otherwise, so `size`
    // must be looked at before this number is used.
    std::uint32_t start = EndOfChain;
    std::uint64_t size = 0;
};

// `size` counts only together with `produce`; for a node with plain `data` it is ignored, even if
// a reader filled it in.
std::uint64_t streamSize(const CfbNode& n) { return n.produce ? n.size : n.data.size(); }

// Links sorted siblings [lo, hi) into a balanced tree; nodes on the deepest level are red,
// which keeps every path's count of black nodes equal.
std::uint32_t linkBalanced(std::vector<FlatEntry>& flat, const std::vector<std::uint32_t>& ids, int lo, int hi,
                           int depth, int maxDepth)
{
    // An empty range ends a branch; for a storage without children it also makes the storage's
    // `child` NoStream.
    if (lo >= hi)
        return NoStream;
    int mid = lo + (hi - lo) / 2;
    FlatEntry& e = flat[ids[static_cast<size_t>(mid)]];
    // The top node stays black even when it is alone and therefore on the deepest level. With 4
    // siblings maxDepth is 2: index 2 is the top, 1 and 3 are black below it, and 0 is red.
    e.red = depth == maxDepth && depth > 0;
    std::uint32_t l = linkBalanced(flat, ids, lo, mid, depth + 1, maxDepth);
    std::uint32_t r = linkBalanced(flat, ids, mid + 1, hi, depth + 1, maxDepth);
    FlatEntry& again = flat[ids[static_cast<size_t>(mid)]];
    again.left = l;
    again.right = r;
    return ids[static_cast<size_t>(mid)];
}

// Gives the deepest level that linkBalanced reaches for n siblings, counting the top as 0: 1 gives
// 0, 3 gives 1, 4 gives 2. For n = 0 it is -1, which is never compared because the range is empty.
int treeDepth(int n)
{
    int d = -1;
    while (n > 0) {
        ++d;
        n /= 2;
    }
    return d;
}

// Appends all children of one storage before descending into any of them, so siblings get
// consecutive entry numbers. `selfId` is the entry already made for `node`, and its `child` link
// is set here.
void flatten(const CfbNode& node, std::uint32_t selfId, std::vector<FlatEntry>& flat)
{
    std::vector<std::uint32_t> ids;
    for (const CfbNode& c : node.children) {
        if (c.type == CfbNode::Type::Root)
            throw WorkbookError(WorkbookError::Kind::Unsupported, "a root entry cannot be a child");
        FlatEntry e;
        e.node = &c;
        e.name = utf8ToUtf16Lenient(c.name);
        // The limit is in UTF-16 units, after conversion: 31 units plus the terminating zero fill
        // the 64-byte name field of a directory entry exactly.
        if (e.name.empty() || e.name.size() > 31)
            throw WorkbookError(WorkbookError::Kind::Unsupported,
                                "the compound file name \"" + c.name + "\" is empty or longer than 31 characters");
        ids.push_back(static_cast<std::uint32_t>(flat.size()));
        flat.push_back(std::move(e));
    }
    // Only the ids are sorted. The entries stay where they are, since their positions are the
    // numbers that links refer to. Readers search the sibling tree by this same comparison, so
    // another order would make names unfindable.
    std::sort(ids.begin(), ids.end(),
              [&](std::uint32_t a, std::uint32_t b) { return compareNames(flat[a].name, flat[b].name) < 0; });
    // After sorting, equal names are neighbours, so one pass finds them. Names that differ only in
    // the case of letters covered by upperUnit count as equal.
    for (size_t i = 1; i < ids.size(); ++i)
        if (compareNames(flat[ids[i - 1]].name, flat[ids[i]].name) == 0)
            throw WorkbookError(WorkbookError::Kind::Unsupported,
                                "two entries of one storage are both named \"" + flat[ids[i]].node->name + "\"");
    int n = static_cast<int>(ids.size());
    flat[selfId].child = linkBalanced(flat, ids, 0, n, 0, treeDepth(n));
    // The recursion grows `flat` and may move its entries, so the loop goes by id and holds no
    // reference to an entry across the call. The node passed down lives in the caller's tree and
    // does not move.
    for (std::uint32_t id : ids)
        if (flat[id].node->type == CfbNode::Type::Storage)
            flatten(*flat[id].node, id, flat);
}

// Rounds up to whole units: 0 bytes need 0, 512 bytes need 1 and 513 bytes need 2 sectors of 512.
std::uint64_t sectorsFor(std::uint64_t bytes, std::uint64_t unit) { return (bytes + unit - 1) / unit; }

// Where everything goes, worked out from the streams' sizes before a byte is written.
struct Layout {
    std::vector<FlatEntry> flat; // the root first, then the directory order
    std::vector<std::uint8_t> miniStream;
    std::vector<std::uint32_t> miniFat;
    std::uint64_t regularSectors = 0;
    // `fatSectors` starts at 1 because the root entry alone already takes a directory sector,
    // which some FAT sector must describe.
    std::uint64_t miniStreamSectors = 0, miniFatSectors = 0, dirSectors = 0, fatSectors = 1, difatSectors = 0;
    std::uint64_t firstMiniStream = 0, firstMiniFat = 0, firstDir = 0, firstFat = 0, firstDifat = 0;
    std::vector<std::uint32_t> fat;
};

// A small stream's bytes, produced now when it is produced on demand.
std::vector<std::uint8_t> smallStreamBytes(const FlatEntry& e)
{
    if (!e.node->produce)
        return e.node->data;
    std::vector<std::uint8_t> bytes;
    e.node->produce([&](const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    });
    if (bytes.size() != e.size)
        throw std::logic_error("writeCompoundFile: a stream's size differs from the one announced");
    return bytes;
}

// Small streams go into the mini stream (held in memory: each is under 4 KB); regular streams
// get runs of sectors from 0 on, in directory order.
void placeStreams(Layout& l)
{
    // Entry 0 is skipped: the root's start and size describe the mini stream, which is complete
    // only after this loop, and placeTables fills them in.
    for (size_t i = 1; i < l.flat.size(); ++i) {
        FlatEntry& e = l.flat[i];
        if (e.node->type != CfbNode::Type::Stream) {
            e.start = 0;
            e.size = 0;
            continue;
        }
        e.size = streamSize(*e.node);
        // The directory entry is written with a 32-bit size.
        if (e.size > 0xFFFFFFFFull)
            throw WorkbookError(WorkbookError::Kind::Unsupported,
                                "the stream \"" + e.node->name + "\" is larger than the 4 GB a compound file holds");
        // An empty stream owns no sector and its producer is never called.
        if (e.size == 0) {
            e.start = EndOfChain;
        } else if (e.size < MiniStreamCutoff) {
            const std::vector<std::uint8_t> bytes = smallStreamBytes(e);
            const auto first = static_cast<std::uint32_t>(l.miniStream.size() / MiniSectorSize);
            const auto count = static_cast<std::uint32_t>(sectorsFor(e.size, MiniSectorSize));
            // Each stream starts on a mini sector boundary because the one before was padded. A
            // first stream of 100 bytes takes mini sectors 0 and 1, grows the mini stream to 128
            // bytes and adds the mini FAT entries 1 and EndOfChain; the next stream starts at 2.
            e.start = first;
            l.miniStream.insert(l.miniStream.end(), bytes.begin(), bytes.end());
            l.miniStream.resize(static_cast<size_t>(first + count) * MiniSectorSize, 0);
            for (std::uint32_t k = 0; k < count; ++k)
                l.miniFat.push_back(k + 1 < count ? first + k + 1 : EndOfChain);
        } else {
            // This may not fit in 32 bits for an enormous total, but placeTables then throws
            // before the number is used.
            e.start = static_cast<std::uint32_t>(l.regularSectors);
            l.regularSectors += sectorsFor(e.size, SectorSize);
        }
    }
}

// Sectors in file order: the regular streams, the mini stream, the mini FAT, the directory,
// the FAT, the DIFAT.
void placeTables(Layout& l)
{
    l.miniStreamSectors = sectorsFor(l.miniStream.size(), SectorSize);
    l.miniFatSectors = sectorsFor(l.miniFat.size() * 4, SectorSize);
    l.dirSectors = sectorsFor(l.flat.size() * 128, SectorSize);
    const std::uint64_t base = l.regularSectors + l.miniStreamSectors + l.miniFatSectors + l.dirSectors;
    // FAT and DIFAT sectors describe themselves too: grow them until they cover everything.
    while (true) {
        const std::uint64_t total = base + l.fatSectors + l.difatSectors;
        const std::uint64_t needFat = sectorsFor(total, EntriesPerSector);
        // A DIFAT sector lists 127 FAT sectors, as its last entry links to the next one. 300 FAT
        // sectors leave 191 beyond the header, hence 2 DIFAT sectors.
        const std::uint64_t needDifat
            = needFat > HeaderDifatEntries ? sectorsFor(needFat - HeaderDifatEntries, EntriesPerSector - 1) : 0;
        if (needFat == l.fatSectors && needDifat == l.difatSectors)
            break;
        l.fatSectors = std::max(l.fatSectors, needFat);
        l.difatSectors = std::max(l.difatSectors, needDifat);
    }
    // Sector numbers from MaxRegSect up are kept clear of the special markers. Passing this check
    // is also what makes the later casts of sector numbers to 32 bits lossless.
    if (base + l.fatSectors + l.difatSectors >= MaxRegSect)
        throw WorkbookError(WorkbookError::Kind::Unsupported, "the compound file would be too large");

    l.firstMiniStream = l.regularSectors;
    l.firstMiniFat = l.firstMiniStream + l.miniStreamSectors;
    l.firstDir = l.firstMiniFat + l.miniFatSectors;
    l.firstFat = l.firstDir + l.dirSectors;
    l.firstDifat = l.firstFat + l.fatSectors;
    if (l.miniStreamSectors > 0) {
        l.flat[0].start = static_cast<std::uint32_t>(l.firstMiniStream);
        // The size includes the padding of the last small stream, so it is a multiple of 64.
        l.flat[0].size = l.miniStream.size();
    } else {
        l.flat[0].start = EndOfChain;
        l.flat[0].size = 0;
    }
}

// Needs the final positions from placeTables. Entries past the last sector of the file keep
// FreeSect, and a run of zero sectors writes nothing.
void chainFat(Layout& l)
{
    l.fat.assign(static_cast<size_t>(l.fatSectors * EntriesPerSector), FreeSect);
    auto chainRun = [&](std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t k = 0; k < count; ++k)
            l.fat[static_cast<size_t>(first + k)]
                = k + 1 < count ? static_cast<std::uint32_t>(first + k + 1) : EndOfChain;
    };
    // The size test must agree with placeStreams and writeRegularStreams. The start of a smaller
    // stream is a mini sector number, and using it here would overwrite the chain of an unrelated
    // sector.
    for (size_t i = 1; i < l.flat.size(); ++i)
        if (l.flat[i].node->type == CfbNode::Type::Stream && l.flat[i].size >= MiniStreamCutoff)
            chainRun(l.flat[i].start, sectorsFor(l.flat[i].size, SectorSize));
    chainRun(l.firstMiniStream, l.miniStreamSectors);
    chainRun(l.firstMiniFat, l.miniFatSectors);
    chainRun(l.firstDir, l.dirSectors);
    for (std::uint64_t k = 0; k < l.fatSectors; ++k)
        l.fat[static_cast<size_t>(l.firstFat + k)] = FatSect;
    for (std::uint64_t k = 0; k < l.difatSectors; ++k)
        l.fat[static_cast<size_t>(l.firstDifat + k)] = DifSect;
}

// The order of these steps is fixed: streams need the flattened entries, tables need the stream
// totals, and the FAT needs every position. Errors found here surface before any output.
Layout planLayout(const CfbNode& root)
{
    Layout l;
    FlatEntry rootEntry;
    rootEntry.node = &root;
    // The root gets this name whatever the caller's node is called; its CLSID, state bits and
    // times are still taken from the node.
    rootEntry.name = u"Root Entry";
    l.flat.push_back(rootEntry);
    flatten(root, 0, l.flat);
    placeStreams(l);
    placeTables(l);
    chainFat(l);
    return l;
}

// Writes the planned file in one pass, a sector at a time.
class LayoutWriter {
public:
    LayoutWriter(const Layout& layout, const ByteSink& out)
        : m_layout(layout)
        , m_out(out)
        , m_sector(SectorSize)
    {
    }

    void writeAll()
    {
        // Follows the order in which placeTables numbered the sectors. The header is not numbered,
        // so sector n begins at byte (n + 1) * 512.
        writeHeader();
        writeRegularStreams();
        writeMiniStream();
        writeDirectory();
        writeFatAndDifat();
    }

private:
    // Sends the zeros that complete the last unit: 1000 bytes with a unit of 512 get 24, an exact
    // multiple gets none. `unit` must not exceed the scratch buffer's 512 bytes.
    void padTo(std::uint64_t bytes, std::uint64_t unit)
    {
        const std::size_t tail = static_cast<std::size_t>(sectorsFor(bytes, unit) * unit - bytes);
        if (tail) {
            std::memset(m_sector.data(), 0, tail);
            m_out(m_sector.data(), tail);
        }
    }

    void writeHeader()
    {
        const Layout& l = m_layout;
        std::uint8_t* s = m_sector.data();
        // Fields not set below stay zero, among them the directory sector count at offset 40,
        // which version 3 requires to be zero.
        std::memset(s, 0, SectorSize);
        std::memcpy(s, Signature, 8);
        putLe16(s + 24, 0x003E); // minor version
        putLe16(s + 26, 3);      // major version 3
        putLe16(s + 28, 0xFFFE); // little-endian
        putLe16(s + 30, 9);      // 512-byte sectors
        putLe16(s + 32, 6);      // 64-byte mini sectors
        putLe32(s + 44, static_cast<std::uint32_t>(l.fatSectors));
        putLe32(s + 48, static_cast<std::uint32_t>(l.firstDir));
        putLe32(s + 56, static_cast<std::uint32_t>(MiniStreamCutoff));
        putLe32(s + 60, l.miniFatSectors ? static_cast<std::uint32_t>(l.firstMiniFat) : EndOfChain);
        putLe32(s + 64, static_cast<std::uint32_t>(l.miniFatSectors));
        putLe32(s + 68, l.difatSectors ? static_cast<std::uint32_t>(l.firstDifat) : EndOfChain);
        putLe32(s + 72, static_cast<std::uint32_t>(l.difatSectors));
        // Slots without a FAT sector are marked free; those past the first 109 are continued by
        // writeFatAndDifat.
        for (std::uint32_t i = 0; i < HeaderDifatEntries; ++i)
            putLe32(s + 76 + 4 * i, i < l.fatSectors ? static_cast<std::uint32_t>(l.firstFat + i) : FreeSect);
        m_out(s, SectorSize);
    }

    // Regular streams, each zero-padded to whole sectors.
    void writeRegularStreams()
    {
        const Layout& l = m_layout;
        for (size_t i = 1; i < l.flat.size(); ++i) {
            const FlatEntry& e = l.flat[i];
            if (e.node->type != CfbNode::Type::Stream || e.size < MiniStreamCutoff)
                continue;
            if (e.node->produce) {
                std::uint64_t produced = 0;
                e.node->produce([&](const void* data, std::size_t size) {
                    produced += size;
                    // Checked before the bytes are passed on, so an overlong stream cannot push
                    // later sectors away from their planned positions. Both length errors arise in
                    // the middle of writing, when the sink already holds part of the file.
                    if (produced > e.size)
                        throw std::logic_error("writeCompoundFile: a stream has more bytes than announced");
                    m_out(data, size);
                });
                if (produced != e.size)
                    throw std::logic_error("writeCompoundFile: a stream has fewer bytes than announced");
            } else {
                m_out(e.node->data.data(), e.node->data.size());
            }
            padTo(e.size, SectorSize);
        }
    }

    // The mini stream and its allocation table.
    void writeMiniStream()
    {
        const Layout& l = m_layout;
        if (!l.miniStream.empty()) {
            m_out(l.miniStream.data(), l.miniStream.size());
            padTo(l.miniStream.size(), SectorSize);
        }
        std::uint8_t* s = m_sector.data();
        for (std::uint64_t k = 0; k < l.miniFatSectors; ++k) {
            for (std::uint32_t i = 0; i < EntriesPerSector; ++i) {
                const std::size_t at = static_cast<std::size_t>(k * EntriesPerSector + i);
                // All 128 entries are set in each round, so the buffer needs no clearing first.
                putLe32(s + 4 * i, at < l.miniFat.size() ? l.miniFat[at] : FreeSect);
            }
            m_out(s, SectorSize);
        }
    }

    void writeDirectory()
    {
        const Layout& l = m_layout;
        std::uint8_t* s = m_sector.data();
        for (std::uint64_t k = 0; k < l.dirSectors; ++k) {
            std::memset(s, 0, SectorSize);
            for (std::uint32_t slot = 0; slot < SectorSize / 128; ++slot) {
                std::uint8_t* e = s + 128 * slot;
                const std::size_t i = static_cast<std::size_t>(k * (SectorSize / 128) + slot);
                // A directory sector has 4 slots, and those left over in the last one become
                // unused entries: type 0 and no links. With 5 entries there are 2 sectors and 3
                // such slots.
                if (i >= l.flat.size()) {
                    putLe32(e + 68, NoStream);
                    putLe32(e + 72, NoStream);
                    putLe32(e + 76, NoStream);
                    continue;
                }
                const FlatEntry& f = l.flat[i];
                for (size_t c = 0; c < f.name.size(); ++c)
                    putLe16(e + 2 * c, f.name[c]);
                // The length is in bytes and includes the terminating zero, which the cleared
                // buffer supplies: "Workbook" gives (8 + 1) * 2 = 18.
                putLe16(e + 64, static_cast<std::uint16_t>((f.name.size() + 1) * 2));
                e[66] = i == 0 ? 5 : static_cast<std::uint8_t>(f.node->type);
                // In the file 0 means red and 1 means black.
                e[67] = f.red ? 0 : 1;
                putLe32(e + 68, f.left);
                putLe32(e + 72, f.right);
                putLe32(e + 76, f.child);
                std::memcpy(e + 80, f.node->clsid.data(), 16);
                putLe32(e + 96, f.node->stateBits);
                putLe64(e + 100, f.node->createdTime);
                putLe64(e + 108, f.node->modifiedTime);
                putLe32(e + 116, f.start);
                // The upper half of the 8-byte size field stays zero from the clearing;
                // placeStreams has refused streams that would need it.
                putLe32(e + 120, static_cast<std::uint32_t>(f.size));
            }
            m_out(s, SectorSize);
        }
    }

    // The FAT, then the DIFAT: the FAT sectors past the header's 109, 127 to a sector, then the next.
    void writeFatAndDifat()
    {
        const Layout& l = m_layout;
        std::uint8_t* s = m_sector.data();
        for (std::uint64_t k = 0; k < l.fatSectors; ++k) {
            for (std::uint32_t i = 0; i < EntriesPerSector; ++i)
                putLe32(s + 4 * i, l.fat[static_cast<size_t>(k * EntriesPerSector + i)]);
            m_out(s, SectorSize);
        }
        // Counts on across DIFAT sectors, starting after those the header lists. With 300 FAT
        // sectors the first DIFAT sector lists numbers 109 to 235 and the second 236 to 299,
        // followed by free slots.
        std::uint64_t fatListed = HeaderDifatEntries;
        for (std::uint64_t d = 0; d < l.difatSectors; ++d) {
            for (std::uint32_t i = 0; i < EntriesPerSector - 1; ++i, ++fatListed)
                putLe32(s + 4 * i,
                        fatListed < l.fatSectors ? static_cast<std::uint32_t>(l.firstFat + fatListed) : FreeSect);
            putLe32(s + 4 * (EntriesPerSector - 1),
                    d + 1 < l.difatSectors ? static_cast<std::uint32_t>(l.firstDifat + d + 1) : EndOfChain);
            m_out(s, SectorSize);
        }
    }

    const Layout& m_layout;
    const ByteSink& m_out;
    std::vector<std::uint8_t> m_sector;
};

} // namespace

// Each producer of a non-empty stream runs once: small ones inside planLayout, large ones inside
// writeAll. An exception from writeAll leaves the sink with an incomplete file.
void writeCompoundFile(const CfbNode& root, const ByteSink& out)
{
    const Layout layout = planLayout(root);
    LayoutWriter(layout, out).writeAll();
}

std::vector<std::uint8_t> buildCompoundFile(const CfbNode& root)
{
    std::vector<std::uint8_t> bytes;
    writeCompoundFile(root, [&](const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    });
    return bytes;
}

// Names are not checked here; empty, overlong or duplicate ones are refused when the tree is
// written. The stream data is moved, not copied.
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
