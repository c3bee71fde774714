#include "Gbk.h"

#include <QList>

#include <iconv.h>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

// Converts with iconv; an input sequence that cannot be converted is replaced by
// `replacement` (in the target encoding) and skipped by `skipBytes` input bytes.
QByteArray convert(const char* to, const char* from, const QByteArray& in,
                   const QByteArray& replacement, int skipBytes)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QByteArray();
    QByteArray out;
    out.reserve(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    std::vector<char> buf(4096);
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), static_cast<int>(buf.size() - dstLeft));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (truncated sequence at the end): replace and move on.
            out.append(replacement);
            size_t skip = std::min<size_t>(static_cast<size_t>(skipBytes), srcLeft);
            src += skip;
            srcLeft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

QByteArray toGbk(const QString& text)
{
    // UTF-32 input lets a character without a GBK form be skipped whole.
    QByteArray utf32;
    utf32.reserve(text.size() * 4);
    const QList<uint> ucs4 = text.toUcs4();
    for (uint c : ucs4) {
        char bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
        utf32.append(bytes, 4);
    }
    return convert("GBK", "UTF-32LE", utf32, QByteArray("?"), 4);
}

QString fromGbk(const QByteArray& bytes)
{
    QByteArray utf8 = convert("UTF-8", "GBK", bytes, QByteArray("\xEF\xBF\xBD"), 1);
    return QString::fromUtf8(utf8);
}

int gbkLength(const QString& text)
{
    return toGbk(text).size();
}

int charIndexOfGbkOffset(const QString& text, int byteOffset)
{
    if (byteOffset <= 0)
        return 0;
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        int step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        int len = toGbk(text.mid(i, step)).size();
        if (bytes + len > byteOffset)
            return i;
        bytes += len;
        i += step;
        if (bytes == byteOffset)
            return i;
    }
    return static_cast<int>(text.size());
}

int gbkOffsetOfCharIndex(const QString& text, int charIndex)
{
    return toGbk(text.left(charIndex)).size();
}

bool isValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    int i = 0;
    while (i < n) {
        unsigned char c = p[i];
        int extra;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)
            || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

QString decodeTextFile(const QByteArray& bytes)
{
    if (isValidUtf8(bytes)) {
        QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
        return QString::fromUtf8(body);
    }
    return fromGbk(bytes);
}

} // namespace platform
