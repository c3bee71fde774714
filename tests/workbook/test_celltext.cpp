// Cell texts: numbers as General shows them, dates as ISO text, date formats recognised.

#include "workbook/CellText.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace workbook;

TEST(CellText, NumbersAsTheGeneralFormatShowsThem)
{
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

TEST(CellText, DateSerialsAsIsoText)
{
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
    for (const auto& c : cases)
        EXPECT_EQ(formatDateSerial(c.serial, c.date1904), c.text) << c.serial << (c.date1904 ? " (1904)" : "");
}

TEST(CellText, DateFormatsAreRecognised)
{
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
    for (int i : {0, 1, 2, 9, 10, 11, 12, 13, 37, 44, 48, 49, 164})
        EXPECT_FALSE(isBuiltInDateFormat(static_cast<std::uint16_t>(i))) << i;
    EXPECT_EQ(errorText(0x07), "#DIV/0!");
    EXPECT_EQ(errorText(0x2A), "#N/A");
    EXPECT_EQ(errorText(0x1D), "#NAME?");
}
