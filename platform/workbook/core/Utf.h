#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workbook/Codepage.h"

namespace workbook {

// Lenient, for what is read from files: UTF-16 to UTF-8 and back, unpaired surrogates and
// invalid UTF-8 bytes becoming U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// The same appended to `out`, which keeps its capacity from call to call (the writer's cells).
void appendUtf8(std::string& out, std::u16string_view text);
void appendUtf16LeAsUtf8(std::string& out, const std::uint8_t* data, std::size_t units);
std::u16string utf8ToUtf16Lenient(std::string_view text);

// Strict: UTF-8 to UTF-16 (what both workbook formats count and store) for text the writer is
// given. Returns false on a byte sequence that is not UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
inline bool utf8ToUtf16Strict(std::string_view in, std::u16string& out)
{
    // Never more UTF-16 units than UTF-8 bytes: fill a buffer that size, then trim.
    out.resize(in.size());
    char16_t* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    while (p < end) {
        unsigned c = *p;
        if (c < 0x80) {
            *o++ = static_cast<char16_t>(c);
            ++p;
            continue;
        }
        int extra;
        std::uint32_t cp;
        std::uint32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            out.clear();
            return false;
        }
        bool ok = end - p > extra;
        for (int i = 1; ok && i <= extra; ++i) {
            unsigned b = p[i];
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.clear();
            return false;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
        p += extra + 1;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return true;
}

void appendCodePoint(std::string& out, std::uint32_t cp);

// appendCodepageAsUtf8 and the other conversions of code pages: workbook/Codepage.h. Code page
// 1200 (the UTF-16 marker BIFF8 files carry) reads as Latin-1, which is what an 8-bit
// ("compressed") BIFF8 string means.

} // namespace workbook
