#pragma once

// Internal to the engine: what one <c> element of a worksheet means, decided in one place for
// the .xlsx reader and the in-place rewrite, so both read every cell alike.

#include "workbook/Workbook.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace workbook::xlsx {

// The t attribute of a cell.
enum class ValueType : std::uint8_t { Number, SharedString, InlineString, FormulaString, Boolean, Error, Date };
ValueType valueTypeOf(std::string_view t);

// A cell as written: its attributes and the text of its value.
struct CellXml {
    std::uint32_t row = 0; // 0-based
    std::uint32_t col = 0;
    ValueType type = ValueType::Number;
    std::uint32_t style = 0; // the s attribute
    bool formula = false;    // has an <f>
    bool haveValue = false;  // has a <v>
    bool haveInline = false; // has an <is>
    std::string value;       // the <v> text, or for inline strings the text of <is>, entities resolved
};

// What the workbook's other parts say about cells.
struct CellContext {
    const std::vector<bool>* dateStyles = nullptr; // by style index
    std::size_t sharedCount = 0;                   // shared strings, at the start of book.strings
    bool date1904 = false;
};

// The cell of the model for `xml`: false when the cell is not kept (no value and no formula,
// like a BLANK record). A text cell's text is a shared string (out.text its index) or a text of
// its own, left in xml.value with `ownText` set: out.text is then for the caller to fill.
bool decodeCell(CellXml& xml, const CellContext& context, Cell& out, bool& ownText);

// Whitespace of XML (space, tab, CR, LF) stripped from both ends.
std::string_view trimXml(std::string_view s);
// The number of a <v> of a number cell (leading '+' and surrounding whitespace allowed).
bool parseXmlNumber(std::string_view text, double& value);
// A non-negative integer (a shared-string or style index).
bool parseXmlIndex(std::string_view text, std::uint32_t& value);
// A cell of type "d": ISO 8601 date, date-time or time, to the serial of the date system.
bool parseIsoDate(std::string_view text, bool date1904, double& serial);

} // namespace workbook::xlsx
