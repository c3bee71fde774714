// Cell texts: numbers as General shows them, dates as ISO text, date formats recognised.

#include "workbook/CellText.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace workbook;

// The rows pin where plain digits give way to an exponent: 123456789012345 has 15 digits and stays
// plain, a sixteenth digit brings 1.23456789012346E+15, and on the small side 0.0001 stays plain
// while 0.00001 becomes 1E-05. The exponent carries its sign and at least two digits.
TEST(CellText, NumbersAsTheGeneralFormatShowsThem)
{
    // The -0.0 row needs the comparison by text: as numbers -0.0 and 0 are equal, so only the
    // string shows that the sign is dropped.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {1001, "1001"},
        {-2.5, "-2.5"},
        {3500.5, "3500.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"}, // 15 significant digits hide the binary rest
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {98765432109, "98765432109"},
        {123456789012345, "123456789012345"},
        {1234567890123456, "1.23456789012346E+15"},
        {1e20, "1E+20"},
        {-1.5e-7, "-1.5E-07"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1e100, "1E+100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatGeneral(c.value), c.text) << c.value;
}

// The whole part of a serial is the day and the fraction the time, so 45000.75 is 18:00 on day
// 45000. A serial outside the range of dates, such as -1 or 2958466, comes back as a plain number.
TEST(CellText, DateSerialsAsIsoText)
{
    // The two date systems lie 1462 days apart: 43538 in the 1904 system and 45000 in the 1900
    // system are both 2023-03-15. For 0.99999999 the time is 86399.999 seconds, which rounds to
    // 86400 and carries into day 1, leaving no time to show.
    const struct {
        double serial;
        bool date1904;
        const char* text;
    } cases[] = {
        {1, false, "1900-01-01"},
        {59, false, "1900-02-28"},
        {60, false, "1900-02-29"}, // the day the 1900 system counts and the calendar lacks
        {61, false, "1900-03-01"},
        {0, false, "1900-01-00"},
        {0.5, false, "12:00:00"},
        {45000, false, "2023-03-15"},
        {45000.75, false, "2023-03-15 18:00:00"},
        {45000 + 1.0 / 86400 * 3661, false, "2023-03-15 01:01:01"},
        {0.99999999, false, "1900-01-01"}, // rounded to the second
        {2958465, false, "9999-12-31"},
        {2958466, false, "2958466"},
        {-1, false, "-1"},
        {0, true, "1904-01-01"},
        {1, true, "1904-01-02"},
        {43538, true, "2023-03-15"},
    };
    // Serials 0 and 1 occur under both systems, so the message names the 1904 rows.
    for (const auto& c : cases)
        EXPECT_EQ(formatDateSerial(c.serial, c.date1904), c.text) << c.serial << (c.date1904 ? " (1904)" : "");
}

TEST(CellText, DateFormatsAreRecognised)
{
    // Date letters count only where they act as codes: the d in [Red], the quoted "Day" and the
    // escaped d in \d0 leave a format numeric.
    const struct {
        const char* format;
        bool date;
    } cases[] = {
        {"yyyy-mm-dd", true},
        {"m/d/yy h:mm", true},
        {"[h]:mm:ss", true},
        {"h:mm AM/PM", true},
        {"[$-409]d-mmm-yy", true},
        {"yyyy\"年\"m\"月\"d\"日\"", true},
        {"General", false},
        {"0.00", false},
        {"0.00E+00", false},
        {"#,##0_);[Red](#,##0)", false},
        {"\"Day\" 0", false},
        {"[Red]0.00", false},
        {"\\d0", false},
        {"@", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDateFormat(c.format), c.date) << c.format;
    for (int i : {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47})
        EXPECT_TRUE(isBuiltInDateFormat(static_cast<std::uint16_t>(i))) << i;
    // 13, 44 and 48 are the neighbours that fix the edges of the date ranges. 164 is refused here
    // although buildWorkbook gives that number a date format: a custom number means nothing
    // without its format string, which is for isDateFormat to judge.
    for (int i : {0, 1, 2, 9, 10, 11, 12, 13, 37, 44, 48, 49, 164})
        EXPECT_FALSE(isBuiltInDateFormat(static_cast<std::uint16_t>(i))) << i;
    EXPECT_EQ(errorText(0x07), "#DIV/0!");
    EXPECT_EQ(errorText(0x2A), "#N/A");
    EXPECT_EQ(errorText(0x1D), "#NAME?");
}

// A database's decimal text becomes a number cell only when the cell shows it unchanged.
TEST(CellText, ExactNumbersFromDatabaseTexts)
{
    // The value has to survive, not the spelling: -12.50 and +7 pass, but 0012 does not. Numbers
    // too large or too small for a double are refused instead of turning into infinity or zero.
    // `value` is read only where `number` is true.
    const struct {
        const char* text;
        bool number;
        double value;
    } cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"12", true, 12},
        {"-12.50", true, -12.5},
        {"+7", true, 7},
        {".5", true, 0.5},
        {"-.25", true, -0.25},
        {"0.1", true, 0.1},
        {"3.", true, 3},
        {"1E+3", true, 1000},
        {"2.5e-3", true, 0.0025},
        {"123456789012345", true, 123456789012345},   // 15 digits: shown as they are
        {"1234567890.12345", true, 1234567890.12345}, // 15 digits with a fraction
        {"0.000000000000001", true, 1e-15},           // leading zeros of a fraction count for nothing
        {"100000000000000000000", true, 1e20},        // one significant digit
        {"1234567890123456", false, 0},               // 16 digits: a spreadsheet would show ...450
        {"12345678901234567890", false, 0},           // an account number
        {"0.1234567890123456", false, 0},
        {"0012", false, 0}, // a code: its zeros stay
        {"00", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {".", false, 0},
        {" 12", false, 0},
        {"12 ", false, 0},
        {"1,000", false, 0},
        {"12abc", false, 0},
        {"1e", false, 0},
        {"1e99999", false, 0},
        {"1e400", false, 0},
        {"1e-400", false, 0},
        {"NaN", false, 0},
        {"inf", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        const std::optional<double> got = exactNumber(c.text);
        EXPECT_EQ(got.has_value(), c.number) << '"' << c.text << '"';
        // EXPECT_EQ does not stop the test, so an empty result must not be dereferenced here.
        if (got && c.number) {
            // Exact equality is meant: the parsed double must be the very one the compiler makes
            // of the literal.
            EXPECT_EQ(*got, c.value) << c.text;
            if (c.value == 0) {
                // -0.0 == 0 holds, so the comparison above cannot see a sign left over from "-0".
                EXPECT_FALSE(std::signbit(*got)) << c.text; // -0 shows as 0
            }
        }
    }
}

// Dates and times as databases print them, to serials formatDateSerial reads back.
TEST(CellText, DateSerialsFromIsoTexts)
{
    // 1900-02-28 is 59 and 1900-03-01 is 61, because serial 60 belongs to the invented leap day.
    const struct {
        const char* text;
        bool date;
        double serial;
        // Tells whether the time differs from midnight, not whether the text has one: 00:00:00
        // gives false, 00:00:00.5 gives true.
        bool hasTime;
        const char* back; // formatDateSerial of the serial
    } cases[] = {
        {"1900-01-01", true, 1, false, "1900-01-01"},
        {"1900-02-28", true, 59, false, "1900-02-28"},
        {"1900-03-01", true, 61, false, "1900-03-01"}, // past the day the system invents
        {"2023-03-15", true, 45000, false, "2023-03-15"},
        {"2024-02-29", true, 45351, false, "2024-02-29"},
        {"9999-12-31", true, 2958465, false, "9999-12-31"},
        {"2023-03-15 18:00:00", true, 45000.75, true, "2023-03-15 18:00:00"},
        {"2023-03-15T01:01:01", true, 45000 + 3661.0 / 86400, true, "2023-03-15 01:01:01"},
        {"2023-03-15 00:00:00", true, 45000, false, "2023-03-15"}, // a date column's midnight
        {"2023-03-15 12:00", true, 45000.5, true, "2023-03-15 12:00:00"},
        {"2023-03-15 00:00:00.5", true, 45000 + 0.5 / 86400, true, "2023-03-15 00:00:01"},
        {"1899-12-31", false, 0, false, ""}, // before what a date cell holds
        {"2023-02-29", false, 0, false, ""},
        {"2023-13-01", false, 0, false, ""},
        {"2023-00-10", false, 0, false, ""},
        {"2023-1-5", false, 0, false, ""},
        {"2023-03-15 24:00:00", false, 0, false, ""},
        {"2023-03-15 12:60", false, 0, false, ""},
        {"2023-03-15x", false, 0, false, ""},
        {"2023-03-15 ", false, 0, false, ""},
        {"20230315", false, 0, false, ""},
        {"", false, 0, false, ""},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so a dateSerial that leaves it unset fails
        // the row.
        bool hasTime = !c.hasTime;
        const std::optional<double> got = dateSerial(c.text, &hasTime);
        EXPECT_EQ(got.has_value(), c.date) << '"' << c.text << '"';
        if (!got || !c.date)
            continue;
        // Times such as 3661/86400 have no exact binary form; 1e-9 of a day is under a
        // ten-thousandth of a second.
        EXPECT_NEAR(*got, c.serial, 1e-9) << c.text;
        EXPECT_EQ(hasTime, c.hasTime) << c.text;
        // Read back in the 1900 system, the one these serials count in; with true, 45000 would
        // come out as 2027-03-16.
        EXPECT_EQ(formatDateSerial(*got, false), c.back) << c.text;
    }
}
