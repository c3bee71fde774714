#pragma once

// Text in a Windows code page (GBK is code page 936) through the system's converter: iconv, or
// in the Windows build the stand-in over the Windows code-page functions. The one converter of
// both programs: the engine decodes workbook texts with it, the programs their GBK text files
// and the lengths they count in GBK bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace workbook {

// Whether the system converts this code page at all (GBK always should: a missing converter
// is a broken installation).
bool codepageAvailable(std::uint16_t codepage);

// Bytes in the code page, appended as UTF-8. An undecodable byte becomes U+FFFD and the next
// byte is tried; a code page the system cannot convert is read as Latin-1.
void appendCodepageAsUtf8(std::string& out, const std::uint8_t* data, std::size_t size, std::uint16_t codepage);

// The characters in the code page, each as its bytes there or as `replacement` where the code
// page has no form for it (nor for a lone surrogate). Throws WorkbookError (Unsupported) when
// the system cannot convert to the code page.
std::string codepageOf(std::u32string_view text, std::uint16_t codepage, char replacement = '?');

// The bytes one character takes in the code page: 1 for ASCII and for a character the code page
// lacks (which codepageOf writes as one replacement byte).
int codepageLength(char32_t c, std::uint16_t codepage);

} // namespace workbook
