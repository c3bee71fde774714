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

// The bracketed codes of an error text, line by line and left to right. For each "[" counted
// in a line at the start of its pass: the 6 bytes after the first "[" still in the line (fewer
// at the line's end), then 8 bytes removed from that "["; a pass that finds no "[" left takes
// the first 6 bytes of the rest and removes nothing.
QStringList extractCodes(const QString& text);

// A run of characters in a QString.
struct TextSpan {
    int start = -1;
    int length = 0;
    bool isValid() const { return start >= 0; }
};

// Where the panel highlights `code`: the 6 GBK bytes starting at the code's first occurrence in
// `text` (LF line breaks, each counted as the CR LF of the report), as the characters that
// hold those bytes. Invalid when the code is empty or does not occur.
TextSpan codeHighlight(const QString& text, const QString& code);

// The new code offered with the next old code: its first 3 GBK bytes followed by "002".
QString proposedNewCode(const QString& oldCode);

// Leading and trailing blanks and control characters removed (characters up to U+0020 only;
// an ideographic space is text).
QString trimBlanks(const QString& text);

} // namespace unitrecoder
