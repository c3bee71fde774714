#include "workbook/CellText.h"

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

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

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
