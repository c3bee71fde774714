#pragma once

// The codes of a salary import's error report, worked through one at a time: the report's
// lines, its bracketed codes of digits in report order, the one being worked on, and the next
// one to offer. Free of widgets and of the store: the window says which codes are done.

#include <QSet>
#include <QString>
#include <QStringList>

namespace unitrecoder {

class CodeQueue {
public:
    // Reads a report: its lines and codes (digits only, duplicates kept); the position goes
    // back to the first code.
    void load(const QString& text);

    const QStringList& lines() const { return m_lines; }
    const QStringList& codes() const { return m_codes; }
    // Entries in brackets that are no code ("[张三]", more than 20 digits), left out of codes().
    int skipped() const { return m_skipped; }
    bool isEmpty() const { return m_codes.isEmpty(); }

    // The position in codes() being worked on; 0 with no codes.
    int currentIndex() const { return m_current; }
    QString current() const { return m_codes.value(m_current); }
    void setCurrentIndex(int index);
    // Moves to the first position holding this code (compared by value, blanks dropped);
    // false, and the position kept, when the report does not hold it.
    bool moveTo(const QString& code);

    // The first position after `after` holding a code whose key (codeKey) is not in `done`,
    // each distinct code taken at its first position only; from the top again when none
    // follows; -1 when every code is done.
    int nextOpen(int after, const QSet<QString>& done) const;

    // The distinct codes in report order, and where a code stands among them (-1: not there).
    QStringList distinctCodes() const;
    int distinctPosition(const QString& code) const;

    // The new code offered with an old one: its first three digits followed by "002".
    static QString proposal(const QString& code);

private:
    QStringList m_lines;
    QStringList m_codes;
    QStringList m_keys; // codeKey of each entry of m_codes
    int m_skipped = 0;
    int m_current = 0;
};

} // namespace unitrecoder
