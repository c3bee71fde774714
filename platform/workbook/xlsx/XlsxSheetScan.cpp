/*
 * Scans the XML of a worksheet part in pieces and hands each cell, with the byte positions of its
 * parts, to a callback. scanPart() picks a piece size and inflates on this thread or one ahead;
 * scanPartInPieces() feeds the pieces to SheetScanner::scan(), carrying over whatever a call
 * leaves unread. Inside the scanner, text goes to characters() and tags go through markup() to the
 * start and end handlers, which fill one shared cell record that closeCell() delivers. A stack of
 * open elements checks nesting and tells the handlers where they are. Calls must come in part
 * order, each starting at the first byte the previous one did not consume, and the last one must
 * be marked so that a truncated part is noticed.
 */
#include "xlsx/XlsxSheetScan.h"

#include "core/EngineError.h"
#include "xlsx/XlsxPackage.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace workbook::xlsx {

namespace {

using Kind = WorkbookError::Kind;

constexpr std::size_t NotFound = static_cast<std::size_t>(-1);
// The row and column limits of an xlsx sheet. MaxRows bounds the number a row states, which counts
// from 1, while MaxColumns bounds a column counted from 0, so the highest implied column is 16383.
constexpr std::uint32_t MaxRows = 1048576;
constexpr std::uint32_t MaxColumns = 16384;

// The first comparison rejects nearly all characters of a sheet at once; the four tests after it
// pick out what XML counts as white space from the other control characters.
bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

// Drops a namespace prefix: "x:row" gives "row", and a name without a colon comes back whole.
// Cutting at the last colon matches startTag(), which also remembers the last one it meets.
std::string_view localOf(std::string_view qualified)
{
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Searches from `from` but returns an index into `data`, so callers can add the length of the
// terminator directly. The first test also keeps size - from from wrapping around.
std::size_t find(const char* data, std::size_t from, std::size_t size, const char* what, std::size_t len)
{
    if (from >= size)
        return NotFound;
    const std::size_t at = std::string_view(data + from, size - from).find(std::string_view(what, len));
    return at == std::string_view::npos ? NotFound : from + at;
}

// Writes the code point in one to four bytes, the lead byte telling how many follow. For example
// 0x20AC takes the three-byte branch and becomes E2 82 AC. There is no range check here:
// decodeReference() has already turned down zero, surrogates and anything above 0x10FFFF.
void appendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One entity or character reference at p (which starts with '&'), appended to out. Returns
// its length, 0 when it is not a reference XML knows.
std::size_t decodeReference(const char* p, std::size_t size, std::string& out)
{
    // The semicolon has to be among the first 12 bytes, so a stray '&' in a long text costs a
    // short look and not a search to the end. The longest code point without leading zeros,
    // "&#x10FFFF;", takes 10.
    const void* semi = std::memchr(p, ';', std::min<std::size_t>(size, 12));
    if (!semi)
        return 0;
    // The length includes the '&' and the ';', the name neither: "&lt;" has length 4 and the name
    // "lt".
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(semi) - p) + 1;
    const std::string_view name(p + 1, len - 2);
    if (name == "lt")
        out += '<';
    else if (name == "gt")
        out += '>';
    else if (name == "amp")
        out += '&';
    else if (name == "quot")
        out += '"';
    else if (name == "apos")
        out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
        // XML takes a lower-case x alone as the mark of a hexadecimal reference. With 'X' the
        // reference counts as decimal, and the letter then fails the digit test.
        const bool hex = name[1] == 'x';
        unsigned long code = 0;
        const std::size_t first = hex ? 2 : 1;
        if (first >= name.size())
            return 0;
        for (std::size_t k = first; k < name.size(); ++k) {
            const char c = name[k];
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            // Testing the value before each multiplication stops a long run of digits from
            // overflowing: at most 0x10FFFF is multiplied by 16, which still fits in 32 bits.
            // "&#x41;" goes from 4 to 4 * 16 + 1 = 65, the letter A.
            if (v < 0 || code > 0x10FFFF)
                return 0;
            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
        }
        // NUL, values past the end of Unicode and surrogate halves are not characters XML allows.
        // Nothing has been appended yet, so a refused reference leaves `out` as it was.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return 0;
        appendUtf8(out, code);
    } else {
        return 0;
    }
    return len;
}

} // namespace

SheetScanner::SheetScanner(std::string displayName, std::string sheetName, std::string partName, CellFunction onCell)
    : m_displayName(std::move(displayName))
    , m_sheetName(std::move(sheetName))
    , m_partName(std::move(partName))
    , m_onCell(std::move(onCell))
{
}

// Reports m_offset as the place of the damage, so a caller has to set it to the offending markup
// or byte first. Callers count on this not returning: in characters(), going on with a reference
// of length 0 would keep the loop on the same byte for ever.
void SheetScanner::damaged(const std::string& what) const
{
    fail(Kind::Damaged, m_displayName,
         "the sheet " + quoted(m_sheetName) + " (" + m_partName + ", at byte " + std::to_string(m_offset) + ") "
             + what);
}

