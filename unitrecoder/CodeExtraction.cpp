#include "CodeExtraction.h"

#include "text/Gbk.h"

#include <QHash>
#include <vector>

namespace unitrecoder {
namespace {

const QString ProposalSuffix = QStringLiteral("002");

// GBK byte width of the character that starts at `i` (a surrogate pair counts once, at its
// first half); 0 for the second half of a pair.
class GbkWidths {
public:
    int at(const QString& text, int i)
    {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80)
            return 1;
        if (c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            return 0;
        const int step = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, step);
        auto it = m_cache.constFind(ch);
        if (it != m_cache.constEnd())
            return *it;
        const int width = platform::gbkLength(ch);
        m_cache.insert(ch, width);
        return width;
    }

private:
    QHash<QString, int> m_cache; // one iconv call per distinct character
};

// Characters of `text` from `start` whose bytes all lie within the first `bytes` bytes:
// a double-byte character cut by the limit is left out rather than halved.
QString leftBytes(GbkWidths& widths, const QString& text, int start, int bytes)
{
    int used = 0;
    int end = start;
    while (end < text.size()) {
        const int w = widths.at(text, end);
        if (used + w > bytes)
            break;
        used += w;
        ++end;
    }
    // Never end between the halves of a surrogate pair.
    while (end < text.size() && widths.at(text, end) == 0)
        ++end;
    return text.mid(start, end - start);
}

} // namespace

int CountOccurrences(const QString& text, const QString& pattern)
{
    if (pattern.isEmpty())
        return 0;
    // Removing every occurrence and dividing the length lost by the pattern's length counts
    // non-overlapping occurrences; the same count without building the shortened text.
    int count = 0;
    for (int at = text.indexOf(pattern); at >= 0; at = text.indexOf(pattern, at + pattern.size()))
        ++count;
    return count;
}

QString normalizeLineBreaks(const QString& text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

bool isDigitCode(const QString& text)
{
    if (text.isEmpty() || text.size() > MaxCodeDigits)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

ExtractedCodes extractCodes(const QString& text)
{
    ExtractedCodes out;
    const QStringList lines = normalizeLineBreaks(text).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // A "[" is a character of its own: searching the text rather than its GBK bytes keeps
        // the trailing byte 0x5B of some double-byte characters from passing for a bracket.
        int at = line.indexOf(QLatin1Char('['));
        while (at >= 0) {
            int end = at + 1;
            while (end < line.size() && line.at(end) != QLatin1Char(']') && line.at(end) != QLatin1Char('['))
                ++end;
            const bool closed = end < line.size() && line.at(end) == QLatin1Char(']');
            const QString code = trimBlanks(line.mid(at + 1, end - at - 1));
            if (closed && isDigitCode(code))
                out.codes << code;
            else
                ++out.skipped;
            at = line.indexOf(QLatin1Char('['), closed ? end + 1 : end);
        }
    }
    return out;
}

TextSpan codeHighlight(const QString& text, const QString& code)
{
    if (code.isEmpty())
        return {};
    const int at = text.indexOf(code);
    if (at < 0)
        return {};
    return {at, static_cast<int>(code.size())};
}

QString proposedNewCode(const QString& oldCode)
{
    GbkWidths widths;
    return leftBytes(widths, oldCode, 0, 3) + ProposalSuffix;
}

QString trimBlanks(const QString& text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace unitrecoder
