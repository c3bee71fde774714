// The CSV that xlstool reads and prints.
#include "Csv.h"

#include <gtest/gtest.h>

#include <sstream>

using xlstool::CsvError;
using xlstool::CsvReader;

namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads until next() returns false. A CsvError passes through to the caller, which the test of
// malformed input relies on.
Records readAll(const std::string& text)
{
    std::istringstream in(text);
    CsvReader reader(in);
    Records records;
    std::vector<std::string> fields;
    while (reader.next(fields))
        records.push_back(fields);
    return records;
}

TEST(Csv, readsRecords)
{
    struct Case {
        std::string input;
        Records expected;
    };
    // LF, CRLF and a lone CR each end a record, and the last record needs no line end. A blank
    // line is a record with one empty field, while empty input has no records. A whole byte order
    // mark is dropped, but two of its three bytes are data, as is a quote inside an unquoted
    // field.
    const Case cases[] = {
        {"a,b,c\n", {{"a", "b", "c"}}},
        {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a\rb\n", {{"a"}, {"b"}}},
        {"\"x,y\",\"he said \"\"hi\"\"\"\n", {{"x,y", "he said \"hi\""}}},
        {"\"multi\nline\",z\nnext\n", {{"multi\nline", "z"}, {"next"}}},
        {"\"crlf\r\ninside\"\r\n", {{"crlf\r\ninside"}}},
        {"\n", {{""}}},
        {"a,\n,\n", {{"a", ""}, {"", ""}}},
        {"\"\",x\n", {{"", "x"}}},
        {"\xEF\xBB\xBF"
         "a,b\n",
         {{"a", "b"}}},
        {"\xEF\xBB"
         "x\n",
         {{"\xEF\xBB"
           "x"}}},
        {"单位编码,单位名称\n001001,财政局\n", {{"单位编码", "单位名称"}, {"001001", "财政局"}}},
        {"a\"b,c\n", {{"a\"b", "c"}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAll(c.input), c.expected) << c.input;
}

TEST(Csv, malformedInputNamesTheLine)
{
    struct Case {
        std::string input;
        std::string line;
    };
    const Case cases[] = {
        {"\"never closed", "line 1:"},
        {"a\n\"x\"y\n", "line 2:"},
        {"a\nb\n\"multi\nline", "line 3:"},
    };
    for (const Case& c : cases) {
        try {
            readAll(c.input);
            ADD_FAILURE() << "accepted: " << c.input;
        } catch (const CsvError& e) {
            // rfind with position 0 matches only at the start, so the message must begin with the
            // line.
            EXPECT_EQ(std::string(e.what()).rfind(c.line, 0), 0u) << e.what();
        }
    }
}

TEST(Csv, fieldsAreQuotedOnlyWhenTheyMustBe)
{
    // A lone CR needs quotes too, because the reader would take it for a line end.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"中文", "中文"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"x\"", "\"say \"\"x\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& c : cases) {
        std::string line;
        xlstool::appendCsvField(line, c.first);
        EXPECT_EQ(line, c.second);
        EXPECT_EQ(readAll(line + "\n"), Records{{c.first}}); // and it reads back
    }
}

} // namespace