// Reads as much of `data` as is complete and returns the number of bytes consumed. `offset` is the
// position of data[0] within the part, and all positions stored in the cell are derived from it.
// Unless `last` is set, unread bytes at the end have to be passed in again with more behind them,
// at an offset advanced by the return value. State between calls lives in the members, so the
// split into calls may fall inside a row or a cell.
std::size_t SheetScanner::scan(const char* data, std::size_t size, std::uint64_t offset, bool last)
{
    std::size_t i = 0;
    if (!m_prologChecked) {
        // The encoding is judged from the first bytes, so nothing is consumed until four are there
        // or the part is known to be shorter.
        if (size < 4 && !last)
            return 0;
        m_prologChecked = true;
        const auto* u = reinterpret_cast<const unsigned char*>(data);
        // Besides the two UTF-16 byte order marks, a zero among the first two bytes gives away
        // UTF-16 without a mark: '<' is stored as 3C 00 or 00 3C. Markup is found byte by byte
        // here, which such text would defeat.
        if (size >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE) || u[0] == 0 || u[1] == 0))
            fail(Kind::Unsupported, m_displayName,
                 "the sheet " + quoted(m_sheetName)
                     + " is not saved in UTF-8, so it cannot be read or changed in place; open the file in Excel, "
                       "save it and try again");
        // The UTF-8 mark is stepped over but still counted, so positions remain true offsets into
        // the part.
        if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
            i = 3;
    }
    while (i < size) {
        if (data[i] != '<') {
            const void* lt = std::memchr(data + i, '<', size - i);
            std::size_t j = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - data) : size;
            if (!lt && !last) {
                // A reference cut by the end of the piece waits for the rest; so does a
                // carriage return, which may be the first half of a line end.
                const std::size_t amp = std::string_view(data + i, j - i).rfind('&');
                // An '&' with no ';' after it may be half a reference. With "x &am" at the end of
                // a piece, j moves back to the '&': "x " is handled now and "&am" is left for the
                // next call. In the last piece nothing is held back, and decodeReference() then
                // refuses the fragment.
                if (amp != std::string_view::npos && !std::memchr(data + i + amp, ';', j - i - amp))
                    j = i + amp;
                if (j == i)
                    break;
            }
            m_offset = offset + i;
            characters(data + i, j - i, false);
            i = j;
            continue;
        }
        // The end of the markup that starts here, or NotFound when it is not all in this piece.
        std::size_t end = NotFound;
        if (size - i >= 2) {
            const char c = data[i + 1];
            if (c == '/') {
                const void* gt = std::memchr(data + i + 2, '>', size - i - 2);
                if (gt)
                    end = static_cast<std::size_t>(static_cast<const char*>(gt) - data) + 1;
            } else if (c == '?') {
                const std::size_t at = find(data, i + 2, size, "?>", 2);
                if (at != NotFound)
                    end = at + 2;
            } else if (c == '!') {
                static const char cdata[] = "<![CDATA[";
                if (size - i >= 4 && data[i + 2] == '-' && data[i + 3] == '-') {
                    const std::size_t at = find(data, i + 4, size, "-->", 3);
                    if (at != NotFound)
                        end = at + 3;
                } else if (size - i >= 9 && std::memcmp(data + i, cdata, 9) == 0) {
                    const std::size_t at = find(data, i + 9, size, "]]>", 3);
                    if (at != NotFound)
                        end = at + 3;
                } else if (size - i >= 9 || std::memcmp(data + i, cdata, size - i) != 0) {
                    m_offset = offset + i;
                    damaged("holds a document type declaration (DTD), which no workbook has");
                }
            } else {
                // A start tag ends at the first '>' outside a quoted attribute value.
                for (std::size_t k = i + 1; k < size; ++k) {
                    const char ch = data[k];
                    if (ch == '>') {
                        end = k + 1;
                        break;
                    }
                    if (ch == '"' || ch == '\'') {
                        // Attribute values are short: a loop beats a call.
                        std::size_t close = k + 1;
                        while (close < size && data[close] != ch)
                            ++close;
                        if (close == size)
                            break;
                        k = close;
                    }
                }
            }
        }
        // Markup that is not complete is left unread from its '<', so the next call looks at it
        // again from the start. In the last piece no more can come, which makes it an error.
        if (end == NotFound) {
            if (last) {
                m_offset = offset + i;
                damaged("ends in the middle of a tag (the file may have been cut short)");
            }
            break;
        }
        // Set before the handlers run, because damaged() reads it when one of them gives up.
        m_offset = offset + i;
        markup(data + i, end - i, offset + i);
        i = end;
        if (m_cellOpened) {
            // A cell read whole was never opened; any other goes on tag by tag, open.
            m_cellOpened = false;
            // startTag() left this cell off the stack of open elements. An unchanged position
            // means finishCell() recognised nothing, and the cell is pushed now exactly as
            // startTag() would have done it. The two results cannot be confused, since a cell read
            // whole moves the position by at least its closing tags.
            const std::size_t after = finishCell(data, i, size, offset);
            if (after == i) {
                m_names += 'c';
                m_open.push_back({1, Element::Cell});
            }
            i = after;
        }
    }
    // A well-formed part has had a root element and has closed it by the end. An empty part fails
    // here too, as no root was seen.
    if (last && i == size && (!m_rootSeen || !m_open.empty())) {
        m_offset = offset + size;
        damaged("ends before its elements do (the file may have been cut short)");
    }
    return i;
}

