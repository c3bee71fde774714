/*
 * Splits a stream into CSV records and quotes fields for output. The reader carries its line count
 * and start flag from call to call and looks at most one character ahead, so the stream must not
 * be read elsewhere in between.
 */
#include "Csv.h"

namespace xlstool {

int CsvReader::get() { return m_in.get(); }

bool CsvReader::next(std::vector<std::string>& fields)
{
    fields.clear();
    if (!m_started) {
        m_started = true;
        // A byte-order mark is no part of the first field.
        if (m_in.peek() == 0xEF) {
            char bom[3];
            m_in.read(bom, 3);
            // A short read sets the stream's fail state, which must be cleared before the bytes
            // can be put back.
            if (m_in.gcount() != 3 || std::string_view(bom, 3) != "\xEF\xBB\xBF") {
                m_in.clear();
                for (std::streamsize i = m_in.gcount(); i > 0; --i)
                    m_in.unget();
            }
        }
    }
    int c = get();
    if (c == EOF)
        return false;
    m_recordLine = m_line;

    std::string field;
    for (;;) {
        if (c == '"' && field.empty()) {
            const std::size_t opened = m_line;
            for (;;) {
                c = get();
                if (c == EOF)
                    throw CsvError("line " + std::to_string(opened) + ": a quoted field is never closed");
                if (c == '"') {
                    // The character after a quote decides: a second quote stands for one quote in
                    // the field, anything else ends the quoted part and stays in c for the checks
                    // below.
                    c = get();
                    if (c != '"')
                        break;
                } else if (c == '\n') {
                    ++m_line;
                }
                field.push_back(static_cast<char>(c));
            }
            if (c != ',' && c != '\n' && c != '\r' && c != EOF)
                throw CsvError("line " + std::to_string(m_line)
                               + ": a closing quote must be followed by a comma or the end of the line");
        } else {
            while (c != ',' && c != '\n' && c != '\r' && c != EOF) {
                field.push_back(static_cast<char>(c));
                c = get();
            }
        }
        fields.push_back(std::move(field));
        field.clear();
        if (c == ',') {
            // A comma promises another field, even at the end of the input: "a," gives "a" and an
            // empty field.
            c = get();
            continue;
        }
        if (c == '\r' && m_in.peek() == '\n')
            get();
        if (c != EOF)
            ++m_line;
        return true;
    }
}

void appendCsvField(std::string& line, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        line.append(field);
        return;
    }
    line.push_back('"');
    for (char c : field) {
        if (c == '"')
            line.push_back('"');
        line.push_back(c);
    }
    line.push_back('"');
}

} // namespace xlstool
