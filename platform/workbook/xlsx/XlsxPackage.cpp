#include "xlsx/XlsxPackage.h"

#include "workbook/CellText.h"
#include "core/EngineError.h"
#include "xlsx/XmlParts.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace workbook::xlsx {

namespace {

using Kind = WorkbookError::Kind;

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// The last segment of a relationship type ("…/relationships/worksheet" -> "worksheet").
std::string typeName(const std::string& type)
{
    const std::size_t slash = type.rfind('/');
    return slash == std::string::npos ? type : type.substr(slash + 1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A relationship's target as a part name: relative to the source part's folder unless it
// starts with '/', percent escapes decoded, "." and ".." resolved.
std::string resolveTarget(const std::string& sourcePart, const std::string& target)
{
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(target[i + 1]) * 16 + hexValue(target[i + 2]));
            i += 2;
        } else {
            decoded += target[i] == '\\' ? '/' : target[i];
        }
    }
    std::string path;
    if (!decoded.empty() && decoded[0] == '/') {
        path = decoded;
    } else {
        const std::size_t slash = sourcePart.rfind('/');
        path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + decoded;
    }
    std::vector<std::string> segments;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos)
            next = path.size();
        const std::string segment = path.substr(at, next - at);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = next + 1;
    }
    std::string out;
    for (const std::string& s : segments)
        out += (out.empty() ? "" : "/") + s;
    return out;
}

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string relationshipsPartOf(const std::string& part)
{
    const std::size_t slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

struct Relationship {
    std::string id;
    std::string type;   // the full type URI
    std::string target; // resolved part name ("" for external targets)
};

class RelationshipsHandler : public xml::Handler {
public:
    explicit RelationshipsHandler(std::string sourcePart)
        : m_source(std::move(sourcePart))
    {
    }
    void start(xml::Parser&, std::string_view name, const xml::Attributes& a) override
    {
        if (name != "Relationship")
            return;
        Relationship r;
        const char* id = a.get("Id");
        const char* type = a.get("Type");
        const char* target = a.get("Target");
        const char* mode = a.get("TargetMode");
        if (!id || !type || !target)
            return;
        r.id = id;
        r.type = type;
        if (!(mode && std::strcmp(mode, "External") == 0))
            r.target = resolveTarget(m_source, target);
        list.push_back(std::move(r));
    }
    void end(xml::Parser&, std::string_view) override { }

    std::vector<Relationship> list;

private:
    std::string m_source;
};

struct SheetEntry {
    std::string name;
    std::string relationship;
    bool hidden = false;
};

class WorkbookHandler : public xml::Handler {
public:
    void start(xml::Parser&, std::string_view name, const xml::Attributes& a) override
    {
        const int depth = m_depth++;
        if (depth == 0) {
            // Strict Open XML differs from the usual (transitional) form in its namespaces only,
            // which this reader does not look at: elements by their local names, relationships
            // by the last segment of their types.
            root = std::string(name);
            return;
        }
        // Extensions may hold elements of the same names (x14:workbookPr): only the workbook's own count.
        if (depth == 1)
            m_inSheets = name == "sheets";
        if (depth == 1 && name == "workbookPr") {
            const char* v = a.get("date1904");
            date1904 = v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
        } else if (depth == 2 && m_inSheets && name == "sheet") {
            SheetEntry s;
            const char* n = a.get("name");
            const char* state = a.get("state");
            const char* id = a.getPrefixed("id");
            s.name = n ? n : "";
            s.hidden = state && std::strcmp(state, "visible") != 0;
            s.relationship = id ? id : "";
            sheets.push_back(std::move(s));
        }
    }
    void end(xml::Parser&, std::string_view) override { --m_depth; }

    std::string root;
    bool date1904 = false;
    std::vector<SheetEntry> sheets;

private:
    int m_depth = 0;
    bool m_inSheets = false;
};

std::vector<Relationship> readRelationships(const zip::Archive& archive, InflateBudget& budget,
                                            const std::string& sourcePart, bool& found)
{
    const zip::Entry* entry = archive.find(relationshipsPartOf(sourcePart));
    found = entry != nullptr;
    if (!entry)
        return {};
    budget.take(archive, *entry);
    RelationshipsHandler handler(sourcePart);
    xml::parsePart(archive, *entry, handler);
    return handler.list;
}

const char* const UnsupportedAdvice
    = "save it in Excel as an Excel workbook (.xlsx) or an Excel 97-2003 workbook (.xls) and try again";

} // namespace

InflateBudget::InflateBudget(std::size_t fileSize)
{
    constexpr std::uint64_t Floor = 64ull << 20;
    constexpr std::uint64_t Ratio = 100;
    m_allowed = std::max<std::uint64_t>(Floor, static_cast<std::uint64_t>(fileSize) * Ratio);
    m_left = m_allowed;
}

