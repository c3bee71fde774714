// iconv over the Windows code-page API (see iconv.h beside this file).
#ifdef _WIN32

#include "iconv.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// What an encoding name means here: a Windows code page, or one of the Unicode forms handled
// directly.
enum class Form { CodePage, Utf8, Utf16le, Utf32le };

struct Encoding {
    Form form = Form::CodePage;
    UINT codePage = 0;
};

bool parseEncoding(const char* name, Encoding& out)
{
    std::string n;
    for (const char* p = name; *p; ++p)
        n += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
    if (n == "UTF-8" || n == "UTF8") {
        out.form = Form::Utf8;
    } else if (n == "UTF-16LE") {
        out.form = Form::Utf16le;
    } else if (n == "UTF-32LE") {
        out.form = Form::Utf32le;
    } else if (n == "GBK" || n == "GB2312") {
        out.codePage = 936;
    } else if (n == "ASCII" || n == "US-ASCII") {
        out.codePage = 20127;
    } else if (n == "MACINTOSH") {
        out.codePage = 10000;
    } else if (n == "MAC-CYRILLIC") {
        // glibc's names for the Macintosh code pages it does not know by number.
        out.codePage = 10007;
    } else if (n == "MAC-CENTRALEUROPE") {
        out.codePage = 10029;
    } else if (n == "MAC-IS") {
        out.codePage = 10079;
    } else if (n.rfind("CP", 0) == 0 && n.size() > 2 && n.find_first_not_of("0123456789", 2) == std::string::npos) {
        out.codePage = static_cast<UINT>(std::stoul(n.substr(2)));
    } else {
        return false;
    }
    if (out.form == Form::CodePage && !IsValidCodePage(out.codePage))
        return false;
    return true;
}

} // namespace

struct financetools_iconv {
    Encoding to;
    Encoding from;
};

