/*
 * Checks cells as they arrive and streams them to an .xls or .xlsx backend, going on to a further
 * sheet when one is full. Each cell passes checks that leave the position alone, then a put that
 * records the position and hands the cell over. Rows 1 and 2 are also kept in m_head, to be
 * repeated at the top of each further sheet. A refused value leaves the writer open, while a
 * backend failure discards the new file and closes the writer. The target is replaced when save
 * commits.
 */
#include "workbook/WorkbookWriter.h"

#include "core/WorkbookWriterBackend.h"
#include "core/WorkbookWriterFiles.h"
#include "core/Utf.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace workbook {

namespace {

// This limit and the next count UTF-16 units, so a character that needs a surrogate pair counts as
// two.
constexpr std::size_t MaxSheetName = 31;
constexpr std::size_t MaxCellText = 32767;
constexpr double MaxDateSerial = 2958466; // 10000-01-01

WorkbookError badValue(const std::string& message) { return WorkbookError(WorkbookError::Kind::BadValue, message); }

void checkSheetName(const std::string& name)
{
    std::u16string wide;
    if (!utf8ToUtf16Strict(name, wide))
        throw badValue("The sheet name is not valid UTF-8 text.");
    const std::string quoted = "The sheet name \"" + name + "\" cannot be used: ";
    if (wide.empty())
        throw badValue("A sheet needs a name.");
    if (wide.size() > MaxSheetName)
        throw badValue(quoted + "a sheet name has at most 31 characters.");
    // These characters are all ASCII, so a search by bytes cannot hit the inside of a multi-byte
    // UTF-8 character.
    if (name.find_first_of("[]:*?/\\") != std::string::npos)
        throw badValue(quoted + "it holds one of the characters [ ] : * ? / \\.");
    if (name.front() == '\'' || name.back() == '\'')
        throw badValue(quoted + "it starts or ends with an apostrophe.");
}

// "<base> (n)", the base shortened (never inside a surrogate pair) to keep within 31 characters.
std::string continuationName(const std::string& base, std::size_t number)
{
    std::string suffix = " (" + std::to_string(number) + ")";
    std::u16string wide;
    utf8ToUtf16Strict(base, wide);
    // For number 2 the suffix " (2)" takes 4 units and leaves 27, so a base of 31 loses its last
    // 4. The suffix is ASCII, so its bytes equal its units.
    std::size_t room = MaxSheetName - suffix.size();
    if (wide.size() > room) {
        wide.resize(room);
        if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
            wide.pop_back();
    }
    return utf16ToUtf8(wide) + suffix;
}

// Whether any unit is a surrogate (top five bits 11011), four units at a time.
bool hasSurrogate(std::u16string_view text)
{
    constexpr std::uint64_t Top5 = 0xF800F800F800F800ull;
    constexpr std::uint64_t Surrogates = 0xD800D800D800D800ull;
    constexpr std::uint64_t Ones = 0x0001000100010001ull;
    constexpr std::uint64_t Highs = 0x8000800080008000ull;
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        std::uint64_t units;
        std::memcpy(&units, text.data() + i, sizeof units);
        const std::uint64_t x = (units & Top5) ^ Surrogates; // a zero unit where a surrogate is
        // Subtracting 1 sets the top bit of a zero unit, and ~x rules out units whose top bit was
        // set already. For 0xD83D x is 0 and is found; for 0x0041 x is 0xD800 and is masked out. A
        // borrow into the next unit can only come from a zero unit, so it cannot cause a false
        // hit.
        if ((x - Ones) & ~x & Highs)
            return true;
    }
    for (; i < text.size(); ++i)
        if ((text[i] & 0xF800) == 0xD800)
            return true;
    return false;
}

} // namespace

// Looks at the last five characters, ignoring ASCII case: "a.XLSX" gives Xlsx, while "a.xlsm" or a
// name without an extension gives Xls.
WorkbookFormat workbookFormatFor(const std::string& path)
{
    static const char ext[] = ".xlsx";
    const std::size_t n = sizeof ext - 1;
    if (path.size() < n)
        return WorkbookFormat::Xls;
    for (std::size_t i = 0; i < n; ++i) {
        char c = path[path.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i])
            return WorkbookFormat::Xls;
    }
    return WorkbookFormat::Xlsx;
}

WorkbookWriter::WorkbookWriter(const std::string& path, const std::string& sheetName)
    : WorkbookWriter(path, WorkbookWriterOptions{sheetName, 0})
{
}