void InflateBudget::take(const zip::Archive& archive, const zip::Entry& entry)
{
    if (entry.size > m_left)
        fail(Kind::Damaged, archive.displayName(),
             "its parts, up to \"" + entry.name + "\", claim to unpack to more than " + std::to_string(m_allowed)
                 + " bytes, out of proportion to the file's " + std::to_string(archive.size())
                 + " bytes; they were not unpacked, so as not to fill the memory. Such a file is broken or made to "
                   "do harm");
    m_left -= entry.size;
}

Package::Package(const std::uint8_t* data, std::size_t size, const std::string& displayName)
    : m_archive(data, size, displayName)
    , m_budget(size)
{
    // The workbook part is the package's office document.
    bool haveRoot = false;
    std::string workbookPart;
    for (const Relationship& r : readRelationships(m_archive, m_budget, "", haveRoot)) {
        if (typeName(r.type) == "officeDocument" && !r.target.empty()) {
            workbookPart = r.target;
            break;
        }
    }
    if (workbookPart.empty() && m_archive.find("xl/workbook.xml"))
        workbookPart = "xl/workbook.xml";
    if (workbookPart.empty()) {
        const zip::Entry* mime = m_archive.find("mimetype");
        if (mime && mime->size < 256 && m_archive.readAll(*mime).find("opendocument.spreadsheet") != std::string::npos)
            fail(Kind::NotWorkbook, displayName,
                 "it is an OpenDocument spreadsheet (.ods); save it as an Excel workbook (.xlsx) and try again");
        fail(Kind::NotWorkbook, displayName, "it is a zip package that holds no Excel workbook");
    }
    const zip::Entry* workbookEntry = m_archive.find(workbookPart);
    if (!workbookEntry)
        fail(Kind::Damaged, displayName, "its workbook part \"" + workbookPart + "\" is missing");
    if (lowerAscii(workbookPart).size() > 4 && lowerAscii(workbookPart).substr(workbookPart.size() - 4) == ".bin")
        fail(Kind::Unsupported, displayName,
             std::string("it is an Excel binary workbook (.xlsb), which this program cannot read; ")
                 + UnsupportedAdvice);

    m_workbook = workbookEntry;
    m_budget.take(m_archive, *workbookEntry);
    WorkbookHandler book;
    xml::parsePart(m_archive, *workbookEntry, book);
    if (book.root != "workbook")
        fail(Kind::NotWorkbook, displayName,
             "it is an Office document but no spreadsheet (its main part is \"" + workbookPart + "\")");
    m_date1904 = book.date1904;

    bool haveWorkbookRels = false;
    const std::vector<Relationship> rels = readRelationships(m_archive, m_budget, workbookPart, haveWorkbookRels);
    std::map<std::string, const Relationship*> byId;
    for (const Relationship& r : rels) {
        byId.emplace(r.id, &r);
        const std::string type = typeName(r.type);
        if (type == "sharedStrings" && !m_sharedStrings && !r.target.empty())
            m_sharedStrings = m_archive.find(r.target);
        else if (type == "styles" && !m_styles && !r.target.empty())
            m_styles = m_archive.find(r.target);
        else if (type == "calcChain" && !m_calcChain && !r.target.empty())
            m_calcChain = m_archive.find(r.target);
    }

    for (const SheetEntry& s : book.sheets) {
        // A sheet without content is left out and named, so one macro or dialog sheet listed
        // without its part does not cost the reader every other sheet.
        auto it = byId.find(s.relationship);
        if (it == byId.end()) {
            m_skipped.push_back({s.name, "the package holds no content for it"});
            continue;
        }
        const std::string type = typeName(it->second->type);
        if (type != "worksheet")
            continue; // chart sheets, dialog sheets and macro sheets hold no cells
        const zip::Entry* entry = it->second->target.empty() ? nullptr : m_archive.find(it->second->target);
        if (!entry) {
            m_skipped.push_back({s.name, "its content, \"" + it->second->target + "\", is missing from the package"});
            continue;
        }
        for (const SheetPart& other : m_sheets)
            if (other.entry == entry)
                fail(Kind::Damaged, displayName,
                     "the sheets " + quoted(other.name) + " and " + quoted(s.name) + " share one part");
        m_sheets.push_back(SheetPart{s.name, s.hidden, entry});
    }
}

int Package::sheetIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < m_sheets.size(); ++i)
        if (m_sheets[i].name == name)
            return static_cast<int>(i);
    const std::string wanted = lowerAscii(name);
    for (std::size_t i = 0; i < m_sheets.size(); ++i)
        if (lowerAscii(m_sheets[i].name) == wanted)
            return static_cast<int>(i);
    return -1;
}