// Takes text between tags or, with `raw`, the inside of a CDATA section, where '&' is an ordinary
// character. One stretch of text may arrive over several calls, so captured text is appended to
// the cell's value and not assigned.
void SheetScanner::characters(const char* p, std::size_t size, bool raw)
{
    if (!m_capture) {
        // Text directly inside the inline string, outside its <t>, is not part of the value.
        // Anything but blanks there means the element is more than a single plain <t>.
        if (m_inlineDepth && m_open.size() == m_inlineDepth) {
            for (std::size_t k = 0; k < size && !m_inlineOther; ++k)
                m_inlineOther = !isBlank(p[k]);
        } else if (m_open.empty()) {
            // Messages name the offending byte itself, wherever the piece was cut.
            for (std::size_t k = 0; k < size; ++k)
                if (!isBlank(p[k])) {
                    m_offset += k;
                    damaged("holds text outside its root element");
                }
        } else if (!raw) {
            // Not kept, but a broken reference still makes the part ill-formed.
            const char* amp = static_cast<const char*>(std::memchr(p, '&', size));
            std::string scratch;
            while (amp) {
                const std::size_t len = decodeReference(amp, size - static_cast<std::size_t>(amp - p), scratch);
                if (len == 0) {
                    m_offset += static_cast<std::uint64_t>(amp - p);
                    damaged("holds a character reference XML does not know");
                }
                scratch.clear();
                amp = static_cast<const char*>(
                    std::memchr(amp + len, '&', size - static_cast<std::size_t>(amp + len - p)));
            }
        }
        return;
    }
    std::string& out = m_cell.xml.value;
    for (std::size_t k = 0; k < size; ++k) {
        // Runs of plain characters go in whole.
        std::size_t run = k;
        // A run stops at a carriage return, at '&', or at a line feed that directly follows a
        // carriage return. That last test matters just at the run's first byte, because once
        // another character has come between, the line feed stands for itself.
        while (run < size && p[run] != '\r' && p[run] != '&' && !(p[run] == '\n' && m_lastWasCR && run == k))
            ++run;
        if (run > k) {
            out.append(p + k, run - k);
            m_lastWasCR = false;
            k = run;
            if (k == size)
                break;
        }
        const char c = p[k];
        // Line ends read as the XML parser reads them: CR LF and a lone CR become LF.
        if (c == '\r') {
            out += '\n';
            m_lastWasCR = true;
            continue;
        }
        // The second half of a CR LF pair, whose LF was written when the CR was met: "a", CR, LF,
        // "b" becomes "a", LF, "b". The flag is a member, so the pair is also recognised when its
        // halves arrive in separate calls.
        if (c == '\n' && m_lastWasCR) {
            m_lastWasCR = false;
            continue;
        }
        m_lastWasCR = false;
        if (c == '&' && !raw) {
            const std::size_t len = decodeReference(p + k, size - k, out);
            if (len == 0) {
                m_offset += k;
                damaged("holds a character reference XML does not know");
            }
            // One less than the reference's length, as the loop adds the last step itself.
            k += len - 1;
            continue;
        }
        // Reached by an '&' inside CDATA, which ends a run but is kept as it is.
        out += c;
    }
}

