#pragma once

// On Windows the code-page conversions go through the system's own tables
// (MultiByteToWideChar / WideCharToMultiByte): GBK is code page 936 there. This header stands
// in for the C library's <iconv.h> in the Windows build only (its folder is on the include path
// of that build alone), with the same calls and error conventions for the encodings the
// programs use: "GBK", "CP936", "CPnnnn", "ASCII", "MACINTOSH", "UTF-8", "UTF-16LE",
// "UTF-32LE". It is stateless: converting in pieces restarts at every call.

#include <cstddef>

typedef struct financetools_iconv* iconv_t;

extern "C" {
iconv_t iconv_open(const char* tocode, const char* fromcode);
std::size_t iconv(iconv_t cd, char** inbuf, std::size_t* inbytesleft, char** outbuf, std::size_t* outbytesleft);
int iconv_close(iconv_t cd);
}
