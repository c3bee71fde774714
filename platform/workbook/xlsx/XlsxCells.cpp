#include "xlsx/XlsxCells.h"

#include "core/CivilDate.h"
#include "xlsx/XlsxPackage.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace workbook::xlsx {

namespace {

int errorCodeOf(std::string_view text)
{
    static const struct {
        const char* text;
        int code;
    } known[] = {{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F}, {"#REF!", 0x17},
                 {"#NAME?", 0x1D}, {"#NUM!", 0x24},   {"#N/A", 0x2A},    {"#GETTING_DATA", 0x2B}};
    const std::string_view s = trimXml(text);
    for (const auto& k : known)
        if (s == k.text)
            return k.code;
    return -1;
}

constexpr bool littleEndian()
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return false;
#else
    return true;
#endif
}

// True when long double carries a 64-bit significand and divides at that precision (x87 with its
// usual control word; a runtime set to 53 bits would round twice).
bool extendedPrecision()
{
    if constexpr (std::numeric_limits<long double>::digits != 64 || sizeof(long double) < 10) {
        return false;
    } else {
        static const bool ok = [] {
            volatile long double one = 1.0L, tiny = std::ldexp(1.0L, -63);
            const long double sum = one + tiny;
            return sum != one;
        }();
        return ok;
    }
}

// The value of eight decimal digits at p, when all eight are digits: the bytes read as one
// little-endian word, pairs of digits combined, then the four pairs with two multiplications.
bool eightDigits(const char* p, std::uint64_t& value)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (!littleEndian())
        w = __builtin_bswap64(w);
    constexpr std::uint64_t High = 0xF0F0F0F0F0F0F0F0u, Threes = 0x3030303030303030u;
    // Every byte 0x30-0x3F, and still below 0x40 when 6 is added: '0'-'9'.
    if ((w & High) != Threes || ((w + 0x0606060606060606u) & High) != Threes)
        return false;
    w -= Threes;                                                  // byte k: the k-th digit
    w = w * 10 + (w >> 8);                                        // bytes 0, 2, 4, 6: the pairs of digits
    const std::uint64_t first = w & 0x000000FF000000FFu;          // pairs 1 and 3
    const std::uint64_t second = (w >> 16) & 0x000000FF000000FFu; // pairs 2 and 4
    value = (first * (100 + (std::uint64_t{1000000} << 32)) + second * (1 + (std::uint64_t{10000} << 32))) >> 32;
    return true;
}

// digits * 10^-scale rounded to double through one extended-precision division: `digits` (up to
// 19 of them) and the power of ten are exact in long double. That rounds twice, so a quotient
// near a double's halfway point (where digits dropped after the 19th could also move it across)
// is refused, to go to the general parser.
bool divideExtended(std::uint64_t digits, int scale, double& value)
{
    static const long double powers[]
        = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
           1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
    if (digits == 0 || scale > 27 || !extendedPrecision())
        return false;
    const long double quotient = static_cast<long double>(digits) / powers[scale];
    // The 11 bits of the 64-bit significand below a double's: 0x400 is the halfway point. The
    // x87 format keeps the significand, integer bit included, in its first eight bytes.
    std::uint64_t significand;
    std::memcpy(&significand, &quotient, sizeof significand);
    const int below = static_cast<int>(significand & 0x7FF);
    if (below > 0x400 - 64 && below < 0x400 + 64)
        return false;
    value = static_cast<double>(quotient);
    return std::isnormal(value);
}

} // namespace

ValueType valueTypeOf(std::string_view t)
{
    if (t == "s")
        return ValueType::SharedString;
    if (t == "inlineStr")
        return ValueType::InlineString;
    if (t == "str")
        return ValueType::FormulaString;
    if (t == "b")
        return ValueType::Boolean;
    if (t == "e")
        return ValueType::Error;
    if (t == "d")
        return ValueType::Date;
    return ValueType::Number;
}