std::size_t SheetScanner::finishCell(const char* data, std::size_t at, std::size_t size, std::uint64_t offset)
{
    // The rest of a cell in the shapes nearly every cell has, read in one pass: "<v>V</v></c>"
    // or "<is><t>T</t></is></c>", blanks between the tags, the text without references or
    // carriage returns, all in this piece (the cell's name has no prefix). It ends as the
    // general path would end it, tag by tag; any other shape is left to that path (`at` is
    // returned as it came), which reads these shapes exactly alike.
    std::size_t k = at;
    // Indentation, which makes up half of some writers' sheets, eight spaces at a time.
    auto skipBlanks = [&] {
        constexpr std::uint64_t Spaces = 0x2020202020202020u;
        for (;;) {
            std::uint64_t word;
            // memcpy reads the eight bytes whatever their alignment, and as all bytes of the
            // constant are equal, byte order makes no difference.
            while (size - k >= 8 && (std::memcpy(&word, data + k, 8), word == Spaces))
                k += 8;
            if (k >= size || !isBlank(data[k]))
                break;
            ++k;
        }
    };
    auto take = [&](const char* tag, std::size_t length) {
        if (size - k < length || std::memcmp(data + k, tag, length) != 0)
            return false;
        k += length;
        return true;
    };
    // Marks the text up to the next '<' without copying it. An '&' or a carriage return makes it
    // fail, since such text needs the decoding characters() does; so does reaching the end of the
    // piece.
    auto text = [&](std::size_t& begin, std::size_t& end) {
        begin = k;
        while (k < size && data[k] != '<' && data[k] != '&' && data[k] != '\r')
            ++k;
        end = k;
        return k < size && data[k] == '<';
    };
    std::size_t begin, end;
    skipBlanks();
    if (take("<v>", 3)) {
        if (!text(begin, end) || !take("</v>", 4))
            return at;
        skipBlanks();
        if (!take("</c>", 4))
            return at;
        // The cell is written to only after its whole shape has matched, here and in the branch
        // below. Giving up earlier therefore leaves nothing behind that would disturb the
        // tag-by-tag path. With offset 1000 and "<v>42</v></c>" at index 0, the value runs from
        // 1003 to 1005.
        m_cell.xml.haveValue = true;
        m_cell.valueBegin = offset + begin;
        m_cell.valueEnd = offset + end;
    } else if (take("<is>", 4)) {
        const std::size_t inlineBegin = k;
        skipBlanks();
        if (!take("<t>", 3) || !text(begin, end) || !take("</t>", 4))
            return at;
        skipBlanks();
        const std::size_t inlineEnd = k;
        if (!take("</is>", 5))
            return at;
        skipBlanks();
        if (!take("</c>", 4))
            return at;
        m_cell.xml.haveInline = true;
        m_cell.inlineBegin = offset + inlineBegin;
        m_cell.inlineEnd = offset + inlineEnd;
        m_cell.textBegin = offset + begin;
        m_cell.textEnd = offset + end;
        m_cell.plainInline = true;
    } else {
        // Cells with a formula come this way, as do those whose <v> or <t> carries attributes.
        return at;
    }
    m_cell.xml.value.assign(data + begin, end - begin);
    m_lastWasCR = false;
    // Points at the "</c>" just read, the four bytes before k, where scan() would have set it for
    // that end tag.
    m_offset = offset + k - 4;
    closeCell();
    // The blanks up to the next tag belong to the row, which keeps none of them.
    skipBlanks();
    return k;
}

// Both ways of finishing a cell meet here, finishCell() and the end tag in endElement(). The cell
// state is reset before the callback runs. The record is reused: the next startCell() overwrites
// it.
void SheetScanner::closeCell()
{
    m_inCell = false;
    m_capture = false;
    m_inlineDepth = 0;
    m_onCell(m_cell);
}

// Handles one complete piece of markup, from '<' to its closing '>'. scan() has checked that it is
// complete, so the bytes that tell the kinds apart can be read without a length test.
void SheetScanner::markup(const char* p, std::size_t size, std::uint64_t offset)
{
    // Markup separates a carriage return before it from a line feed after it, so the two do not
    // count as one line end.
    m_lastWasCR = false;
    const char c = p[1];
    if (c == '/') {
        endTag(p, size, offset);
        return;
    }
    if (c == '?') {
        // The blank after "<?xml" keeps instructions whose names merely begin that way, such as
        // xml-stylesheet, from being read as the declaration.
        if (!m_rootSeen && size >= 6 && std::memcmp(p, "<?xml", 5) == 0 && isBlank(p[5])) {
            const std::string_view decl(p, size);
            const std::size_t at = decl.find("encoding");
            if (at != std::string_view::npos) {
                const std::size_t q = decl.find_first_of("\"'", at);
                const std::size_t qEnd = q == std::string_view::npos ? q : decl.find(decl[q], q + 1);
                // A name without a complete pair of quotes leaves this empty, and an empty name is
                // refused below like an unknown encoding. A declaration with no "encoding" at all
                // is accepted, UTF-8 being the default in XML. US-ASCII passes because it is a
                // subset of UTF-8.
                std::string enc(qEnd == std::string_view::npos ? std::string_view() : decl.substr(q + 1, qEnd - q - 1));
                for (char& ch : enc)
                    ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
                if (enc != "utf-8" && enc != "utf8" && enc != "us-ascii")
                    fail(Kind::Unsupported, m_displayName,
                         "the sheet " + quoted(m_sheetName)
                             + " is not saved in UTF-8, so it cannot be read or changed in place; open the file "
                               "in Excel, save it and try again");
            }
        }
        if (m_inlineDepth && m_open.size() == m_inlineDepth)
            m_inlineOther = true;
        return;
    }
    if (c == '!') {
        if (p[2] == '[') { // CDATA: character data taken as it is
            if (m_open.empty())
                damaged("holds text outside its root element");
            // Strips the 9 bytes of "<![CDATA[" and the 3 of "]]>": "<![CDATA[a]]>" is 13 bytes
            // long and leaves 1.
            characters(p + 9, size - 12, true);
            m_lastWasCR = false;
            if (m_inlineDepth && m_open.size() == m_inlineDepth)
                m_inlineOther = true;
        } else if (m_inlineDepth && m_open.size() == m_inlineDepth) {
            m_inlineOther = true; // a comment directly inside <is>
        }
        return;
    }
    startTag(p, size, offset);
}

