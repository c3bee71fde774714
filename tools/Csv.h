#pragma once
// CSV as xlstool reads and prints it (RFC 4180: fields separated by commas, quoted with double
// quotes when they hold a comma, a quote or a line break, a quote inside doubled).

#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xlstool {

class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads records one at a time, so a file of any length passes through in constant memory.
// Accepts \n, \r\n and \r line ends and a UTF-8 byte-order mark at the start.
class CsvReader {
public:
    explicit CsvReader(std::istream& in)
        : m_in(in)
    {
    }
    // The next record's fields; false at the end of the input. A blank line is one empty field.
    // Throws CsvError naming the line for a quoted field that is never closed or is followed by
    // anything but a comma or a line end.
    bool next(std::vector<std::string>& fields);
    // Line on which the last record returned started (from 1).
    std::size_t line() const { return m_recordLine; }

private:
    int get();
    std::istream& m_in;
    std::size_t m_line = 1;
    std::size_t m_recordLine = 0;
    bool m_started = false;
};

// Appends one field to a line being built, quoted when it must be.
void appendCsvField(std::string& line, std::string_view field);

} // namespace xlstool