WorkbookWriter::WorkbookWriter(const std::string& path, const WorkbookWriterOptions& options)
    : m_path(path)
    , m_format(workbookFormatFor(path))
    , m_baseName(options.sheetName)
{
    // The name and then the target are checked before the first cell is accepted, so a bad name or
    // a read-only file shows up before the caller has done any work.
    checkSheetName(m_baseName);
    m_target = std::make_unique<TargetFile>(path);
    m_backend = m_format == WorkbookFormat::Xlsx ? detail::makeXlsxBackend() : detail::makeXlsBackend();
    m_rowsPerSheet = m_backend->maxRows();
    if (options.rowsPerSheet != 0) {
        // place divides by the rows per sheet less 2, so that difference must be at least 1.
        if (options.rowsPerSheet < 3)
            throw std::invalid_argument("WorkbookWriter: a sheet needs room for the two repeated rows and one more");
        // A limit above the format's own is ignored.
        if (options.rowsPerSheet < m_rowsPerSheet)
            m_rowsPerSheet = options.rowsPerSheet;
    }
    startSheet();
}

// A workbook that was not saved is discarded here.
WorkbookWriter::~WorkbookWriter() { close(); }

// Replays m_head on each sheet after the first. The head is complete by then: a sheet holds at
// least 3 rows and cells come in order, so rows 1 and 2 are over before a second sheet is needed.
void WorkbookWriter::startSheet()
{
    std::string name = m_sheetNames.empty() ? m_baseName : continuationName(m_baseName, m_sheetNames.size() + 1);
    m_backend->addSheet(name);
    m_sheetNames.push_back(name);
    if (m_sheetNames.size() == 1)
        return;
    std::u16string wide;
    for (const HeadCell& cell : m_head) {
        if (cell.kind == HeadKind::Number) {
            m_backend->putNumber(cell.row - 1, cell.column - 1, cell.number);
            continue;
        }
        if (cell.kind != HeadKind::Text) {
            m_backend->putDate(cell.row - 1, cell.column - 1, cell.number, cell.kind == HeadKind::DateTime);
            continue;
        }
        // m_head keeps just the UTF-8 form. It was valid when stored, so the result is not
        // checked.
        utf8ToUtf16Strict(cell.text, wide);
        m_backend->putText(cell.row - 1, cell.column - 1, cell.text, wide, cell.prefix);
    }
}

// Checks without moving the position, which putText and putValue do later, so after a refused
// value the same cell can be tried again.
void WorkbookWriter::checkPlace(std::uint32_t row, std::uint32_t column, bool empty)
{
    if (m_state != State::Open)
        throw std::logic_error("WorkbookWriter: the workbook is already saved or closed");
    if (row == 0 || column == 0)
        throw std::invalid_argument("WorkbookWriter: rows and columns count from 1");
    // The <= on the column also refuses a second value for the same cell.
    if (row < m_lastRow || (row == m_lastRow && column <= m_lastColumn))
        throw std::logic_error("WorkbookWriter: cells must come row by row, left to right");
    if (!empty && column > m_backend->maxColumns())
        throw badValue("Cannot write row " + std::to_string(row) + ", column " + std::to_string(column)
                       + ": a sheet of this format has only " + std::to_string(m_backend->maxColumns()) + " columns"
                       + (m_format == WorkbookFormat::Xls ? " (save as .xlsx for up to 16,384)." : "."));
}

// Maps a row of the whole table to a sheet and a row on it. With 10 rows per sheet, row 10 stays
// on sheet 0, row 11 becomes row 3 of sheet 1, row 18 its row 10, and row 19 row 3 of sheet 2.
std::uint32_t WorkbookWriter::place(std::uint32_t row, std::uint32_t& sheetRow)
{
    std::uint32_t sheet = 0;
    sheetRow = row;
    if (row > m_rowsPerSheet) {
        const std::uint32_t perFurtherSheet = m_rowsPerSheet - 2;
        sheet = 1 + (row - m_rowsPerSheet - 1) / perFurtherSheet;
        sheetRow = 3 + (row - m_rowsPerSheet - 1) % perFurtherSheet;
    }
    // A jump in rows can pass over several sheets; those in between are still created, holding
    // just the repeated rows.
    while (m_sheetNames.size() <= sheet)
        startSheet();
    return sheet;
}

void WorkbookWriter::checkLength(std::uint32_t row, std::uint32_t column, std::size_t length) const
{
    if (length > MaxCellText)
        throw badValue("Cannot write row " + std::to_string(row) + ", column " + std::to_string(column)
                       + ": the text has " + std::to_string(length) + " characters, and a cell holds at most 32,767.");
}

void WorkbookWriter::setCell(std::uint32_t row, std::uint32_t column, std::string_view text, TextPrefix prefix)
{
    const bool quote = prefix == TextPrefix::Quote;
    // An empty cell writes nothing, so it loses nothing even past the last column.
    checkPlace(row, column, text.empty() && !quote);
    if (!utf8ToUtf16Strict(text, m_wide))
        throw badValue("Cannot write row " + std::to_string(row) + ", column " + std::to_string(column)
                       + ": the text is not valid UTF-8.");
    checkLength(row, column, m_wide.size());
    putText(row, column, text, m_wide, quote);
}