// Checks the tag against the state of the scan, lets the matching handler record what it needs,
// and then pushes the element. The handlers run before the push, so m_open.size() is still the
// depth of the parent while they do.
void SheetScanner::startTag(const char* p, std::size_t size, std::uint64_t offset)
{
    const bool selfClosing = size >= 3 && p[size - 2] == '/';
    const std::size_t limit = selfClosing ? size - 2 : size - 1;
    // Zero can stand for "no colon" because the name starts at index 1.
    std::size_t n = 1, colon = 0;
    for (; n < limit && !isBlank(p[n]) && p[n] != '/'; ++n)
        if (p[n] == ':')
            colon = n;
    const std::string_view qname(p + 1, n - 1);
    if (qname.empty())
        damaged("holds an incomplete tag");
    if (m_rootClosed || (m_rootSeen && m_open.empty()))
        damaged("holds two root elements");
    m_rootSeen = true;
    const std::string_view name = colon ? std::string_view(p + colon + 1, n - colon - 1) : qname; // the local name

    const bool dimension = !m_inData && name == "dimension" && m_dimension.empty();
    // Attributes are parsed just for rows, cells and the first dimension. Other tags skip that
    // work, and their attributes are not checked either.
    const bool wantAttributes = (m_inData && !m_inCell && (name == "row" || name == "c")) || dimension;
    const TagAttributes attributes = wantAttributes ? readAttributes(p, n, limit, dimension) : TagAttributes{};

    // m_inlineDepth is the stack size with the inline string on top, so equality means this tag is
    // its direct child. A lone <t> with content has its text position noted; a second child,
    // another element or an empty <t/> rules out the plain form.
    if (m_inlineDepth && m_open.size() == m_inlineDepth) {
        ++m_inlineChildren;
        if (name == "t" && !selfClosing && m_inlineChildren == 1)
            m_cell.textBegin = offset + size;
        else
            m_inlineOther = true;
    }

    // What the reader does at this start tag (XlsxReader.cpp), with the positions it needs.
    Element element = Element::Other;
    if (!m_inData) {
        if (name == "sheetData") {
            m_inData = true;
            element = Element::SheetData;
        }
    } else if (m_inCell) {
        element = startInCell(name, qname, selfClosing, offset + size);
    } else if (name == "row") {
        element = Element::Row;
        startRow(attributes);
    } else if (name == "c") {
        element = Element::Cell;
        startCell(attributes, qname, selfClosing, offset);
    }

    if (m_cellOpened)
        return; // opened by scan() unless finishCell() reads the cell whole
    // Names of open elements are kept end to end in one string, with their lengths on the stack,
    // which avoids a string per element. Inside a cell it may read "worksheetsheetDatarowc" with
    // the lengths 9, 9, 3 and 1.
    m_names.append(qname);
    m_open.push_back({static_cast<std::uint32_t>(qname.size()), element});
    if (selfClosing)
        endElement(qname, offset + size); // as an element that ends at once
}

SheetScanner::TagAttributes SheetScanner::readAttributes(const char* p, std::size_t k, std::size_t limit,
                                                         bool dimension)
{
    TagAttributes a;
    while (k < limit) {
        while (k < limit && isBlank(p[k]))
            ++k;
        if (k >= limit)
            break;
        const std::size_t nameStart = k;
        std::size_t attrColon = 0;
        for (; k < limit && p[k] != '=' && !isBlank(p[k]); ++k)
            if (p[k] == ':')
                attrColon = k;
        const std::string_view attr(p + nameStart, k - nameStart);
        while (k < limit && isBlank(p[k]))
            ++k;
        if (k >= limit || p[k] != '=')
            damaged("holds an incomplete attribute");
        ++k;
        while (k < limit && isBlank(p[k]))
            ++k;
        if (k >= limit || (p[k] != '"' && p[k] != '\''))
            damaged("holds an incomplete attribute");
        const char quote = p[k++];
        const std::size_t valueStart = k;
        bool plain = true;
        // Most values need no decoding and are used where they lie. An '&', a tab or a line break
        // makes the value take the slower path below: "A&#49;" has to become "A1".
        for (; k < limit && p[k] != quote; ++k)
            plain = plain && p[k] != '&' && !(isBlank(p[k]) && p[k] != ' ');
        if (k >= limit)
            damaged("holds an incomplete attribute");
        // As the parser reads attribute values: references resolved, blanks made spaces.
        std::string_view value(p + valueStart, k - valueStart);
        if (!plain) {
            std::string& decoded = m_attributes[m_attributeCount++ % 4];
            decoded.clear();
            for (std::size_t v = valueStart; v < k; ++v) {
                if (p[v] == '&') {
                    const std::size_t len = decodeReference(p + v, k - v, decoded);
                    if (len == 0)
                        damaged("holds a character reference XML does not know");
                    v += len - 1;
                } else {
                    decoded += isBlank(p[v]) ? ' ' : p[v];
                }
            }
            value = decoded;
        }
        ++k;
        // Namespace declarations must be skipped before prefixes are dropped. Otherwise xmlns:r on
        // a cell would have the local name "r" and be taken for the cell's reference.
        const bool declaration = attr.size() >= 5 && attr[0] == 'x' && attr.substr(0, 5) == "xmlns"
            && (attr.size() == 5 || attr[5] == ':');
        if (declaration)
            continue;
        const std::string_view local = attrColon ? attr.substr(attrColon - nameStart + 1) : attr;
        if (dimension) {
            if (local == "ref")
                m_dimension = std::string(value);
        } else if (local == "r" && !a.haveR) {
            a.r = value;
            a.haveR = true;
        } else if (local == "t" && !a.haveT) {
            a.t = value;
            a.haveT = true;
        } else if (local == "s" && !a.haveS) {
            a.s = value;
            a.haveS = true;
        }
    }
    return a;
}

