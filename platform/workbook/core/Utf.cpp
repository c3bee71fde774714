#include "core/Utf.h"
#include "workbook/WorkbookError.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>

namespace workbook {

void appendCodePoint(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

template <typename Unit> void appendUnits(std::string& out, Unit unitAt, std::size_t units)
{
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            std::uint32_t lo = unitAt(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;
        appendCodePoint(out, u);
    }
}

} // namespace

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendUnits(
        out, [&](std::size_t i) { return static_cast<std::uint32_t>(text[i]); }, text.size());
    return out;
}

void appendUtf8(std::string& out, std::u16string_view text)
{
    appendUnits(
        out, [&](std::size_t i) { return static_cast<std::uint32_t>(text[i]); }, text.size());
}

void appendUtf16LeAsUtf8(std::string& out, const std::uint8_t* data, std::size_t units)
{
    // Written in place into room for the longest result (three bytes a unit), then trimmed:
    // the shared strings of a large workbook pass through here.
    const std::size_t start = out.size();
    out.resize(start + 3 * units);
    char* o = out.data() + start;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = static_cast<std::uint32_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (u < 0x80) {
            *o++ = static_cast<char>(u);
            continue;
        }
        if (u < 0x800) {
            *o++ = static_cast<char>(0xC0 | (u >> 6));
            *o++ = static_cast<char>(0x80 | (u & 0x3F));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            std::uint32_t lo = i + 1 < units ? static_cast<std::uint32_t>(data[2 * i + 2] | (data[2 * i + 3] << 8)) : 0;
            if (u <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
                const std::uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                *o++ = static_cast<char>(0xF0 | (cp >> 18));
                *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                *o++ = static_cast<char>(0x80 | (cp & 0x3F));
                ++i;
                continue;
            }
            u = 0xFFFD;
        }
        *o++ = static_cast<char>(0xE0 | (u >> 12));
        *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::u16string utf8ToUtf16Lenient(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        std::uint32_t c = s[i];
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
            if (cp < 0x80)
                cp = 0xFFFD;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80
                   && (s[i + 3] & 0xC0) == 0x80) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                cp = 0xFFFD;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {

std::string iconvName(std::uint16_t codepage)
{
    switch (codepage) {
    case 367:
        return "ASCII";
    case 10000:
    case 32768:
        return "MACINTOSH";
    case 32769:
        return "CP1252";
    case 65001:
        return "UTF-8";
    default:
        return "CP" + std::to_string(codepage);
    }
}

// glibc knows these Macintosh code pages by name only; Windows by number.
const char* iconvAlias(std::uint16_t codepage)
{
    switch (codepage) {
    case 10007:
        return "MAC-CYRILLIC";
    case 10029:
        return "MAC-CENTRALEUROPE";
    case 10079:
        return "MAC-IS";
    default:
        return nullptr;
    }
}

struct Converter {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    ~Converter()
    {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};



// iconv descriptors are not safe to share between threads; each thread keeps its own, one per
// code page and direction.
iconv_t converterFor(std::uint16_t codepage, bool toCodepage)
{
    thread_local std::map<std::pair<std::uint16_t, bool>, std::unique_ptr<Converter>> cache;
    const auto key = std::make_pair(codepage, toCodepage);
    auto it = cache.find(key);
    if (it == cache.end()) {
        auto c = std::make_unique<Converter>();
        const std::string name = iconvName(codepage);
        c->cd = toCodepage ? iconv_open(name.c_str(), "UTF-32LE") : iconv_open("UTF-8", name.c_str());
        const char* alias = iconvAlias(codepage);
        if (c->cd == reinterpret_cast<iconv_t>(-1) && alias)
            c->cd = toCodepage ? iconv_open(alias, "UTF-32LE") : iconv_open("UTF-8", alias);
        it = cache.emplace(key, std::move(c)).first;
    }
    return it->second->cd;
}

iconv_t converterFor(std::uint16_t codepage) { return converterFor(codepage, false); }

// One character in the code page: its bytes appended to `out`; false when it has none there.
bool encodeOne(iconv_t cd, char32_t c, std::string& out)
{
    unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                           static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
    char* src = reinterpret_cast<char*>(in);
    std::size_t srcLeft = sizeof in;
    char buf[16];
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != static_cast<std::size_t>(-1))
        iconv(cd, nullptr, nullptr, &dst, &dstLeft); // a stateful code page's shift back
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (r == static_cast<std::size_t>(-1) || srcLeft != 0)
        return false;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return true;
}

void appendLatin1(std::string& out, const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        appendCodePoint(out, data[i]);
}

} // namespace

bool codepageAvailable(std::uint16_t codepage)
{
    return converterFor(codepage, false) != reinterpret_cast<iconv_t>(-1)
        && converterFor(codepage, true) != reinterpret_cast<iconv_t>(-1);
}

std::string codepageOf(std::u32string_view text, std::uint16_t codepage, char replacement)
{
    std::string out;
    out.reserve(text.size() * 2);
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            cd = converterFor(codepage, true);
            if (cd == reinterpret_cast<iconv_t>(-1))
                throw WorkbookError(WorkbookError::Kind::Unsupported,
                                    "This system cannot convert text to code page " + std::to_string(codepage) + ".");
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || !encodeOne(cd, c, out))
            out.push_back(replacement);
    }
    return out;
}

int codepageLength(char32_t c, std::uint16_t codepage)
{
    if (c < 0x80)
        return 1;
    iconv_t cd = converterFor(codepage, true);
    std::string bytes;
    if (cd == reinterpret_cast<iconv_t>(-1) || (c >= 0xD800 && c <= 0xDFFF) || !encodeOne(cd, c, bytes))
        return 1;
    return static_cast<int>(bytes.size());
}

void appendCodepageAsUtf8(std::string& out, const std::uint8_t* data, std::size_t size, std::uint16_t codepage)
{
    bool ascii = true;
    for (std::size_t i = 0; i < size && ascii; ++i)
        ascii = data[i] < 0x80;
    if (ascii) {
        out.append(reinterpret_cast<const char*>(data), size);
        return;
    }
    if (codepage == 1200 || codepage == 0 || codepage == 1201 || codepage == 28591) {
        appendLatin1(out, data, size);
        return;
    }
    iconv_t cd = converterFor(codepage);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        appendLatin1(out, data, size);
        return;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
    std::size_t inLeft = size;
    char buf[1024];
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // An invalid or cut-off sequence: mark it and go on with the next byte.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Code pages with combining marks (1258) hold the last character back until told the text ended.
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, static_cast<std::size_t>(o - buf));
}

} // namespace workbook
