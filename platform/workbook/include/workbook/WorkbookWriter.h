#pragma once
// Writing a new workbook of text, number and date cells, row after row, as an export produces
// them.
//
//   WorkbookWriter out("/data/export.xls");          // ".xlsx" (any case) writes .xlsx
//   out.setCell(1, 1, "Title");
//   out.setCell(3, 2, "0012", TextPrefix::Quote);     // stays the text 0012
//   out.save();                                       // now, and only now, the file exists
//
// Streaming: cells go to scratch files as they arrive (the shared strings and the sheets for
// .xls, the sheets' XML deflated into the zip for .xlsx), so memory stays the same however
// many rows are written. Cells must therefore come in order: row by row, left to right.
//
// Sheets: a sheet holds at most 65,536 rows in .xls and 1,048,576 in .xlsx. Rows past that
// continue on further sheets named "<name> (2)", "<name> (3)", ... (the name shortened to fit
// the 31-character limit), each starting with copies of rows 1 and 2 (the title and the field
// names), so every row gets written. Row numbers stay those of one long sheet: with .xls,
// row 65,537 lands in row 3 of "<name> (2)", row 131,071 in row 3 of "<name> (3)".
//
// Saving: the file is written in the target's folder under a hidden temporary name (created
// by the constructor, so an unwritable folder is reported before any work), flushed to disk
// and renamed over the target. An existing file is thus replaced whole or not at all, and a
// failure leaves no file behind. Errors are WorkbookError (WorkbookError.h).

#include "workbook/WorkbookError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

class TargetFile;
namespace detail {
class WriterBackend;
}

enum class WorkbookFormat { Xls, Xlsx };

// .xlsx for a name ending in ".xlsx" (ASCII case ignored), .xls for every other name.
WorkbookFormat workbookFormatFor(const std::string& path);

// The quote-prefix cell style: what typing an apostrophe before a value gives. The cell holds
// the text without the apostrophe; spreadsheet programs keep it as text ("0012" is no number).
enum class TextPrefix { None, Quote };

// How a date cell shows: yyyy-mm-dd, or yyyy-mm-dd hh:mm:ss.
enum class DateStyle { Date, DateTime };

struct WorkbookWriterOptions {
    std::string sheetName = "Sheet1";
    // Rows per sheet before continuing on the next; 0 = the format's limit. Smaller values
    // (at least 3) let tests exercise the continuation with few rows.
    std::uint32_t rowsPerSheet = 0;
};

class WorkbookWriter {
public:
    // Starts a workbook with one empty sheet, to be saved as `path`. Throws WorkbookError:
    // ReadOnly (folder or existing file not writable), BadValue (sheet name a workbook cannot
    // hold: empty, over 31 characters, one of []:*?/\ or an apostrophe at either end),
    // WriteFailed (no scratch space, missing folder).
    explicit WorkbookWriter(const std::string& path, const WorkbookWriterOptions& options = {});
    WorkbookWriter(const std::string& path, const std::string& sheetName);
    // An unsaved workbook is discarded: its temporary files are removed.
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    WorkbookFormat format() const { return m_format; }
    const std::string& path() const { return m_path; }

    // Puts UTF-8 `text` at `row`, `column`, both counted from 1 as a spreadsheet shows them.
    // Cells come row by row, left to right (std::logic_error otherwise). An empty text without
    // the prefix leaves the cell empty (and is no error past the last column); with it, the
    // cell holds an empty prefixed text.
    // Throws WorkbookError{BadValue} for text that is not UTF-8 or longer than 32,767
    // characters, or a column past the format's last (256 for .xls, 16,384 for .xlsx);
    // WorkbookError{WriteFailed} when the scratch space runs out.
    void setCell(std::uint32_t row, std::uint32_t column, std::string_view text, TextPrefix prefix = TextPrefix::None);
    // The same for UTF-16 text, which saves a conversion where the text is UTF-16 already
    // (a QString's, say). An unpaired surrogate is written as U+FFFD, as a UTF-8 encoder makes it.
    void setCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                 TextPrefix prefix = TextPrefix::None);

    // Puts a number cell. Same order rules as setCell; NaN and infinities, which a cell cannot
    // hold, are BadValue.
    void setNumber(std::uint32_t row, std::uint32_t column, double value);
    // Puts a date cell: `serial` counts days in the 1900 date system (dateSerial() in
    // CellText.h makes one from an ISO text), shown with the number format of `style`.
    // A serial below 0 or past 9999-12-31 is BadValue.
    void setDate(std::uint32_t row, std::uint32_t column, double serial, DateStyle style);

    // Writes the file under the path given at the start, then closes the writer.
    void save();
    // Ends without saving; nothing is left on disk. Called by the destructor.
    void close();

    // The sheets so far, in tab order.
    const std::vector<std::string>& sheetNames() const { return m_sheetNames; }
    std::uint32_t rowsPerSheet() const { return m_rowsPerSheet; }

private:
    enum class HeadKind { Text, Number, Date, DateTime };
    struct HeadCell {
        std::uint32_t row, column;
        std::string text;
        bool prefix;
        HeadKind kind;
        double number;
    };
    void putValue(std::uint32_t row, std::uint32_t column, double value, HeadKind kind);
    void startSheet();
    void checkPlace(std::uint32_t row, std::uint32_t column, bool empty);
    void checkLength(std::uint32_t row, std::uint32_t column, std::size_t length) const;
    // The checked text in both forms; `utf8` may be empty where the format does not need it
    // and the row is no head row.
    void putText(std::uint32_t row, std::uint32_t column, std::string_view utf8, std::u16string_view utf16, bool quote);
    // Sheet index and 1-based row on it for a row of the one long sheet.
    std::uint32_t place(std::uint32_t row, std::uint32_t& sheetRow);
    void fail();

    enum class State { Open, Saved, Closed };
    std::string m_path;
    WorkbookFormat m_format;
    std::string m_baseName;
    std::uint32_t m_rowsPerSheet = 0;
    std::unique_ptr<TargetFile> m_target;
    std::unique_ptr<detail::WriterBackend> m_backend;
    State m_state = State::Open;
    std::vector<std::string> m_sheetNames;
    std::vector<HeadCell> m_head; // rows 1 and 2, repeated on every further sheet
    std::uint32_t m_lastRow = 0, m_lastColumn = 0;
    std::u16string m_wide;
    std::string m_narrow;
};

} // namespace workbook
