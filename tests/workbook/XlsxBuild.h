/*
 * Builds .xlsx packages in memory, from XML fragments up to the bytes of a zip archive. sheetXml
 * and sharedStringsXml wrap fragments into whole parts, workbookParts adds the parts that tie them
 * together, zipOf packs the list, and bytesOf turns the string into a byte vector. The XML helpers
 * insert names and text without escaping, so callers pass markup that is ready to use. Sizes and
 * offsets are written as 32-bit fields, and counts and name lengths as 16-bit ones.
 */
#pragma once

// Small .xlsx packages made by hand for the cases real writers rarely produce: namespace
// prefixes, inline and rich strings, data descriptors, stored entries, broken sizes.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xlsxtest {

// zipOf looks at the data in a fixed order: a non-empty `deflated` wins, then `stored` copies
// `content` as it is, and otherwise `content` is compressed. `size` and `crc` are read only in the
// first case.
struct ZipPart {
    std::string name;
    std::string content;
    bool stored = false;
    bool descriptor = false; // sizes and CRC after the data (flag bit 3), zeros in the local header
    // Deflate data made beforehand (content then stays empty), with the size and CRC of what it
    // unpacks to: for parts too large to hold unpacked.
    std::string deflated = {};
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
};

// A part of `size` bytes: `head`, blanks, `tail`, deflated piece by piece.
inline ZipPart largePart(const std::string& name, const std::string& head, std::uint64_t size, const std::string& tail)
{
    ZipPart part{name, {}};
    z_stream z{};
    // Negative window bits select raw deflate data without the zlib header and trailer, which is
    // the form a zip entry holds.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    uLong crc = crc32(0, nullptr, 0);
    const std::string blanks(1 << 20, ' ');
    auto add = [&](const std::string& piece, int flush) {
        // The CRC runs over the unpacked bytes, piece by piece, so the whole part never has to be
        // in memory.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        char out[1 << 16];
        // A full output buffer can mean that more output is waiting, so deflate is called again
        // until it leaves room in the buffer.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            part.deflated.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    };
    add(head, Z_NO_FLUSH);
    // `size` must be at least the length of head and tail together, since the unsigned subtraction
    // would wrap to a huge count. With a size of 2,500,000 and 100 bytes each of head and tail,
    // 2,499,800 blanks go out as two pieces of 1,048,576 and one of 402,648.
    for (std::uint64_t left = size - head.size() - tail.size(); left > 0;) {
        const std::uint64_t n = left < blanks.size() ? left : blanks.size();
        add(blanks.substr(0, n), Z_NO_FLUSH);
        left -= n;
    }
    // This call is needed even for an empty tail: Z_FINISH writes the final block that ends the
    // deflate stream.
    add(tail, Z_FINISH);
    deflateEnd(&z);
    part.size = static_cast<std::uint32_t>(size);
    part.crc = static_cast<std::uint32_t>(crc);
    return part;
}

// Writes the low byte first, as zip fields require, whatever the byte order of the machine: 0x0800
// becomes 00 08. Bits above the low 16 are dropped.
inline void put16(std::string& s, std::uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v)
{
    // Low half first, so the signature 0x04034b50 comes out as 50 4B 03 04, which starts with the
    // letters "PK".
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

inline std::string deflateRaw(const std::string& in)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the result can have, so a single Z_FINISH call has room
    // for everything and no loop is needed.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the bound down to the bytes really produced; leftover zeros would
    // otherwise count as packed data.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zip file of the parts, in order. `comment` goes after the end record.
inline std::string zipOf(const std::vector<ZipPart>& parts, const std::string& comment = std::string())
{
    // Both halves grow in the same pass: `out` takes the entries themselves and `dir` the central
    // directory, which has to follow the last entry.
    std::string out, dir;
    for (const ZipPart& p : parts) {
        const bool made = !p.deflated.empty();
        // One branch yields a temporary, so the whole expression does, and the const reference
        // keeps it alive until the end of this iteration.
        const std::string& data = made ? p.deflated : p.stored ? p.content : deflateRaw(p.content);
        // This is the unpacked size; the packed one is data.size(). The two are equal for a stored
        // part.
        const std::uint32_t size = made ? p.size : static_cast<std::uint32_t>(p.content.size());
        const auto crc = made ? p.crc
                              : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p.content.data()),
                                                                 static_cast<uInt>(p.content.size())));
        // Taken before the entry is appended, so it is the position of the local header, which the
        // directory entry records below.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        // 0x0800 marks the names as UTF-8; 0x0008 announces a data descriptor after the data.
        const std::uint16_t flags = p.descriptor ? 0x0808 : 0x0800;
        const std::uint16_t method = p.stored && !made ? 0 : 8;
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, flags);
        put16(local, method);
        put16(local, 0x6000); // 12:00
        // A DOS date packs the years since 1980, the month and the day: 45 * 512 + 1 * 32 + 1 =
        // 0x5A21.
        put16(local, 0x5A21); // 2025-01-01
        put32(local, p.descriptor ? 0 : crc);
        put32(local, p.descriptor ? 0 : static_cast<std::uint32_t>(data.size()));
        put32(local, p.descriptor ? 0 : size);
        put16(local, static_cast<std::uint32_t>(p.name.size()));
        put16(local, 0);
        out += local + p.name + data;
        if (p.descriptor) {
            // The descriptor holds the values left as zero in the local header: the CRC, then the
            // packed and the unpacked size.
            put32(out, 0x08074b50);
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(data.size()));
            put32(out, size);
        }
        // The directory entry carries the real CRC and sizes even for a part with a descriptor, so
        // a reader that goes by the directory needs nothing from after the data.
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, flags);
        put16(dir, method);
        put16(dir, 0x6000);
        put16(dir, 0x5A21);
        put32(dir, crc);
        put32(dir, static_cast<std::uint32_t>(data.size()));
        put32(dir, size);
        put16(dir, static_cast<std::uint32_t>(p.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir += p.name;
    }
    // Must be read before the directory is appended, because the end record points to the
    // directory's first byte.
    const auto dirOffset = static_cast<std::uint32_t>(out.size());
    out += dir;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(parts.size()));
    put16(out, static_cast<std::uint32_t>(parts.size()));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, dirOffset);
    // The length has to match the comment that follows, so a comment may have at most 65,535
    // bytes.
    put16(out, static_cast<std::uint32_t>(comment.size()));
    return out + comment;
}

