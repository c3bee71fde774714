#pragma once
// What WorkbookWriter asks of a file format: sheets one after another, cells in order within
// each, then the whole file written to the temporary file beside the target.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace workbook {

class TargetFile;

namespace detail {

class WriterBackend {
public:
    virtual ~WriterBackend() = default;

    virtual std::uint32_t maxRows() const = 0;
    virtual std::uint32_t maxColumns() const = 0;

    // Starts a further sheet; the cells that follow go to it. `name` is valid for both formats.
    virtual void addSheet(const std::string& name) = 0;
    // Whether putText needs the UTF-8 form of a text; without it, `utf8` may be left empty.
    virtual bool wantsUtf8() const { return true; }
    // A text cell of the current sheet: 0-based, rows ascending, columns ascending within a row.
    // `utf16` is `utf8` converted (already checked for length).
    virtual void putText(std::uint32_t row, std::uint32_t column, std::string_view utf8, std::u16string_view utf16,
                         bool quotePrefix)
        = 0;
    virtual void putNumber(std::uint32_t row, std::uint32_t column, double value) = 0;
    // A date serial (1900 system) shown as yyyy-mm-dd, with hh:mm:ss when `withTime`.
    virtual void putDate(std::uint32_t row, std::uint32_t column, double serial, bool withTime) = 0;
    // Writes the complete file into `file` (not yet committed).
    virtual void writeTo(TargetFile& file) = 0;
};

std::unique_ptr<WriterBackend> makeXlsBackend();
std::unique_ptr<WriterBackend> makeXlsxBackend();

// A cell text as an .xlsx part carries it: markup characters escaped, a carriage return as a
// character reference (a raw one is read as a line feed), the characters XML cannot carry (controls other than
// tab and line breaks, U+FFFE, U+FFFF) as _xHHHH_, and a literal _xHHHH_ with its underscore
// escaped (_x005F_xHHHH_), so that a reader shows the text as it was given.
void appendXlsxText(std::string& out, std::string_view utf8);

} // namespace detail
} // namespace workbook