namespace {

class StylesHandler : public xml::Handler {
public:
    void start(xml::Parser&, std::string_view name, const xml::Attributes& a) override
    {
        const int depth = m_depth++;
        if (depth == 1) {
            m_inFormats = name == "numFmts";
            m_inCellXfs = name == "cellXfs";
        } else if (depth == 2 && name == "numFmt" && m_inFormats) {
            const char* id = a.get("numFmtId");
            const char* code = a.get("formatCode");
            if (id && code)
                formats[std::strtoul(id, nullptr, 10)] = code;
        } else if (depth == 2 && name == "xf" && m_inCellXfs) {
            const char* id = a.get("numFmtId");
            cellFormats.push_back(id ? std::strtoul(id, nullptr, 10) : 0);
        }
    }
    void end(xml::Parser&, std::string_view) override
    {
        if (--m_depth == 1)
            m_inFormats = m_inCellXfs = false;
    }

    std::map<unsigned long, std::string> formats;
    std::vector<unsigned long> cellFormats;

private:
    int m_depth = 0;
    bool m_inFormats = false;
    bool m_inCellXfs = false;
};

// Text of <si> (shared strings) or <is> (inline strings): the <t> elements directly inside or
// inside rich-text runs; phonetic runs (<rPh>) are a reading aid, not part of the text.
class StringsHandler : public xml::Handler {
public:
    explicit StringsHandler(const std::function<void(std::string&& text)>& each)
        : m_each(each)
    {
    }
    void start(xml::Parser& p, std::string_view name, const xml::Attributes&) override
    {
        if (name == "si") {
            m_inItem = true;
            m_text.clear();
        } else if (name == "rPh") {
            ++m_phonetic;
        } else if (name == "t" && m_inItem && m_phonetic == 0) {
            p.wantText(true);
        }
    }
    void end(xml::Parser& p, std::string_view name) override
    {
        if (name == "t") {
            p.wantText(false);
        } else if (name == "rPh") {
            --m_phonetic;
        } else if (name == "si" && m_inItem) {
            m_inItem = false;
            unescapeXstring(m_text);
            m_each(std::move(m_text));
            m_text = std::string();
        }
    }
    void text(xml::Parser&, const char* data, std::size_t size) override { m_text.append(data, size); }

private:
    const std::function<void(std::string&& text)>& m_each;
    bool m_inItem = false;
    int m_phonetic = 0;
    std::string m_text;
};

} // namespace

std::vector<bool> Package::readDateStyles()
{
    std::vector<bool> out;
    if (!m_styles)
        return out;
    m_budget.take(m_archive, *m_styles);
    StylesHandler h;
    xml::parsePart(m_archive, *m_styles, h);
    out.reserve(h.cellFormats.size());
    for (unsigned long id : h.cellFormats) {
        auto custom = h.formats.find(id);
        if (custom != h.formats.end())
            out.push_back(isDateFormat(custom->second));
        else
            out.push_back(id <= 0xFFFF && isBuiltInDateFormat(static_cast<std::uint16_t>(id)));
    }
    return out;
}

void Package::readSharedStrings(const std::function<void(std::string&& text)>& each)
{
    if (!m_sharedStrings)
        return;
    m_budget.take(m_archive, *m_sharedStrings);
    StringsHandler h(each);
    xml::parsePart(m_archive, *m_sharedStrings, h);
}

std::vector<std::string> Package::readSharedStrings()
{
    std::vector<std::string> out;
    readSharedStrings([&out](std::string&& text) { out.push_back(std::move(text)); });
    return out;
}

bool parseCellReference(std::string_view text, std::uint32_t& row, std::uint32_t& col)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '$')
        ++i;
    std::uint32_t c = 0;
    int letters = 0;
    for (; i < n && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z')); ++i) {
        if (++letters > 3)
            return false;
        c = c * 26 + static_cast<std::uint32_t>((text[i] | 0x20) - 'a' + 1);
    }
    if (i < n && text[i] == '$')
        ++i;
    std::uint64_t r = 0;
    int digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (++digits > 7)
            return false;
        r = r * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (letters == 0 || digits == 0 || i != n || r == 0 || r > 1048576 || c > 16384)
        return false;
    row = static_cast<std::uint32_t>(r - 1);
    col = c - 1;
    return true;
}

void unescapeXstring(std::string& text)
{
    std::size_t at = text.find("_x");
    if (at == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = text.find("_x", at)) {
        unsigned code = 0;
        bool ok = at + 7 <= text.size() && text[at + 6] == '_';
        for (std::size_t k = 2; ok && k < 6; ++k) {
            const int v = hexValue(text[at + k]);
            ok = v >= 0;
            code = code * 16 + static_cast<unsigned>(v < 0 ? 0 : v);
        }
        if (!ok) {
            at += 2;
            continue;
        }
        out.append(text, from, at - from);
        // The code is one UTF-16 unit; a lone surrogate cannot be written in UTF-8.
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        at += 7;
        from = at;
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

} // namespace workbook::xlsx