const char* const MainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const RelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

struct SheetSpec {
    std::string name;
    std::string xml; // the whole worksheet part
};

// The parts of a workbook: relationships, the workbook part (with `workbookExtra` inside it
// after <sheets>), its relationships, the sheets, and, when given, shared strings and styles.
inline std::vector<ZipPart> workbookParts(const std::vector<SheetSpec>& sheets, const std::string& sharedStrings = {},
                                          const std::string& styles = {}, const std::string& workbookExtra = {},
                                          bool date1904 = false)
{
    std::vector<ZipPart> parts;
    std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
                        "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    parts.push_back({"[Content_Types].xml", types});
    parts.push_back({"_rels/.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                     "Target=\"xl/workbook.xml\"/></Relationships>"});
    // workbookPr is written before <sheets> because the workbook schema fixes the order of these
    // elements.
    std::string workbook = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + MainNs
        + "\" xmlns:r=\"" + RelNs + "\">" + (date1904 ? "<workbookPr date1904=\"1\"/>" : "") + "<sheets>";
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // The id links the sheet element to its relationship, whose target must match the part
        // name added further down. The first sheet gets rId1, sheetId 1 and worksheets/sheet1.xml.
        const std::string id = "rId" + std::to_string(i + 1);
        workbook
            += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id
            + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
              "Target=\"worksheets/sheet"
            + std::to_string(i + 1) + ".xml\"/>";
    }
    workbook += "</sheets>" + workbookExtra + "</workbook>";
    // The ids rIdS and rIdT cannot clash with the numbered ids of the sheets. An empty string
    // leaves out both the relationship and the part, so the package never names a part it lacks.
    if (!sharedStrings.empty())
        rels += "<Relationship Id=\"rIdS\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                "Target=\"sharedStrings.xml\"/>";
    if (!styles.empty())
        rels += "<Relationship Id=\"rIdT\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/>";
    rels += "</Relationships>";
    parts.push_back({"xl/workbook.xml", workbook});
    parts.push_back({"xl/_rels/workbook.xml.rels", rels});
    for (std::size_t i = 0; i < sheets.size(); ++i)
        parts.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheets[i].xml});
    if (!sharedStrings.empty())
        parts.push_back({"xl/sharedStrings.xml", sharedStrings});
    if (!styles.empty())
        parts.push_back({"xl/styles.xml", styles});
    return parts;
}

// A worksheet part around the given <sheetData> content.
inline std::string sheetXml(const std::string& rows)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") + MainNs
        + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// A shared-string part of plain strings.
inline std::string sharedStringsXml(const std::vector<std::string>& strings)
{
    // Repeated strings are kept, so a cell's index i refers to strings[i].
    std::string s = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + MainNs + "\" count=\""
        + std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
    for (const std::string& t : strings)
        s += "<si><t>" + t + "</t></si>";
    return s + "</sst>";
}

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Strict Open XML and the usual (transitional) form name the same things under other namespaces:
// the pairs ECMA-376 Part 1 lists for the spreadsheet, relationships, drawing and properties.
inline const std::vector<std::pair<std::string, std::string>>& strictNamespaces()
{
    // The drawing entry stops before the last path segment, so the "/main" that follows it in a
    // document stays in place. The relationship types work the same way, with endings such as
    // "/worksheet".
    static const std::vector<std::pair<std::string, std::string>> pairs = {
        {"http://purl.oclc.org/ooxml/spreadsheetml/main", "http://schemas.openxmlformats.org/spreadsheetml/2006/main"},
        {"http://purl.oclc.org/ooxml/officeDocument/relationships",
         "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
        {"http://purl.oclc.org/ooxml/drawingml", "http://schemas.openxmlformats.org/drawingml/2006"},
        {"http://purl.oclc.org/ooxml/officeDocument/extendedProperties",
         "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"},
        {"http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes",
         "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"},
    };
    return pairs;
}

// Every occurrence of one form's namespaces in `text` put in the other's (`toStrict` says which way).
inline std::string mapNamespaces(std::string text, bool toStrict)
{
    for (const auto& [strict, transitional] : strictNamespaces()) {
        const std::string& from = toStrict ? transitional : strict;
        const std::string& to = toStrict ? strict : transitional;
        // The search goes on after the inserted text, so a replacement is not scanned again. A
        // namespace outside the list, such as that of the package relationships, passes unchanged.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

} // namespace xlsxtest