void WorkbookWriter::setCell(std::uint32_t row, std::uint32_t column, std::u16string_view text, TextPrefix prefix)
{
    const bool quote = prefix == TextPrefix::Quote;
    checkPlace(row, column, text.empty() && !quote);
    checkLength(row, column, text.size());
    // Unpaired surrogates become U+FFFD in a copy; well-formed text is used as it is.
    if (hasSurrogate(text)) {
        m_wide.assign(text);
        for (std::size_t i = 0; i < m_wide.size(); ++i) {
            const char16_t c = m_wide[i];
            // A high surrogate followed by a low one is a pair and is stepped over whole. A
            // replacement takes one unit for one, so the length checked above still holds.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < m_wide.size() && m_wide[i + 1] >= 0xDC00
                && m_wide[i + 1] <= 0xDFFF)
                ++i;
            else if (c >= 0xD800 && c <= 0xDFFF)
                m_wide[i] = 0xFFFD;
        }
        text = m_wide;
    }
    m_narrow.clear();
    // m_head stores UTF-8, so rows 1 and 2 need it even when the backend does not.
    if (row <= 2 || m_backend->wantsUtf8())
        appendUtf8(m_narrow, text);
    putText(row, column, m_narrow, text, quote);
}

void WorkbookWriter::putText(std::uint32_t row, std::uint32_t column, std::string_view utf8, std::u16string_view utf16,
                             bool quote)
{
    // Recorded even for an empty cell that writes nothing, so a later cell cannot go back before
    // it.
    m_lastRow = row;
    m_lastColumn = column;
    if (utf16.empty() && !quote)
        return;
    if (row <= 2)
        m_head.push_back({row, column, std::string(utf8), quote, HeadKind::Text, 0});
    try {
        std::uint32_t sheetRow = 0;
        place(row, sheetRow);
        m_backend->putText(sheetRow - 1, column - 1, utf8, utf16, quote);
    } catch (...) {
        // The backend may have taken in part of the cell, so the writer cannot go on. The caller
        // still gets the original exception.
        fail();
        throw;
    }
}

void WorkbookWriter::setNumber(std::uint32_t row, std::uint32_t column, double value)
{
    checkPlace(row, column, false);
    if (!std::isfinite(value))
        throw badValue("Cannot write row " + std::to_string(row) + ", column " + std::to_string(column)
                       + ": a cell cannot hold an infinite or undefined number.");
    putValue(row, column, value, HeadKind::Number);
}

void WorkbookWriter::setDate(std::uint32_t row, std::uint32_t column, double serial, DateStyle style)
{
    checkPlace(row, column, false);
    // The negated form also refuses NaN, which fails both comparisons. The upper limit is
    // exclusive: 2958465.5, noon on the last day, passes.
    if (!(serial >= 0 && serial < MaxDateSerial))
        throw badValue("Cannot write row " + std::to_string(row) + ", column " + std::to_string(column)
                       + ": a date cell holds dates from 1900-01-01 to 9999-12-31.");
    putValue(row, column, serial, style == DateStyle::DateTime ? HeadKind::DateTime : HeadKind::Date);
}

// Takes the same course as putText; the kind kept in m_head tells startSheet how to write the
// value again.
void WorkbookWriter::putValue(std::uint32_t row, std::uint32_t column, double value, HeadKind kind)
{
    m_lastRow = row;
    m_lastColumn = column;
    if (row <= 2)
        m_head.push_back({row, column, std::string(), false, kind, value});
    try {
        std::uint32_t sheetRow = 0;
        place(row, sheetRow);
        if (kind == HeadKind::Number)
            m_backend->putNumber(sheetRow - 1, column - 1, value);
        else
            m_backend->putDate(sheetRow - 1, column - 1, value, kind == HeadKind::DateTime);
    } catch (...) {
        fail();
        throw;
    }
}

void WorkbookWriter::save()
{
    if (m_state != State::Open)
        throw std::logic_error("WorkbookWriter: the workbook is already saved or closed");
    try {
        // The complete file is written first and committed last, so a failure while writing leaves
        // the target as it was.
        m_backend->writeTo(*m_target);
        m_target->commit();
    } catch (...) {
        fail();
        throw;
    }
    // From here on further cells and a second save are refused, and close no longer discards
    // anything.
    m_state = State::Saved;
    m_backend.reset();
    m_target.reset();
}

// Gives up the whole workbook: once the state is Closed, later cells and save throw logic_error.
void WorkbookWriter::fail()
{
    m_state = State::Closed;
    m_backend.reset();
    if (m_target)
        m_target->discard();
    m_target.reset();
}

void WorkbookWriter::close()
{
    // May be called repeatedly, and after save, where it keeps the finished file.
    if (m_state == State::Open)
        fail();
    m_state = State::Closed;
}

} // namespace workbook
