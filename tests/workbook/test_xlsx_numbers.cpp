// The numbers of a sheet's <v> elements are read to the double nearest the decimal written, as
// the general parser (std::from_chars) reads it, whichever shortcut the reader takes: short
// decimals, the long ones some writers save (21 significant digits), and the decimals that lie
// on or next to a halfway point between two doubles, where a shortcut that rounds twice errs.

#include "xlsx/XlsxCells.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using workbook::xlsx::parseXmlNumber;

namespace {

std::uint64_t bitsOf(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

void expectAsTheGeneralParser(const std::string& text)
{
    double reference = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), reference);
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    double ours = 0;
    ASSERT_TRUE(parseXmlNumber(text, ours)) << text;
    EXPECT_EQ(bitsOf(ours + 0.0), bitsOf(reference + 0.0)) << text << ": " << ours << " against " << reference;
}

// The exact decimal expansion of the halfway point between `d` and the next double up.
std::string halfwayAbove(double d)
{
    const double next = std::nextafter(d, INFINITY);
    // d and next differ in the last bit; their mean has one more bit, so 60 decimals hold it whole
    // for the magnitudes used here.
    char text[128];
    std::snprintf(text, sizeof text, "%.60Lf", (static_cast<long double>(d) + next) / 2);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

} // namespace

TEST(XlsxNumbers, EveryDecimalReadsAsTheGeneralParserReadsIt)
{
    const std::vector<std::string> written = {"0",
                                              "-0",
                                              "7",
                                              "100838",
                                              "14.7",
                                              "14.6999999999999992895",
                                              "16.3999999999999985789",
                                              "-2.5",
                                              "0.1000000000000000055511",
                                              "123456789012345678",
                                              "1234567890123456789",
                                              "12345678901234567890",
                                              "9007199254740993",
                                              "9007199254740993.0000000001",
                                              "1234567890123456.5",
                                              "0.000000000000000000000000001",
                                              "0.00000000000000000000000000123",
                                              "3.14159265358979323846264338327950288",
                                              "1e5",
                                              "2.5E-3",
                                              " 42 ",
                                              "+3.5",
                                              "99999999999999999999.5",
                                              "0.30000000000000004440892098500626"};
    for (const std::string& text : written) {
        std::string trimmed = text;
        while (!trimmed.empty() && trimmed.front() == ' ')
            trimmed.erase(0, 1);
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        if (!trimmed.empty() && trimmed.front() == '+')
            trimmed.erase(0, 1);
        double reference = 0, ours = 0;
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), reference);
        ASSERT_TRUE(parseXmlNumber(text, ours)) << text;
        EXPECT_EQ(bitsOf(ours + 0.0), bitsOf(reference + 0.0)) << text;
    }

    // Not numbers, however much of them looks like one (':' and '/' lie next to the digits).
    for (const char* text :
         {"1.2345678a", "12345678:9", "9.87654321/1", "1.1234567:12", "--1", "1..2", "abc", "1.5e", "", "-", "."}) {
        double ignored;
        EXPECT_FALSE(parseXmlNumber(text, ignored)) << text;
    }

    // Random doubles as writers print them: 21, 20, 17 and 15 significant digits, in the
    // magnitudes of amounts and of fractions.
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> amounts(0, 1e7), fractions(0, 1);
    for (int i = 0; i < 200000; ++i) {
        const double d = i % 2 ? amounts(random) : fractions(random) * std::pow(10.0, -(i % 9));
        for (const char* format : {"%.21g", "%.20g", "%.17g", "%.15g"}) {
            char text[64];
            std::snprintf(text, sizeof text, format, i % 3 ? d : -d);
            if (std::strchr(text, 'e'))
                continue;
            expectAsTheGeneralParser(text);
            if (HasFailure())
                return;
        }
    }

    // Halfway points written out whole, and a hair above and below them.
    for (int i = 0; i < 20000; ++i) {
        const double d = i % 2 ? amounts(random) : 1 + fractions(random);
        const std::string half = halfwayAbove(d);
        for (const std::string& text : {half, half + "000001", half.substr(0, half.size() - 1)}) {
            expectAsTheGeneralParser(text);
            if (HasFailure())
                return;
        }
    }
}
