#pragma once

// BIFF records built by hand for the tests: the cases real writers rarely produce (LABEL and
// RSTRING cells, Excel 2 records, FILEPASS, cut data).

#include "io/ByteIo.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace biffbuild {

using Bytes = std::vector<std::uint8_t>;

struct Stream {
    Bytes b;
    std::size_t record(std::uint16_t type, const Bytes& data)
    {
        const std::size_t at = b.size();
        Bytes h(4);
        workbook::putLe16(h.data(), type);
        workbook::putLe16(h.data() + 2, static_cast<std::uint16_t>(data.size()));
        b.insert(b.end(), h.begin(), h.end());
        b.insert(b.end(), data.begin(), data.end());
        return at;
    }
};

inline Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes u32(std::uint32_t v)
{
    Bytes b(4);
    workbook::putLe32(b.data(), v);
    return b;
}
inline Bytes f64(double v)
{
    Bytes b(8);
    workbook::putLeDouble(b.data(), v);
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes raw(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
// UTF-16LE of a UTF-8 literal made only of BMP characters.
inline Bytes utf16(const std::u16string& s)
{
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}
inline Bytes cell(std::uint16_t row, std::uint16_t col, std::uint16_t xf) { return cat({u16(row), u16(col), u16(xf)}); }


} // namespace biffbuild
