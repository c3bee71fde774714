/*
 * Converts text between UTF-8 and UTF-16, strictly in one direction and leniently in the other.
 * Decoding answers malformed input with false and an empty output, whereas encoding has no failure
 * result and puts U+FFFD in place of a lone surrogate. Neither direction keeps state between
 * calls.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace workbook {

// UTF-8 to UTF-16 (what both workbook formats count and store). Returns false on a byte sequence
// that is not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
inline bool utf8ToUtf16(std::string_view in, std::u16string& out)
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
        // The lead byte fixes three things: how many continuation bytes follow, its own payload
        // bits, and the smallest code point that needs this length. A stray continuation byte
        // (0x80 to 0xBF) or a lead of 0xF8 and up matches no pattern and is rejected.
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
        // Tested before the loop so that p[i] is not read past the end: a three-byte lead with one
        // byte after it has end - p == 2, which is not greater than 2.
        bool ok = end - p > extra;
        for (int i = 1; ok && i <= extra; ++i) {
            unsigned b = p[i];
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        // The minimum catches overlong forms: 0xC0 0x80 decodes to 0, which is below 0x80.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.clear();
            return false;
        }
        // U+1F600 leaves 0xF600 after the subtraction, which splits into 0xD83D and 0xDE00.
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

inline std::string utf16ToUtf8(std::u16string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint32_t cp = in[i];
        // A high surrogate counts only together with the low one after it; the pair is consumed at
        // once, hence the extra ++i.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace workbook