std::string_view trimXml(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool parseXmlNumber(std::string_view text, double& value)
{
    std::string_view s = trimXml(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    // A plain decimal (no exponent), as nearly every cell holds, without the general parser: its
    // first 19 significant digits and how many of them follow the point, in one pass. Some
    // writers save every non-integer with 21 digits ("14.6999999999999992895").
    const bool negative = s.front() == '-';
    std::uint64_t digits = 0;
    int kept = 0, scale = 0;
    bool point = false, any = false, plain = true;
    for (std::size_t i = negative ? 1 : 0; i < s.size() && plain; ++i) {
        std::uint64_t eight;
        if (digits != 0 && kept <= 11 && s.size() - i >= 8 && eightDigits(s.data() + i, eight)) {
            digits = digits * 100000000 + eight;
            kept += 8;
            scale += point ? 8 : 0;
            i += 7;
            continue;
        }
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (kept < 19) {
                kept += digits != 0 || c != '0';
                digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
                scale += point;
            } else {
                plain = point; // digits past the 19th: dropped after the point, too many before it
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            plain = false;
        }
    }
    if (plain && any && s.back() != '.') {
        static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        double v;
        // Digits and the power of ten exact as doubles: one division rounds correctly.
        const bool exact = digits <= (std::uint64_t{1} << 53) && scale <= 22;
        if (exact)
            v = static_cast<double>(digits) / powers[scale];
        if (exact || divideExtended(digits, scale, v)) {
            value = negative ? -v : v;
            return true;
        }
    }
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(value);
}

bool parseXmlIndex(std::string_view text, std::uint32_t& value)
{
    const std::string_view s = trimXml(text);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parseIsoDate(std::string_view text, bool date1904, double& serial)
{
    const std::string_view s = trimXml(text);
    auto number = [&](std::size_t at, std::size_t len, int& out) {
        if (at + len > s.size())
            return false;
        out = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    if (s.empty())
        return false;
    double days = 0;
    std::size_t at = 0;
    int y, mo, d;
    if (number(0, 4, y) && s.size() >= 10 && s[4] == '-' && number(5, 2, mo) && s[7] == '-' && number(8, 2, d)) {
        if (mo < 1 || mo > 12 || d < 1 || d > 31)
            return false;
        const long long epoch = date1904 ? daysFromCivil(1904, 1, 1) : daysFromCivil(1899, 12, 30);
        days = static_cast<double>(daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - epoch);
        // The 1900 system counts a 29 February 1900 that the calendar lacks.
        if (!date1904 && days < 61)
            days -= 1;
        at = 10;
        if (at < s.size() && (s[at] == 'T' || s[at] == ' '))
            ++at;
    }
    int h = 0, mi = 0, sec = 0;
    double fraction = 0;
    if (at < s.size()) {
        if (!(number(at, 2, h) && at + 5 <= s.size() && s[at + 2] == ':' && number(at + 3, 2, mi)))
            return false;
        at += 5;
        if (at < s.size() && s[at] == ':') {
            if (!number(at + 1, 2, sec))
                return false;
            at += 3;
            if (at < s.size() && s[at] == '.') {
                double scale = 0.1;
                for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10)
                    fraction += (s[at] - '0') * scale;
            }
        }
        if (at < s.size() && s[at] == 'Z')
            ++at;
        if (at != s.size() || h > 24 || mi > 59 || sec > 60)
            return false;
    }
    serial = days + (h * 3600 + mi * 60 + sec + fraction) / 86400.0;
    return serial >= 0;
}

bool decodeCell(CellXml& xml, const CellContext& context, Cell& c, bool& ownText)
{
    c = Cell();
    c.row = xml.row;
    c.col = static_cast<std::uint16_t>(xml.col);
    c.formula = xml.formula;
    ownText = false;
    auto textOfItsOwn = [&]() {
        c.kind = CellKind::Text;
        ownText = true;
        return true;
    };
    const bool hasSomething = xml.type == ValueType::InlineString ? xml.haveInline || xml.haveValue : xml.haveValue;
    if (!hasSomething) {
        // No value: a cell holding only a format, as BLANK in .xls, is not kept; a formula
        // without a saved result is kept as an empty result.
        c.kind = CellKind::Empty;
        return c.formula;
    }
    switch (xml.type) {
    case ValueType::InlineString:
    case ValueType::FormulaString:
        unescapeXstring(xml.value);
        return textOfItsOwn();
    case ValueType::SharedString: {
        std::uint32_t index;
        if (parseXmlIndex(xml.value, index) && index < context.sharedCount) {
            c.kind = CellKind::Text;
            c.text = index;
            return true;
        }
        xml.value.clear(); // an index past the table: an empty text, not a refusal
        return textOfItsOwn();
    }
    case ValueType::Boolean: {
        const std::string_view v = trimXml(xml.value);
        c.kind = CellKind::Boolean;
        c.number = (v == "1" || v == "true") ? 1 : 0;
        return true;
    }
    case ValueType::Error: {
        const int code = errorCodeOf(xml.value);
        if (code < 0) {
            xml.value = std::string(trimXml(xml.value)); // an error newer than the codes (#SPILL!)
            return textOfItsOwn();
        }
        c.kind = CellKind::Error;
        c.number = code;
        return true;
    }
    case ValueType::Date: {
        double serial;
        if (!parseIsoDate(xml.value, context.date1904, serial))
            return textOfItsOwn();
        c.kind = CellKind::Date;
        c.number = serial;
        return true;
    }
    case ValueType::Number:
        break;
    }
    double v;
    if (!parseXmlNumber(xml.value, v)) {
        if (trimXml(xml.value).empty()) {
            c.kind = CellKind::Empty;
            return c.formula;
        }
        return textOfItsOwn();
    }
    const bool date = context.dateStyles && xml.style < context.dateStyles->size() && (*context.dateStyles)[xml.style];
    c.kind = date ? CellKind::Date : CellKind::Number;
    c.number = v + 0.0;
    return true;
}

} // namespace workbook::xlsx
