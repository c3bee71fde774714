#pragma once

// Internal to the engine: the XML parts of an .xlsx read as a stream of events (expat), never
// as a document tree. Element and attribute names come without their namespace prefix
// ("x:c" is "c"); character data is delivered only while a handler asks for it.

#include "zip/ZipArchive.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace workbook::xml {

// The attributes of a start tag, as expat hands them over (name, value, ..., nullptr).
class Attributes {
public:
    explicit Attributes(const char** list)
        : m_list(list)
    {
    }
    // The value of the attribute with this local name (namespace declarations skipped), or nullptr.
    const char* get(std::string_view localName) const;
    // The value of the first attribute with this local name and some prefix ("r:id"), or nullptr.
    const char* getPrefixed(std::string_view localName) const;
    const char** raw() const { return m_list; }

private:
    const char** m_list;
};

class Parser;

class Handler {
public:
    virtual ~Handler() = default;
    virtual void start(Parser& parser, std::string_view name, const Attributes& attributes) = 0;
    virtual void end(Parser& parser, std::string_view name) = 0;
    // Only between Parser::wantText(true) and wantText(false).
    virtual void text(Parser& parser, const char* data, std::size_t size)
    {
        (void)parser;
        (void)data;
        (void)size;
    }
};

// One part parsed from start to end. Refuses document type declarations (and with them
// entity definitions): no part of a workbook has one.
class Parser {
public:
    Parser(Handler& handler, const std::string& displayName, const std::string& partName);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Feeds the next piece of the part; `last` on the final one. Throws WorkbookError{Damaged}
    // naming the file and the part when the XML is not well-formed, and rethrows whatever a
    // handler threw.
    void feed(const char* data, std::size_t size, bool last);
    void wantText(bool on);
    // Ends the parse early (the handler has what it needs); feed() then returns at once.
    void stop();
    bool stopped() const { return m_stopped; }

    const std::string& partName() const { return m_partName; }
    const std::string& displayName() const { return m_displayName; }
    // Line of the current event, for messages.
    unsigned long line() const;
    // Where the current start or end tag lies in the bytes fed so far (an empty-element tag is
    // all at its start event; its end event has length 0).
    std::uint64_t eventOffset() const;
    std::size_t eventLength() const;

private:
    friend struct Callbacks;
    void fail(std::exception_ptr error);

    void* m_parser = nullptr; // XML_Parser
    Handler& m_handler;
    std::string m_displayName;
    std::string m_partName;
    std::exception_ptr m_error;
    bool m_doctype = false;
    bool m_stopped = false;
    bool m_text = false;
};

// Parses one entry of the archive with `handler`, inflating it in pieces.
void parsePart(const zip::Archive& archive, const zip::Entry& entry, Handler& handler);

// The local part of a qualified name ("x:row" -> "row").
inline std::string_view localName(const char* name)
{
    std::string_view s(name);
    const std::size_t colon = s.rfind(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

} // namespace workbook::xml