// Updates the cell for a tag inside it and returns the kind to put on the stack. `contentAt` is
// the position just past the tag, where the element's content begins; begin and end both start out
// there, so an empty element yields an empty range.
SheetScanner::Element SheetScanner::startInCell(std::string_view name, std::string_view qname, bool selfClosing,
                                                std::uint64_t contentAt)
{
    if (name == "v") {
        m_cell.xml.value.clear();
        m_cell.xml.haveValue = true;
        m_cell.valueBegin = m_cell.valueEnd = contentAt;
        m_capture = !selfClosing;
        return Element::Value;
    }
    if (name == "f") {
        m_cell.xml.formula = true;
        m_sawFormula = true;
        return Element::Formula;
    }
    if (name == "is") {
        if (!m_cell.xml.haveValue)
            m_cell.xml.value.clear();
        m_cell.xml.haveInline = true;
        m_cell.inlineBegin = m_cell.inlineEnd = contentAt;
        // What precedes the local name, colon included: "x:is" gives "x:", and a name without a
        // prefix gives an empty string.
        m_cell.inlinePrefix = std::string(qname.substr(0, qname.size() - name.size()));
        m_inlineChildren = 0;
        m_inlineOther = false;
        // The element itself is pushed after this returns, hence the 1. With worksheet, sheetData,
        // row and c open, the depth becomes 5. Zero stands for no inline string, which also suits
        // one that is already closed.
        m_inlineDepth = selfClosing ? 0 : m_open.size() + 1;
        return Element::Inline;
    }
    if (name == "rPh") {
        ++m_phonetic;
        return Element::Phonetic;
    }
    // Capturing begins without clearing the value, so the runs of a rich text join up: <t>ab</t>
    // and <t>cd</t> in two runs give "abcd". Text under a phonetic element is left out, and so is
    // a <t> outside an inline string.
    if (name == "t" && m_inlineDepth && m_phonetic == 0) {
        m_capture = !selfClosing;
        return Element::Text;
    }
    return Element::Other;
}

// Turns the row number, counted from 1, into an index from 0, and continues from the previous row
// where none is given: after r="3" the index is 2, and a following row without a number gets 3.
// The first row without one is row 0.
void SheetScanner::startRow(const TagAttributes& a)
{
    if (a.haveR) {
        std::uint32_t row = 0;
        if (!parseXmlIndex(a.r, row) || row == 0 || row > MaxRows)
            damaged("has an invalid row number \"" + std::string(a.r) + "\"");
        m_row = row - 1;
    } else {
        m_row = m_rowSeen ? m_row + 1 : 0;
    }
    m_rowSeen = true;
    m_nextCol = 0;
}

// Resets the shared cell record and places the cell. Anything the previous cell may have set has
// to be cleared here, since the record is reused.
void SheetScanner::startCell(const TagAttributes& a, std::string_view qname, bool selfClosing, std::uint64_t offset)
{
    if (!m_rowSeen)
        damaged("has a cell outside any row");
    m_inCell = true;
    // finishCell() looks for a literal "</c>", so a cell with a prefix goes the tag-by-tag way
    // from the start. A self-closing cell has nothing to look ahead for.
    m_cellOpened = !selfClosing && qname.size() == 1;
    m_capture = false;
    m_phonetic = 0;
    m_inlineDepth = 0;
    m_cell.xml.formula = m_cell.xml.haveValue = m_cell.xml.haveInline = false;
    m_cell.xml.value.clear();
    m_cell.start = offset;
    m_cell.valueBegin = m_cell.valueEnd = m_cell.inlineBegin = m_cell.inlineEnd = 0;
    m_cell.textBegin = m_cell.textEnd = 0;
    m_cell.plainInline = false;
    m_cell.inlinePrefix.clear();
    if (a.haveR) {
        if (!parseCellReference(a.r, m_cell.xml.row, m_cell.xml.col))
            damaged("has an invalid cell reference \"" + std::string(a.r) + "\"");
    } else {
        if (m_nextCol >= MaxColumns)
            damaged("has more cells in a row than a sheet has columns");
        m_cell.xml.row = m_row;
        m_cell.xml.col = m_nextCol;
    }
    // Counting goes on from wherever this cell was placed: after one in column 2, a neighbour
    // without a reference takes column 3.
    m_nextCol = m_cell.xml.col + 1;
    m_cell.xml.type = valueTypeOf(a.t);
    // A missing or unreadable style index falls back to 0 and is not treated as damage.
    if (!(a.haveS && parseXmlIndex(a.s, m_cell.xml.style)))
        m_cell.xml.style = 0;
}

