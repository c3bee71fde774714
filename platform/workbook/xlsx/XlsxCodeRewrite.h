#pragma once

// Internal to the engine: the byte surgery of the code rewrite on an .xlsx. The cells of the
// code column are found with the position of their values in the sheet's XML; the new file is
// the old one with those values replaced (shared strings added for new texts) and every other
// zip entry copied as it lies. Which cell takes which code is decided outside (the replacement
// list is no business of the file format).

#include "xlsx/XlsxPackage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace workbook::xlsx {

// A cell of the code column, below the heading, that holds a code: a number, or a text made of
// digits (blanks around allowed). Formula cells are never among them.
struct CodeCell {
    enum class Holds : std::uint8_t {
        Number,     // <v> of a number cell
        SharedText, // <v> holds an index into the shared strings
        InlineText, // the text of <is>
        ValueText,  // text written in <v> (a "str" cell without a formula)
    };
    Holds holds = Holds::Number;
    double number = 0; // Number: the value
    std::string text;  // the texts: the cell's text
    std::uint32_t row = 0;
    std::uint64_t begin = 0; // the bytes of the part that take the new value
    std::uint64_t end = 0;
    bool wholeInline = false; // the whole content of <is> is replaced by one <t>
    std::string prefix;       // namespace prefix of <is>, for that <t>

    bool isText() const { return holds != Holds::Number; }
};

// What a code cell takes: a number cell the number, a text cell the text.
struct NewCode {
    double number = 0;
    std::string text;
};

class XlsxCodeRewrite {
public:
    // Opens the package (throws as the reader does). The bytes must outlive this object.
    XlsxCodeRewrite(const std::uint8_t* data, std::size_t size, const std::string& displayName);

    // Finds the sheet (empty: the first worksheet), its heading row and the column headed
    // `heading`, and the code cells below it, in the order of the file. `progress` is told the
    // fraction of the sheet read. Throws WorkbookError: NoSuchSheet, NoSuchColumn, Unsupported
    // (rows or cells out of order, a sheet not in UTF-8), Damaged.
    void findCodeCells(const std::string& sheet, const std::string& heading,
                       const std::function<void(double)>& progress = {});

    const std::string& sheetName() const { return m_sheetName; }
    const std::vector<CodeCell>& codeCells() const { return m_cells; }

    // The new file: code cell i takes *values[i] (nullptr: it stays as it is). The sheet's part
    // differs from the old one only in those values; new texts go to the end of the shared
    // strings; when the workbook holds formulas, its calculation properties ask Excel to
    // calculate them all again on loading (their saved results may depend on the codes).
    std::vector<std::uint8_t> apply(const std::vector<const NewCode*>& values,
                                    const std::function<void(double)>& progress = {});

    // Whether apply() asked for a full calculation on loading (for tests and notes).
    bool recalculationRequested() const { return m_recalculate; }

private:
    struct Edit {
        std::uint64_t begin, end;
        std::string bytes;
    };
    bool workbookHasFormulas();
    std::vector<std::uint8_t> sharedStringsWith(const std::vector<std::string>& added);
    std::vector<std::uint8_t> workbookWithFullCalculation(bool& changed);

    Package m_package;
    std::string m_sheetName;
    const zip::Entry* m_sheetEntry = nullptr;
    std::vector<std::string> m_shared;
    std::vector<CodeCell> m_cells;
    bool m_sheetHasFormulas = false;
    bool m_recalculate = false;
};

// A number as a cell's <v> holds it: the shortest text that reads back as the same double.
std::string xmlNumber(double value);

} // namespace workbook::xlsx
