#pragma once

// The text rules of the error-text panel and the replacement entry, free of widgets.
// Error reports come from systems that count in GBK bytes (an ASCII character 1, a Chinese
// character 2), so every length and position here is taken on the GBK form of the text.

#include <QString>
#include <QStringList>

namespace unitrecoder {

// Number of non-overlapping occurrences of `pattern`, scanning left to right, case-sensitive
// (0 for an empty pattern). Matches start at characters, never inside a double-byte one.
int CountOccurrences(const QString& text, const QString& pattern);

// Line breaks (CR LF, CR, LF) turned into LF, the form the panel holds its text in.
QString normalizeLineBreaks(const QString& text);

// The longest code the store, the window and the rewrite take: 20 digits.
constexpr int MaxCodeDigits = 20;

// Whether a text is a code: 1 to MaxCodeDigits ASCII digits, nothing else.
bool isDigitCode(const QString& text);

// What an error text names in square brackets, line by line and left to right.
struct ExtractedCodes {
    QStringList codes; // "[digits]" (blanks around the digits dropped), duplicates kept
    int skipped = 0;   // anything else opened by "[": a name, letters, too many digits, no "]"
};
// A "[" opens an entry that runs to the next "]" on its line; one that meets another "[" or the
// line's end first is skipped, and the other "[" opens the next entry.
ExtractedCodes extractCodes(const QString& text);

// A run of characters in a QString.
struct TextSpan {
    int start = -1;
    int length = 0;
    bool isValid() const { return start >= 0; }
};

// Where the panel highlights `code`: its characters at its first occurrence in `text`. Invalid
// when the code is empty or does not occur.
TextSpan codeHighlight(const QString& text, const QString& code);

// The new code offered with the next old code: its first 3 GBK bytes followed by "002".
QString proposedNewCode(const QString& oldCode);

// Leading and trailing blanks and control characters removed (characters up to U+0020 only;
// an ideographic space is text).
QString trimBlanks(const QString& text);

} // namespace unitrecoder