void SheetScanner::endTag(const char* p, std::size_t size, std::uint64_t offset)
{
    std::size_t n = 2;
    while (n < size - 1 && !isBlank(p[n]))
        ++n;
    const std::string_view qname(p + 2, n - 2);
    // Blanks may stand between the name and the '>', as in "</row >"; anything else is refused.
    for (std::size_t k = n; k < size - 1; ++k)
        if (!isBlank(p[k]))
            damaged("holds an incomplete end tag");
    endElement(qname, offset);
}

// Closes the innermost element, for an end tag or for a self-closing start tag. `offset` is where
// the content ends: at the '<' of the end tag, or just past the self-closing tag.
void SheetScanner::endElement(std::string_view qname, std::uint64_t offset)
{
    // The length is compared first. Once it agrees, m_names is known to hold at least that many
    // characters, so the subtraction in the second test cannot wrap around.
    if (m_open.empty() || m_open.back().nameLength != qname.size()
        || m_names.compare(m_names.size() - qname.size(), qname.size(), qname) != 0)
        damaged("holds the end tag \"" + std::string(qname) + "\", which matches no start tag");
    m_names.resize(m_names.size() - qname.size());
    m_open.pop_back();
    if (m_open.empty())
        m_rootClosed = true;
    const std::string_view name = localOf(qname);

    if (m_inlineDepth && m_open.size() == m_inlineDepth && name == "t" && m_inlineChildren == 1)
        m_cell.textEnd = offset;

    // What the reader does at this end tag.
    if (!m_inData)
        return;
    if (m_inCell) {
        if (name == "v" || name == "t") {
            // Capture is off for a self-closing <v/>, whose empty range startInCell() has already
            // set.
            if (name == "v" && m_capture)
                m_cell.valueEnd = offset;
            m_capture = false;
            m_lastWasCR = false;
        } else if (name == "is") {
            if (m_inlineDepth && m_open.size() + 1 == m_inlineDepth) {
                m_cell.inlineEnd = offset;
                // Plain means a single direct child, a <t> with a start and an end tag, and
                // nothing but blanks beside it. startCell() zeroes textBegin, so 0 says that no
                // such <t> was met.
                m_cell.plainInline = m_inlineChildren == 1 && !m_inlineOther && m_cell.textBegin != 0
                    && m_cell.textEnd >= m_cell.textBegin;
            }
            m_inlineDepth = 0;
        } else if (name == "rPh") {
            --m_phonetic;
        } else if (name == "c") {
            closeCell();
        }
        return;
    }
    if (name == "sheetData")
        m_inData = false;
}

namespace {

// Where the scanner's pieces come from: the part inflated in pieces of `chunk` bytes, either on
// the scanning thread or, for large parts, on a thread of its own a few pieces ahead, so that
// inflating (a tenth of reading a sheet) overlaps scanning where a second core is free.
class PieceSource {
public:
    struct Piece {
        const char* data = nullptr;
        std::size_t size = 0;
        bool last = false;
    };

    PieceSource(const zip::Archive& archive, const zip::Entry& entry, std::size_t chunk, bool ahead)
        : m_archive(archive)
        , m_entry(entry)
        , m_buffers(ahead ? 4 : 1,
                    std::vector<char>(static_cast<std::size_t>(
                        std::min<std::uint64_t>(chunk, entry.size + 1)))) // a byte past the size proves a lie
    {
        if (!ahead) {
            m_reader = std::make_unique<zip::EntryReader>(archive, entry);
            return;
        }
        for (std::size_t i = 0; i < m_buffers.size(); ++i)
            m_free.push_back(i);
        // Started last, when the free list is filled and all members are initialised, including
        // those declared after the thread, because inflateAhead() uses them at once.
        m_thread = std::thread([this] { inflateAhead(); });
    }

    // Also runs when scanning throws halfway, with the thread possibly waiting for a free buffer.
    // Setting the flag under the lock and notifying wakes it, and joining keeps it from touching
    // members that are about to go.
    ~PieceSource()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    PieceSource(const PieceSource&) = delete;
    PieceSource& operator=(const PieceSource&) = delete;

