/*
 * Lays out a compound file front to back in one pass: header, stream sectors, one directory
 * sector, FAT sectors, then DIFAT sectors. The output is not revisited, so the stream's size must
 * be known beforehand, and the table sizes and sector positions are worked out from it before the
 * first byte goes out. The stream's bytes pass straight from the producer to the sink, while one
 * 512-byte buffer is refilled for the other parts. Bad arguments and oversized workbooks throw
 * before any output; a producer that misstates its size is noticed only once output has begun.
 */
#include "XlsWriterContainer.h"
#include "ByteIo.h"

#include "WorkbookError.h"
#include "WorkbookWriterText.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace workbook::xls {

namespace {

constexpr std::uint32_t SectorSize = 512;
constexpr std::uint32_t EntriesPerSector = SectorSize / 4;
constexpr std::uint32_t HeaderDifatEntries = 109;
constexpr std::uint32_t FreeSect = 0xFFFFFFFF;
constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t FatSect = 0xFFFFFFFD;
constexpr std::uint32_t DifSect = 0xFFFFFFFC;
constexpr std::uint32_t NoStream = 0xFFFFFFFF;
// Sector numbers are 32-bit; past this the file cannot be described.
constexpr std::uint64_t MaxSectors = 0xFFFFFFFAull;

// Fills one 128-byte entry at `e`. The name may have at most 31 units, so that its terminator,
// supplied by the zeroing, still fits the 64-byte name field. The stored length is in bytes and
// includes the terminator: "Root Entry" gives 22.
void directoryEntry(std::uint8_t* e, std::u16string_view name, std::uint8_t type, std::uint32_t child,
                    std::uint32_t start, std::uint32_t size)
{
    std::memset(e, 0, 128);
    for (std::size_t i = 0; i < name.size(); ++i)
        putLe16(e + 2 * i, name[i]);
    putLe16(e + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
    e[66] = type;
    e[67] = 1;                 // black: a one-node tree is trivially balanced
    putLe32(e + 68, NoStream); // left sibling
    putLe32(e + 72, NoStream); // right sibling
    putLe32(e + 76, child);
    putLe32(e + 116, start);
    putLe32(e + 120, size);
}

} // namespace

void writeSingleStreamFile(const std::string& streamName, std::uint64_t streamSize,
                           const std::function<void(const ByteSink&)>& produce, const ByteSink& out)
{
    std::u16string name;
    if (!utf8ToUtf16(streamName, name) || name.empty() || name.size() > 31)
        throw std::invalid_argument("writeSingleStreamFile: bad stream name");
    if (streamSize < MiniStreamCutoff)
        throw std::invalid_argument("writeSingleStreamFile: stream belongs in the mini stream");
    if (streamSize > 0xFFFFFFFFull)
        throw WorkbookError(WorkbookError::Kind::Unsupported,
                            "The workbook is larger than 4 GB, which an .xls file cannot hold.");

    // Rounds up: 4097 bytes take 9 sectors.
    const std::uint64_t streamSectors = (streamSize + SectorSize - 1) / SectorSize;
    // FAT and DIFAT sectors describe themselves too: grow them until they cover everything.
    std::uint64_t fatSectors = 0, difatSectors = 0;
    // The counts only grow from pass to pass, so the loop settles. With 127 stream sectors the
    // first total is 128 and asks for one FAT sector; counting that one makes 129 and asks for
    // two; the third pass gets two again and stops.
    for (;;) {
        std::uint64_t total = streamSectors + 1 + fatSectors + difatSectors;
        std::uint64_t needFat = (total + EntriesPerSector - 1) / EntriesPerSector;
        // One entry of each DIFAT sector is the link to the next, leaving 127 for FAT sectors. So
        // 110 FAT sectors need one DIFAT sector, 236 still need one, and 237 need two.
        std::uint64_t needDifat = needFat > HeaderDifatEntries
            ? (needFat - HeaderDifatEntries + EntriesPerSector - 2) / (EntriesPerSector - 1)
            : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    const std::uint64_t totalSectors = streamSectors + 1 + fatSectors + difatSectors;
    if (totalSectors > MaxSectors)
        throw WorkbookError(WorkbookError::Kind::Unsupported, "The workbook is too large for an .xls file.");

    // The stream takes sectors from 0 up, so its sector count is also the number of the sector
    // after it. The narrowing casts keep their values because the total was checked against
    // MaxSectors just before.
    const auto directorySector = static_cast<std::uint32_t>(streamSectors);
    const auto firstFat = directorySector + 1;
    const auto firstDifat = static_cast<std::uint32_t>(firstFat + fatSectors);

    std::vector<std::uint8_t> sector(SectorSize);
    std::uint8_t* s = sector.data();

    // Header.
    std::memset(s, 0, SectorSize);
    static const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(s, signature, 8);
    putLe16(s + 24, 0x003E); // minor version
    putLe16(s + 26, 0x0003); // major version 3
    putLe16(s + 28, 0xFFFE); // little-endian
    putLe16(s + 30, 9);      // 512-byte sectors
    putLe16(s + 32, 6);      // 64-byte mini sectors
    putLe32(s + 44, static_cast<std::uint32_t>(fatSectors));
    putLe32(s + 48, directorySector);
    putLe32(s + 56, static_cast<std::uint32_t>(MiniStreamCutoff));
    putLe32(s + 60, EndOfChain); // no mini FAT
    putLe32(s + 68, difatSectors ? firstDifat : EndOfChain);
    putLe32(s + 72, static_cast<std::uint32_t>(difatSectors));
    for (std::uint32_t i = 0; i < HeaderDifatEntries; ++i)
        putLe32(s + 76 + 4 * i, i < fatSectors ? firstFat + i : FreeSect);
    out(s, SectorSize);

    // The stream, in sectors 0 .. streamSectors-1, zero-padded to a whole sector.
    std::uint64_t produced = 0;
    // The count is checked before forwarding, so a chunk that would exceed the announced size does
    // not reach `out`.
    produce([&](const void* data, std::size_t size) {
        produced += size;
        if (produced > streamSize)
            throw std::logic_error("writeSingleStreamFile: more bytes than announced");
        out(data, size);
    });
    if (produced != streamSize)
        throw std::logic_error("writeSingleStreamFile: fewer bytes than announced");
    // Less than one sector, so the buffer is large enough: 4097 bytes leave 511 to fill.
    std::size_t tail = static_cast<std::size_t>(streamSectors * SectorSize - streamSize);
    if (tail) {
        // The buffer still holds the header here, so it has to be cleared before it serves as
        // padding.
        std::memset(s, 0, tail);
        out(s, tail);
    }

    // Directory: the root and the stream; the other two slots of the sector are unused.
    std::memset(s, 0, SectorSize);
    // The root's child is entry 1, the stream. The root itself has no start sector and no size
    // because there is no mini stream.
    directoryEntry(s, u"Root Entry", 5, 1, EndOfChain, 0);
    directoryEntry(s + 128, name, 2, NoStream, 0, static_cast<std::uint32_t>(streamSize));
    // Type 0 from the zeroing marks these slots unused, but a zero link would name entry 0, the
    // root, so the links are set explicitly.
    for (int i = 2; i < 4; ++i) {
        putLe32(s + 128 * i + 68, NoStream);
        putLe32(s + 128 * i + 72, NoStream);
        putLe32(s + 128 * i + 76, NoStream);
    }
    out(s, SectorSize);

    // FAT: one chain for the stream, one sector of directory, then the tables themselves.
    auto fatEntry = [&](std::uint64_t sectorNumber) -> std::uint32_t {
        // The tests go in sector order, so each one needs only its upper bound. With 8 stream
        // sectors, entries 0 to 6 hold 1 to 7, entries 7 and 8 end their chains, entry 9 marks the
        // FAT sector, and entries 10 to 127 are free.
        if (sectorNumber + 1 < streamSectors)
            return static_cast<std::uint32_t>(sectorNumber + 1);
        if (sectorNumber + 1 == streamSectors || sectorNumber == directorySector)
            return EndOfChain;
        if (sectorNumber < firstDifat)
            return FatSect;
        if (sectorNumber < totalSectors)
            return DifSect;
        return FreeSect;
    };
    for (std::uint64_t f = 0; f < fatSectors; ++f) {
        for (std::uint32_t i = 0; i < EntriesPerSector; ++i)
            putLe32(s + 4 * i, fatEntry(f * EntriesPerSector + i));
        out(s, SectorSize);
    }

    // DIFAT sectors: the FAT sectors past the header's 109, 127 to a sector, then the next.
    std::uint64_t fatListed = HeaderDifatEntries;
    // `fatListed` runs on across the sectors, so each one continues where the previous one
    // stopped; slots left over in the last one are marked free.
    for (std::uint64_t d = 0; d < difatSectors; ++d) {
        for (std::uint32_t i = 0; i < EntriesPerSector - 1; ++i, ++fatListed)
            putLe32(s + 4 * i, fatListed < fatSectors ? static_cast<std::uint32_t>(firstFat + fatListed) : FreeSect);
        putLe32(s + 4 * (EntriesPerSector - 1),
                d + 1 < difatSectors ? static_cast<std::uint32_t>(firstDifat + d + 1) : EndOfChain);
        out(s, SectorSize);
    }
}

} // namespace workbook::xls
