#include "CodeQueue.h"

#include "CodeExtraction.h"
#include "ReplacementStore.h"

namespace unitrecoder {

void CodeQueue::load(const QString& text)
{
    const QString normal = normalizeLineBreaks(text);
    m_lines = normal.split(QLatin1Char('\n'));
    const ExtractedCodes found = extractCodes(normal);
    m_codes = found.codes;
    m_skipped = found.skipped;
    m_keys.clear();
    for (const QString& code : std::as_const(m_codes))
        m_keys << codeKey(code);
    m_current = 0;
}

void CodeQueue::setCurrentIndex(int index) { m_current = index >= 0 && index < m_codes.size() ? index : 0; }

bool CodeQueue::moveTo(const QString& code)
{
    const int at = m_keys.indexOf(codeKey(code));
    if (at < 0)
        return false;
    m_current = at;
    return true;
}

int CodeQueue::nextOpen(int after, const QSet<QString>& done) const
{
    int first = -1;
    QSet<QString> seen;
    for (int i = 0; i < m_keys.size(); ++i) {
        const QString& key = m_keys.at(i);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        if (done.contains(key))
            continue;
        if (i > after)
            return i;
        if (first < 0)
            first = i; // from the top again: codes passed over earlier
    }
    return first;
}

QStringList CodeQueue::distinctCodes() const
{
    QStringList out;
    QSet<QString> seen;
    for (int i = 0; i < m_codes.size(); ++i) {
        if (seen.contains(m_keys.at(i)))
            continue;
        seen.insert(m_keys.at(i));
        out << m_codes.at(i);
    }
    return out;
}

int CodeQueue::distinctPosition(const QString& code) const
{
    const QString key = codeKey(code);
    if (trimBlanks(code).isEmpty())
        return -1;
    QSet<QString> seen;
    for (const QString& k : m_keys) {
        if (seen.contains(k))
            continue;
        if (k == key)
            return static_cast<int>(seen.size());
        seen.insert(k);
    }
    return -1;
}

QString CodeQueue::proposal(const QString& code) { return proposedNewCode(trimBlanks(code)); }

} // namespace unitrecoder
