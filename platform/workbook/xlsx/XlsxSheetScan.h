#pragma once

// Internal to the engine: the cells of a worksheet part found with the byte position of every
// value, for the in-place rewrite. A small tokenizer of its own instead of the XML parser: the
// rewrite must know where each value lies in the part's bytes, and it has to pass over every
// cell of a large sheet in a fraction of the time a general parser takes. It reads the cells
// exactly as the reader does (XlsxCells.h decides what each means), checks that elements nest,
// and refuses what it does not understand (a DTD, another encoding than UTF-8).

#include "xlsx/XlsxCells.h"
#include "zip/ZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace workbook::xlsx {

// One <c> of the sheet data, as found.
struct ScannedCell {
    CellXml xml;                  // as the reader sees it
    std::uint64_t start = 0;      // offset of "<c" in the part
    std::uint64_t valueBegin = 0; // content of the <v> (empty range when there is none)
    std::uint64_t valueEnd = 0;
    std::uint64_t inlineBegin = 0; // content of the <is>
    std::uint64_t inlineEnd = 0;
    std::uint64_t textBegin = 0; // content of the <t> when it is the only thing inside <is>
    std::uint64_t textEnd = 0;
    bool plainInline = false; // <is> holds one <t> and nothing else
    std::string inlinePrefix; // the namespace prefix of <is> ("x:" or "")
};

class SheetScanner {
public:
    using CellFunction = std::function<void(ScannedCell& cell)>;

    // `sheetName` and `partName` only name the sheet in messages.
    SheetScanner(std::string displayName, std::string sheetName, std::string partName, CellFunction onCell);

    // Scans `size` bytes that start at `offset` of the part (offsets go on from the bytes
    // consumed before). Returns how many were consumed: all of them but a tag, comment or
    // CDATA section left unfinished at the end, which must be passed again with what follows.
    // `last` says no more bytes follow. Throws WorkbookError{Damaged or Unsupported}.
    std::size_t scan(const char* data, std::size_t size, std::uint64_t offset, bool last);

    bool sawFormula() const { return m_sawFormula; }
    // The ref of the sheet's <dimension> ("A1:T65536"), once passed; empty when there is none.
    const std::string& dimension() const { return m_dimension; }

private:
    enum class Element : std::uint8_t { Other, SheetData, Row, Cell, Value, Formula, Inline, Text, Phonetic };
    struct Open {
        std::uint32_t nameLength; // its qualified name ends m_names
        Element element;
    };

    void markup(const char* p, std::size_t size, std::uint64_t offset);
    void startTag(const char* p, std::size_t size, std::uint64_t offset);
    // The attributes a start tag's element needs (r, t, s of a row or cell; ref of the
    // dimension), references resolved; `limit` ends the tag's attributes.
    struct TagAttributes {
        std::string_view r, t, s;
        bool haveR = false, haveT = false, haveS = false;
    };
    TagAttributes readAttributes(const char* p, std::size_t from, std::size_t limit, bool dimension);
    // What a start tag means, by where it stands: inside a cell, a row, a cell.
    Element startInCell(std::string_view name, std::string_view qname, bool selfClosing, std::uint64_t contentAt);
    void startRow(const TagAttributes& a);
    void startCell(const TagAttributes& a, std::string_view qname, bool selfClosing, std::uint64_t offset);
    void endTag(const char* p, std::size_t size, std::uint64_t offset);
    void endElement(std::string_view qname, std::uint64_t offset);
    void characters(const char* p, std::size_t size, bool raw);
    std::size_t finishCell(const char* data, std::size_t at, std::size_t size, std::uint64_t offset);
    void closeCell();
    void prolog(const char* data, std::size_t size);
    [[noreturn]] void damaged(const std::string& what) const;

    std::string m_displayName;
    std::string m_sheetName;
    std::string m_partName;
    CellFunction m_onCell;

    bool m_prologChecked = false;
    bool m_rootSeen = false;
    bool m_rootClosed = false;
    bool m_lastWasCR = false;
    std::vector<Open> m_open;
    std::string m_names;      // the qualified names of the open elements, one after another
    std::uint64_t m_line = 1; // for messages: lines before the current markup
    std::uint64_t m_offset = 0;

    bool m_inData = false;
    bool m_rowSeen = false;
    std::uint32_t m_row = 0;
    std::uint32_t m_nextCol = 0;

    bool m_inCell = false;
    bool m_cellOpened = false; // the start tag just read was "<c ...>", not yet on the stack
    bool m_capture = false;
    int m_phonetic = 0;
    int m_inlineChildren = 0;   // elements directly inside <is>
    bool m_inlineOther = false; // character data or markup besides the one <t> inside <is>
    std::size_t m_inlineDepth = 0;
    ScannedCell m_cell;
    bool m_sawFormula = false;
    std::string m_dimension;
    std::string m_attributes[4]; // attribute values that needed decoding, for the tag at hand
    unsigned m_attributeCount = 0;
};

// Passes the whole part through the scanner as it is inflated. `progress` is told the fraction
// of the part read.
void scanPart(const zip::Archive& archive, const zip::Entry& entry, SheetScanner& scanner,
              const std::function<void(double)>& progress = {});

// The same in pieces of `chunk` bytes, inflated ahead on a second thread or not (scanPart
// chooses by the part's size; tests choose both).
void scanPartInPieces(const zip::Archive& archive, const zip::Entry& entry, SheetScanner& scanner, std::size_t chunk,
                      bool inflateAhead, const std::function<void(double)>& progress = {});

} // namespace workbook::xlsx
