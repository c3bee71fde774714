#include "CodeExtraction.h"

#include "text/Gbk.h"

#include <QHash>
#include <vector>

namespace unitrecoder {
namespace {

constexpr int CodeBytes = 6;      // a budget-unit code
constexpr int BracketedBytes = 8; // "[", the code and the character after it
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

// Number of characters from `start` that cover `bytes` bytes; a character cut by the limit
// is counted whole so that no half character is left behind.
int charsCoveringBytes(GbkWidths& widths, const QString& text, int start, int bytes, int lineBreakWidth = 1)
{
    int covered = 0;
    int end = start;
    while (end < text.size() && covered < bytes) {
        covered += text.at(end) == QLatin1Char('\n') ? lineBreakWidth : widths.at(text, end);
        ++end;
    }
    while (end < text.size() && widths.at(text, end) == 0)
        ++end;
    return end - start;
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

QStringList extractCodes(const QString& text)
{
    GbkWidths widths;
    QStringList codes;
    const QStringList lines = normalizeLineBreaks(text).split(QLatin1Char('\n'));
    for (QString line : lines) {
        // A "[" is a character of its own: searching the text rather than its GBK bytes keeps
        // the trailing byte 0x5B of some double-byte characters from passing for a bracket.
        const int brackets = CountOccurrences(line, QStringLiteral("["));
        for (int pass = 0; pass < brackets; ++pass) {
            const int at = line.indexOf(QLatin1Char('['));
            if (at < 0) {
                codes << leftBytes(widths, line, 0, CodeBytes);
                continue;
            }
            codes << leftBytes(widths, line, at + 1, CodeBytes);
            line.remove(at, charsCoveringBytes(widths, line, at, BracketedBytes));
        }
    }
    return codes;
}

TextSpan codeHighlight(const QString& text, const QString& code)
{
    if (code.isEmpty())
        return {};
    const int at = text.indexOf(code);
    if (at < 0)
        return {};
    // The report's lines end in CR LF: a highlight running past a line's end spends 2 bytes there.
    GbkWidths widths;
    return {at, charsCoveringBytes(widths, text, at, CodeBytes, 2)};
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
