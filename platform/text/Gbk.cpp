#include "Gbk.h"

#include "data/DataError.h"
#include "workbook/Codepage.h"

#include <QList>

#include <string>
#include <vector>

namespace platform {
namespace {

constexpr std::uint16_t Gbk = 936;

// Without a converter a text would come out empty and be written so (tnsnames.ora): refuse.
void requireGbk()
{
    if (!workbook::codepageAvailable(Gbk))
        throw DataError(DataError::Kind::Internal, {},
                        QStringLiteral("This system has no converter between GBK (code page 936) and Unicode; "
                                       "the program's installation is incomplete."));
}

// GBK byte length of each character position of `text` (0 for the low half of a surrogate
// pair): ASCII is 1, anything else as the converter says (one '?' for a character GBK lacks).
std::vector<int> gbkCharLengths(const QString& text)
{
    std::vector<int> lengths(static_cast<std::size_t>(text.size()), 0);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        char32_t cp = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            cp = QChar::surrogateToUcs4(c, text.at(i + 1));
        lengths[static_cast<std::size_t>(i)] = workbook::codepageLength(cp, Gbk);
    }
    return lengths;
}

} // namespace

QByteArray toGbk(const QString& text)
{
    requireGbk();
    const QList<uint> ucs4 = text.toUcs4();
    const std::u32string chars(ucs4.begin(), ucs4.end());
    const std::string bytes = workbook::codepageOf(chars, Gbk, '?');
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

QString fromGbk(const QByteArray& bytes)
{
    requireGbk();
    std::string utf8;
    workbook::appendCodepageAsUtf8(utf8, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   static_cast<std::size_t>(bytes.size()), Gbk);
    return QString::fromStdString(utf8);
}

int gbkLength(const QString& text) { return toGbk(text).size(); }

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