namespace {

constexpr std::size_t failed = static_cast<std::size_t>(-1);

// Reads one character from the input. Returns the bytes it takes, 0 for an incomplete
// sequence at the end of the input, -1 for an invalid one.
int decodeOne(const Encoding& e, const unsigned char* in, std::size_t left, std::uint32_t& cp)
{
    switch (e.form) {
    case Form::Utf8: {
        const unsigned char b = in[0];
        int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : -1;
        if (n < 0)
            return -1;
        if (left < static_cast<std::size_t>(n))
            return 0;
        cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (int i = 1; i < n; ++i) {
            if ((in[i] & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (in[i] & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        return n;
    }
    case Form::Utf16le: {
        if (left < 2)
            return 0;
        const std::uint32_t u = in[0] | (in[1] << 8);
        if (u >= 0xDC00 && u <= 0xDFFF)
            return -1;
        if (u < 0xD800 || u > 0xDBFF) {
            cp = u;
            return 2;
        }
        if (left < 4)
            return 0;
        const std::uint32_t lo = in[2] | (in[3] << 8);
        if (lo < 0xDC00 || lo > 0xDFFF)
            return -1;
        cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        return 4;
    }
    case Form::Utf32le: {
        if (left < 4)
            return 0;
        cp = in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        return 4;
    }
    case Form::CodePage: {
        int n = 1;
        if (in[0] >= 0x80 && IsDBCSLeadByteEx(e.codePage, in[0])) {
            if (left < 2)
                return 0;
            n = 2;
        }
        wchar_t w[2];
        const int got
            = MultiByteToWideChar(e.codePage, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(in), n, w, 2);
        if (got <= 0)
            return -1;
        if (got == 2 && w[0] >= 0xD800 && w[0] <= 0xDBFF)
            cp = 0x10000 + ((static_cast<std::uint32_t>(w[0]) - 0xD800) << 10) + (w[1] - 0xDC00);
        else
            cp = w[0];
        return n;
    }
    }
    return -1;
}

// Writes one character in the target encoding into `out` (at most 8 bytes). Returns the
// bytes, or -1 when the target has no form for it.
int encodeOne(const Encoding& e, std::uint32_t cp, unsigned char* out)
{
    switch (e.form) {
    case Form::Utf8:
        if (cp < 0x80) {
            out[0] = static_cast<unsigned char>(cp);
            return 1;
        }
        if (cp < 0x800) {
            out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 3;
        }
        out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 4;
    case Form::Utf16le:
        if (cp < 0x10000) {
            out[0] = static_cast<unsigned char>(cp);
            out[1] = static_cast<unsigned char>(cp >> 8);
            return 2;
        } else {
            const std::uint32_t hi = 0xD800 + ((cp - 0x10000) >> 10), lo = 0xDC00 + ((cp - 0x10000) & 0x3FF);
            out[0] = static_cast<unsigned char>(hi);
            out[1] = static_cast<unsigned char>(hi >> 8);
            out[2] = static_cast<unsigned char>(lo);
            out[3] = static_cast<unsigned char>(lo >> 8);
            return 4;
        }
    case Form::Utf32le:
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<unsigned char>(cp >> (8 * i));
        return 4;
    case Form::CodePage: {
        wchar_t w[2];
        int units = 1;
        if (cp >= 0x10000) {
            w[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            w[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            units = 2;
        } else {
            w[0] = static_cast<wchar_t>(cp);
        }
        // Best-fit mappings would turn characters into look-alikes; a character without a form
        // in the code page is an error, as with iconv.
        BOOL usedDefault = FALSE;
        const bool utf7or8 = e.codePage == CP_UTF8 || e.codePage == CP_UTF7;
        const int n = WideCharToMultiByte(e.codePage, utf7or8 ? 0 : WC_NO_BEST_FIT_CHARS, w, units,
                                          reinterpret_cast<char*>(out), 8, nullptr, utf7or8 ? nullptr : &usedDefault);
        if (n <= 0 || usedDefault)
            return -1;
        return n;
    }
    }
    return -1;
}

} // namespace

extern "C" iconv_t iconv_open(const char* tocode, const char* fromcode)
{
    Encoding to, from;
    if (!tocode || !fromcode || !parseEncoding(tocode, to) || !parseEncoding(fromcode, from)) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return new financetools_iconv{to, from};
}

extern "C" int iconv_close(iconv_t cd)
{
    if (cd == reinterpret_cast<iconv_t>(-1) || !cd) {
        errno = EBADF;
        return -1;
    }
    delete cd;
    return 0;
}

extern "C" std::size_t iconv(iconv_t cd, char** inbuf, std::size_t* inbytesleft, char** outbuf,
                             std::size_t* outbytesleft)
{
    if (cd == reinterpret_cast<iconv_t>(-1) || !cd) {
        errno = EBADF;
        return failed;
    }
    if (!inbuf || !*inbuf || !inbytesleft)
        return 0; // a reset: there is no shift state to return to
    while (*inbytesleft > 0) {
        std::uint32_t cp = 0;
        const int used = decodeOne(cd->from, reinterpret_cast<const unsigned char*>(*inbuf), *inbytesleft, cp);
        if (used < 0) {
            errno = EILSEQ;
            return failed;
        }
        if (used == 0) {
            errno = EINVAL;
            return failed;
        }
        unsigned char bytes[8];
        const int made = encodeOne(cd->to, cp, bytes);
        if (made < 0) {
            errno = EILSEQ;
            return failed;
        }
        if (!outbuf || !*outbuf || !outbytesleft || *outbytesleft < static_cast<std::size_t>(made)) {
            errno = E2BIG;
            return failed;
        }
        std::memcpy(*outbuf, bytes, static_cast<std::size_t>(made));
        *outbuf += made;
        *outbytesleft -= static_cast<std::size_t>(made);
        *inbuf += used;
        *inbytesleft -= static_cast<std::size_t>(used);
    }
    return 0;
}

#endif
