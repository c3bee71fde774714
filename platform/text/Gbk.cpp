#include "Gbk.h"

#include <QList>

#include <iconv.h>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

// Converts with iconv; an input sequence that cannot be converted is replaced by
// `replacement` (in the target encoding) and skipped by `skipBytes` input bytes.
QByteArray convert(const char* to, const char* from, const QByteArray& in, const QByteArray& replacement, int skipBytes)
{
    iconv_t cd = iconv_open(to, from);
    // Without a converter the text would come out empty and be written so (tnsnames.ora): refuse.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("无法在 ") + from + " 与 " + to
                                 + " 之间转换文字：系统缺少这个编码转换器，请联系管理员。");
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

int gbkLength(const QString& text) { return toGbk(text).size(); }

namespace {

// GBK byte length of each character position of `text` (0 for the low half of a surrogate
// pair), with one converter for the whole text: ASCII is 1, anything else as iconv says.
std::vector<int> gbkCharLengths(const QString& text)
{
    std::vector<int> lengths(static_cast<std::size_t>(text.size()), 0);
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80) {
            lengths[static_cast<std::size_t>(i)] = 1;
            continue;
        }
        if (c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        if (cd == reinterpret_cast<iconv_t>(-1))
            cd = iconv_open("GBK", "UTF-16LE");
        char16_t units[2] = {c.unicode(), 0};
        size_t inBytes = 2;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            units[1] = text.at(i + 1).unicode();
            inBytes = 4;
        }
        char out[8];
        char* src = reinterpret_cast<char*>(units);
        char* dst = out;
        size_t outLeft = sizeof out;
        size_t rc
            = cd == reinterpret_cast<iconv_t>(-1) ? static_cast<size_t>(-1) : iconv(cd, &src, &inBytes, &dst, &outLeft);
        // Unconvertible characters are written as one '?' by toGbk().
        lengths[static_cast<std::size_t>(i)]
            = rc == static_cast<size_t>(-1) ? 1 : static_cast<int>(sizeof out - outLeft);
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    return lengths;
}

} // namespace

int charIndexOfGbkOffset(const QString& text, int byteOffset)
{
    if (byteOffset <= 0)
        return 0;
    const std::vector<int> lengths = gbkCharLengths(text);
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int len = lengths[static_cast<std::size_t>(i)];
        if (len == 0)
            continue;
        if (bytes + len > byteOffset)
            return i;
        bytes += len;
        if (bytes == byteOffset) {
            int next = i + 1;
            while (next < text.size() && lengths[static_cast<std::size_t>(next)] == 0)
                ++next;
            return next;
        }
    }
    return static_cast<int>(text.size());
}

int gbkOffsetOfCharIndex(const QString& text, int charIndex)
{
    const std::vector<int> lengths = gbkCharLengths(text.left(charIndex));
    int bytes = 0;
    for (int len : lengths)
        bytes += len;
    return bytes;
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
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else
            return false;
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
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
