#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace workbook {

// UTF-16 (as stored in the files) to UTF-8 and back. Unpaired surrogates become U+FFFD;
// invalid UTF-8 bytes become U+FFFD.
std::string utf16ToUtf8(const std::u16string& text);
void appendUtf16LeAsUtf8(std::string& out, const std::uint8_t* data, std::size_t units);
std::u16string utf8ToUtf16(const std::string& text);
void appendCodePoint(std::string& out, std::uint32_t cp);

// 8-bit text in a Windows code page (936 = GBK, 1252, ...) to UTF-8, through iconv.
// Code page 1200 (the UTF-16 marker BIFF8 files carry) and unknown pages read as Latin-1,
// which is what an 8-bit ("compressed") BIFF8 string means. Undecodable bytes become U+FFFD.
void appendCodepageAsUtf8(std::string& out, const std::uint8_t* data, std::size_t size, std::uint16_t codepage);

} // namespace workbook