    // The next piece; the one before it is given back. Throws what inflating threw, in its turn.
    Piece next()
    {
        if (m_reader) {
            std::vector<char>& b = m_buffers[0];
            const std::size_t size = fill(*m_reader, b);
            return {b.data(), size, m_reader->done()};
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // The scanner is done with the previous piece once it asks for another, so its buffer goes
        // back to the inflating thread. Data of an earlier piece must not be used after this.
        if (m_current != NoBuffer) {
            m_free.push_back(m_current);
            m_current = NoBuffer;
            m_changed.notify_all();
        }
        // Must not be called again after the last piece: the inflating thread has ended by then,
        // nothing would be added to the queue, and the wait would not finish.
        m_changed.wait(lock, [this] { return !m_full.empty(); });
        const Filled f = m_full.front();
        m_full.pop_front();
        // The failure travels through the queue behind the pieces inflated before it, so those are
        // scanned first and the error surfaces where the data stops.
        if (f.index == NoBuffer)
            std::rethrow_exception(m_error);
        m_current = f.index;
        return {m_buffers[f.index].data(), f.size, f.last};
    }

private:
    static constexpr std::size_t NoBuffer = static_cast<std::size_t>(-1);
    struct Filled {
        std::size_t index;
        std::size_t size;
        bool last;
    };

    // A read may deliver less than asked for, so it is repeated until the buffer is full or the
    // entry is done.
    static std::size_t fill(zip::EntryReader& reader, std::vector<char>& b)
    {
        std::size_t have = 0;
        while (have < b.size() && !reader.done())
            have += reader.read(reinterpret_cast<std::uint8_t*>(b.data()) + have, b.size() - have);
        return have;
    }

    // Runs on the inflating thread: takes a free buffer, fills it, queues it, and waits when the
    // scanner has fallen behind and no buffer is free.
    void inflateAhead()
    {
        try {
            zip::EntryReader reader(m_archive, m_entry);
            for (bool last = false; !last;) {
                std::size_t index;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_changed.wait(lock, [this] { return m_stop || !m_free.empty(); });
                    if (m_stop)
                        return;
                    index = m_free.front();
                    m_free.pop_front();
                }
                // Done without the lock. The index is in neither queue at this point, so no one
                // else uses the buffer, and the scanner can take finished pieces meanwhile.
                const std::size_t size = fill(reader, m_buffers[index]);
                last = reader.done();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_full.push_back({index, size, last});
                }
                m_changed.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_error = std::current_exception();
                m_full.push_back({NoBuffer, 0, true});
            }
            m_changed.notify_all();
        }
    }

    // Held by reference, so the archive and the entry must outlive this object.
    const zip::Archive& m_archive;
    const zip::Entry& m_entry;
    std::vector<std::vector<char>> m_buffers;
    std::unique_ptr<zip::EntryReader> m_reader; // inflating on the scanning thread

    std::thread m_thread; // inflating ahead
    std::mutex m_mutex;
    // Signals each change the two sides wait for: a buffer given back, a piece filled, or the stop
    // flag.
    std::condition_variable m_changed;
    // Indexes into m_buffers. Both queues, m_error and m_stop are shared between the threads and
    // guarded by m_mutex once the thread runs.
    std::deque<std::size_t> m_free;
    std::deque<Filled> m_full;
    std::size_t m_current = NoBuffer;
    std::exception_ptr m_error;
    bool m_stop = false;
};

} // namespace

void scanPart(const zip::Archive& archive, const zip::Entry& entry, SheetScanner& scanner,
              const std::function<void(double)>& progress)
{
    // Parts of a few pieces are inflated ahead; small ones are not worth a thread.
    constexpr std::size_t Chunk = 256 << 10;
    // Chunk is 262144 bytes, so parts above 2097152 bytes get a thread of their own.
    scanPartInPieces(archive, entry, scanner, Chunk, entry.size > 8 * Chunk, progress);
}

void scanPartInPieces(const zip::Archive& archive, const zip::Entry& entry, SheetScanner& scanner, std::size_t chunk,
                      bool inflateAhead, const std::function<void(double)>& progress)
{
    // Each piece is scanned where it lies. What the scanner leaves at a piece's end (a tag cut in
    // two) is joined with the start of the next piece in `joined`, a window that grows until the
    // scanner gets past the cut; from there on it goes on in the piece itself.
    PieceSource source(archive, entry, std::max<std::size_t>(1, chunk), inflateAhead);
    std::string joined;
    // `base` is the position in the part of the first byte not yet consumed, which is what scan()
    // expects as its offset. `seen` counts the bytes received and serves the progress figure.
    std::uint64_t base = 0, seen = 0;
    for (bool last = false; !last;) {
        const PieceSource::Piece piece = source.next();
        last = piece.last;
        seen += piece.size;
        std::size_t at = 0, window = 4096;
        for (;;) {
            if (joined.empty()) {
                const std::size_t used = scanner.scan(piece.data + at, piece.size - at, base, last);
                base += used;
                joined.assign(piece.data + at + used, piece.size - at - used);
                break;
            }
            const std::size_t carried = joined.size();
            const std::size_t take = std::min(piece.size - at, window);
            joined.append(piece.data + at, take);
            at += take;
            // The part's end is announced only when the window reaches the end of the last piece.
            // Otherwise a tag cut by the window would be reported as a truncated file.
            const std::size_t used = scanner.scan(joined.data(), joined.size(), base, last && at == piece.size);
            base += used;
            if (used >= carried) {
                // With 10 bytes carried over and 4096 added, a scan that consumes 4000 leaves 106
                // unread. All of them came from the piece, so `at` goes back to 3990 and scanning
                // continues there without a copy.
                at -= joined.size() - used; // the rest lies in the piece
                joined.clear();
            } else {
                // The scanner is still stuck in the carried bytes. What it did consume is dropped
                // and more is added; doubling the window keeps a very long tag from being
                // rescanned in many small steps.
                joined.erase(0, used);
                if (at == piece.size)
                    break;
                window *= 2;
            }
        }
        // The maximum avoids a division by zero for an entry of size 0.
        if (progress)
            progress(static_cast<double>(seen) / static_cast<double>(std::max<std::uint64_t>(1, entry.size)));
    }
}

} // namespace workbook::xlsx
