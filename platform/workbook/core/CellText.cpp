#include "workbook/CellText.h"

#include "core/CivilDate.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace workbook {

namespace {

// Digits and decimal exponent of a number written as "[-]d.ddde[+-]x".
int splitScientific(const char* p, const char* end, char* digits, int& exponent)
{
    int n = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && n < 20)
            digits[n++] = *p;
    exponent = 0;
    if (p < end) {
        ++p;
        bool neg = false;
        if (p < end && (*p == '-' || *p == '+'))
            neg = *p++ == '-';
        for (; p < end; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (neg)
            exponent = -exponent;
    }
    return n;
}

} // namespace

std::string formatGeneral(double value)
{
    std::string out;
    appendGeneral(out, value);
    return out;
}

void appendGeneral(std::string& out, double value)
{
    if (std::isnan(value) || std::isinf(value)) {
        out += "#NUM!";
        return;
    }
    if (value == 0) {
        out += '0';
        return;
    }
    char buf[48];
    // Whole numbers of up to 15 digits, the usual content of a sheet, directly.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
        out.append(buf, r.ptr);
        return;
    }
    const bool negative = value < 0;
    const double magnitude = negative ? -value : value;
    // The shortest exact form is enough when it has at most 15 digits; otherwise round to
    // 15 significant digits, as the General format keeps them.
    char digits[24];
    int exponent = 0;
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    int n = splitScientific(buf, r.ptr, digits, exponent);
    if (n > 15) {
        const int len = std::snprintf(buf, sizeof buf, "%.14e", magnitude);
        n = splitScientific(buf, buf + len, digits, exponent);
    }
    while (n > 1 && digits[n - 1] == '0')
        --n;

    if (negative)
        out += '-';
    if (exponent < -4 || exponent >= 15) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, static_cast<size_t>(n - 1));
        }
        out += 'E';
        out += exponent < 0 ? '-' : '+';
        const int e = exponent < 0 ? -exponent : exponent;
        if (e < 10)
            out += '0';
        out += std::to_string(e);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<size_t>(n));
    } else {
        const int intDigits = exponent + 1;
        for (int i = 0; i < intDigits; ++i)
            out += i < n ? digits[i] : '0';
        if (n > intDigits) {
            out += '.';
            out.append(digits + intDigits, static_cast<size_t>(n - intDigits));
        }
    }
}

namespace {

constexpr long long kDays1899_12_30 = -25569; // days from 1970-01-01
constexpr long long kDays1904_01_01 = -24107;

} // namespace

std::string formatDateSerial(double serial, bool date1904)
{
    if (!(serial >= 0) || serial > 2958465.99999) // 9999-12-31 in the 1900 system
        return formatGeneral(serial);
    long long totalSeconds = std::llround(serial * 86400.0);
    long long day = totalSeconds / 86400;
    long long secs = totalSeconds % 86400;

    char buf[40];
    auto timePart = [&](char* out, size_t size) {
        std::snprintf(out, size, "%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
    };
    if (day == 0 && secs != 0) {
        timePart(buf, sizeof buf);
        return buf;
    }

    int y;
    unsigned m, d;
    if (!date1904 && day == 60) {
        y = 1900;
        m = 2;
        d = 29;
    } else {
        long long days;
        if (date1904)
            days = kDays1904_01_01 + day;
        else if (day < 60)
            days = kDays1899_12_30 + day + 1; // the system counts a 29 February 1900
        else
            days = kDays1899_12_30 + day;
        civilFromDays(days, y, m, d);
    }
    if (!date1904 && day == 0) {
        // Serial 0 in the 1900 system is "day 0 of January 1900"; the calendar has no such day.
        std::snprintf(buf, sizeof buf, "1900-01-00");
        return buf;
    }
    int len = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    if (secs != 0) {
        buf[len++] = ' ';
        timePart(buf + len, sizeof buf - static_cast<size_t>(len));
    }
    return buf;
}

std::string errorText(std::uint8_t code)
{
    switch (code) {
    case 0x00:
        return "#NULL!";
    case 0x07:
        return "#DIV/0!";
    case 0x0F:
        return "#VALUE!";
    case 0x17:
        return "#REF!";
    case 0x1D:
        return "#NAME?";
    case 0x24:
        return "#NUM!";
    case 0x2A:
        return "#N/A";
    case 0x2B:
        return "#GETTING_DATA";
    default:
        return "#ERR" + std::to_string(code);
    }
}

bool isBuiltInDateFormat(std::uint16_t formatIndex)
{
    return (formatIndex >= 14 && formatIndex <= 22)
        || (formatIndex >= 45 && formatIndex <= 47)
        // Far-East built-ins (year/month/day in CJK locales).
        || (formatIndex >= 27 && formatIndex <= 36) || (formatIndex >= 50 && formatIndex <= 58);
}

bool isDateFormat(const std::string& format)
{
    const size_t n = format.size();
    if (n == 0)
        return false;
    // "General" holds an 'e' and an 'l', nothing of a date.
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(format[i]);
        switch (c) {
        case '"': {
            size_t close = format.find('"', i + 1);
            if (close == std::string::npos)
                return false;
            i = close;
            break;
        }
        case '\\':
        case '_':
        case '*':
            ++i; // the next character is literal (or padding)
            break;
        case '[': {
            size_t close = format.find(']', i + 1);
            if (close == std::string::npos)
                return false;
            std::string inner = format.substr(i + 1, close - i - 1);
            bool elapsed = !inner.empty();
            for (char ch : inner) {
                char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (lc != 'h' && lc != 'm' && lc != 's')
                    elapsed = false;
            }
            if (elapsed)
                return true;
            i = close;
            break;
        }
        case ';':
            return false; // only the first (positive) section decides
        default: {
            char lc = static_cast<char>(std::tolower(c));
            if (lc == 'd' || lc == 'm' || lc == 'y' || lc == 'h' || lc == 's')
                return true;
            break;
        }
        }
    }
    return false;
}

} // namespace workbook

