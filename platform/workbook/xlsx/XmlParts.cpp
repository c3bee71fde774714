/*
 * Feeds the bytes of one zip entry to expat and passes the resulting start, end and text events to
 * a Handler. parsePart drives it: the archive unpacks the entry in pieces, each piece goes to
 * Parser::feed, and an empty last piece tells expat that the part is complete. Expat calls back
 * through Callbacks, where an exception or a doctype is only recorded in the Parser and expat
 * stopped; feed reads what was recorded after XML_Parse returns and decides whether to throw,
 * return or go on.
 */
#include "xlsx/XmlParts.h"

#include "core/EngineError.h"

#include <cstring>
#include <expat.h>

namespace workbook::xml {

namespace {

// Without this test "xmlns:r" would have the local name "r" and answer a lookup for an attribute
// r. The sixth character is looked at only after five have matched, so it is at worst the
// terminator; "xmlnsx" counts as an ordinary name.
bool isNamespaceDeclaration(const char* name)
{
    return std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':');
}

} // namespace

// Prefixed names match too: given r:id="rId2" id="5", a lookup of id returns rId2, the first in
// the list.
const char* Attributes::get(std::string_view wanted) const
{
    for (const char** a = m_list; a && *a; a += 2)
        if (!isNamespaceDeclaration(a[0]) && localName(a[0]) == wanted)
            return a[1];
    return nullptr;
}

const char* Attributes::getPrefixed(std::string_view wanted) const
{
    for (const char** a = m_list; a && *a; a += 2)
        if (!isNamespaceDeclaration(a[0]) && std::strchr(a[0], ':') && localName(a[0]) == wanted)
            return a[1];
    return nullptr;
}

// Expat calls C functions; a C++ exception must not pass through its frames, so each one is
// caught here, the parse stopped, and the exception thrown again once expat has returned.
struct Callbacks {
    static Parser& of(void* user) { return *static_cast<Parser*>(user); }

    static void XMLCALL start(void* user, const XML_Char* name, const XML_Char** attributes)
    {
        Parser& p = of(user);
        try {
            p.m_handler.start(p, localName(name), Attributes(attributes));
        } catch (...) {
            p.fail(std::current_exception());
        }
    }
    static void XMLCALL end(void* user, const XML_Char* name)
    {
        Parser& p = of(user);
        try {
            p.m_handler.end(p, localName(name));
        } catch (...) {
            p.fail(std::current_exception());
        }
    }
    static void XMLCALL text(void* user, const XML_Char* data, int size)
    {
        Parser& p = of(user);
        try {
            p.m_handler.text(p, data, static_cast<std::size_t>(size));
        } catch (...) {
            p.fail(std::current_exception());
        }
    }
    // Sets a flag and stops expat before the declaration's entities are read; feed turns the flag
    // into the error.
    static void XMLCALL doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        Parser& p = of(user);
        p.m_doctype = true;
        XML_StopParser(static_cast<XML_Parser>(p.m_parser), XML_FALSE);
    }
};

Parser::Parser(Handler& handler, const std::string& displayName, const std::string& partName)
    : m_handler(handler)
    , m_displayName(displayName)
    , m_partName(partName)
{
    XML_Parser p = XML_ParserCreate(nullptr);
    if (!p)
        throw WorkbookError(WorkbookError::Kind::Unreadable,
                            "There is not enough memory to read the file \"" + displayName + "\".");
    m_parser = p;
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Callbacks::start, &Callbacks::end);
    XML_SetStartDoctypeDeclHandler(p, &Callbacks::doctype);
}

Parser::~Parser() { XML_ParserFree(static_cast<XML_Parser>(m_parser)); }

void Parser::wantText(bool on)
{
    if (on == m_text)
        return;
    m_text = on;
    XML_SetCharacterDataHandler(static_cast<XML_Parser>(m_parser), on ? &Callbacks::text : nullptr);
}

// A stopped parse makes XML_Parse report an error; m_stopped lets feed tell this wanted end from
// malformed XML.
void Parser::stop()
{
    if (!m_stopped) {
        m_stopped = true;
        XML_StopParser(static_cast<XML_Parser>(m_parser), XML_FALSE);
    }
}

void Parser::fail(std::exception_ptr error)
{
    // The first exception is kept, as a callback that still follows the stop may throw as well.
    if (!m_error)
        m_error = std::move(error);
    XML_StopParser(static_cast<XML_Parser>(m_parser), XML_FALSE);
}

unsigned long Parser::line() const
{
    return static_cast<unsigned long>(XML_GetCurrentLineNumber(static_cast<XML_Parser>(m_parser)));
}

std::uint64_t Parser::eventOffset() const
{
    const XML_Index at = XML_GetCurrentByteIndex(static_cast<XML_Parser>(m_parser));
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

std::size_t Parser::eventLength() const
{
    const int n = XML_GetCurrentByteCount(static_cast<XML_Parser>(m_parser));
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

void Parser::feed(const char* data, std::size_t size, bool last)
{
    XML_Parser p = static_cast<XML_Parser>(m_parser);
    while (!m_stopped) {
        // XML_Parse takes an int length, so large input goes in pieces of at most 1 GiB, and only
        // the piece that uses up the input may be marked final. With size 0 the loop still makes
        // one call, which is how the end of a part is announced.
        const int piece = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
        const bool final = last && static_cast<std::size_t>(piece) == size;
        const XML_Status status = XML_Parse(p, data, piece, final ? 1 : 0);
        // The recorded causes are tested before the status, because each of them also shows up as
        // XML_STATUS_ERROR and would be reported as malformed XML.
        if (m_error)
            std::rethrow_exception(m_error);
        if (m_doctype)
            workbook::fail(WorkbookError::Kind::Damaged, m_displayName,
                       "its part \"" + m_partName
                           + "\" holds a document type declaration (DTD), which no workbook has");
        if (status == XML_STATUS_ERROR) {
            if (m_stopped)
                return;
            workbook::fail(WorkbookError::Kind::Damaged, m_displayName,
                       "its part \"" + m_partName + "\" is not well-formed XML (line " + std::to_string(line()) + ": "
                           + XML_ErrorString(XML_GetErrorCode(p)) + ")");
        }
        data += piece;
        size -= static_cast<std::size_t>(piece);
        if (size == 0)
            return;
    }
}

void parsePart(const zip::Archive& archive, const zip::Entry& entry, Handler& handler)
{
    Parser parser(handler, archive.displayName(), entry.name);
    // After a handler calls stop(), feed ignores the remaining pieces, but the entry is still
    // unpacked to its end and its size and checksum are compared.
    archive.read(entry, [&](const std::uint8_t* data, std::size_t size) {
        parser.feed(reinterpret_cast<const char*>(data), size, false);
    });
    parser.feed("", 0, true);
}

} // namespace workbook::xml