namespace workbook {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `at`.
bool readDigits(std::string_view text, std::size_t& at, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++at) {
        if (at >= text.size() || !digit(text[at]))
            return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

} // namespace

std::optional<double> exactNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    const std::size_t wholeStart = i;
    while (i < text.size() && digit(text[i]))
        ++i;
    const std::size_t wholeDigits = i - wholeStart;
    // "0012" is a code, not the number 12; "0", "0.5" and "-0.25" are numbers.
    if (wholeDigits > 1 && text[wholeStart] == '0')
        return std::nullopt;
    std::size_t fractionDigits = 0;
    std::size_t fractionStart = i;
    if (i < text.size() && text[i] == '.') {
        fractionStart = ++i;
        while (i < text.size() && digit(text[i]))
            ++i;
        fractionDigits = i - fractionStart;
    }
    if (wholeDigits + fractionDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < text.size() && (text[e] == '-' || text[e] == '+'))
            ++e;
        const std::size_t expStart = e;
        while (e < text.size() && digit(text[e]) && e - expStart < 4)
            ++e;
        if (e == expStart)
            return std::nullopt;
        i = e;
    }
    if (i != text.size())
        return std::nullopt;

    // Significant digits: from the first non-zero digit to the last non-zero one.
    int significant = 0;
    {
        int first = -1, last = -1, at = 0;
        auto scan = [&](std::size_t from, std::size_t count) {
            for (std::size_t k = from; k < from + count; ++k, ++at)
                if (text[k] != '0') {
                    if (first < 0)
                        first = at;
                    last = at;
                }
        };
        scan(wholeStart, wholeDigits);
        scan(fractionStart, fractionDigits);
        significant = first < 0 ? 0 : last - first + 1;
    }
    if (significant > 15)
        return std::nullopt;

    double value = 0;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(begin, text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    // Below the normal range a double keeps fewer digits than the text has.
    if (value != 0 && std::fabs(value) < 1e-300)
        return std::nullopt;
    if (value == 0 && significant != 0)
        return std::nullopt;
    return value + 0.0; // -0 is 0
}

std::optional<double> dateSerial(std::string_view text, bool* hasTime)
{
    std::size_t at = 0;
    int y, m, d;
    if (!readDigits(text, at, 4, y) || at >= text.size() || text[at++] != '-' || !readDigits(text, at, 2, m)
        || at >= text.size() || text[at++] != '-' || !readDigits(text, at, 2, d))
        return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || y < 1900)
        return std::nullopt;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > monthDays[m - 1] + (m == 2 && leap ? 1 : 0))
        return std::nullopt;
    double seconds = 0;
    if (at < text.size()) {
        if (text[at] != ' ' && text[at] != 'T')
            return std::nullopt;
        ++at;
        int hh, mm, ss = 0;
        if (!readDigits(text, at, 2, hh) || at >= text.size() || text[at++] != ':' || !readDigits(text, at, 2, mm))
            return std::nullopt;
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (!readDigits(text, at, 2, ss))
                return std::nullopt;
        }
        if (hh > 23 || mm > 59 || ss > 59)
            return std::nullopt;
        double fraction = 0;
        if (at < text.size() && text[at] == '.') {
            double scale = 0.1;
            const std::size_t start = ++at;
            for (; at < text.size() && digit(text[at]); ++at, scale /= 10)
                fraction += (text[at] - '0') * scale;
            if (at == start)
                return std::nullopt;
        }
        if (at != text.size())
            return std::nullopt;
        seconds = hh * 3600.0 + mm * 60.0 + ss + fraction;
    }
    long long days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kDays1899_12_30;
    if (days < 61)
        days -= 1; // before 1900-03-01 the system's serials are one less (it counts 1900-02-29)
    if (hasTime)
        *hasTime = seconds != 0;
    return static_cast<double>(days) + seconds / 86400.0;
}

} // namespace workbook
