#pragma once

// The replacement list of a code rewrite, apart from any file format: the codes checked
// before anything is read or written, codes compared exactly as decimal numbers written out
// (never through floating point), and what each old code finally becomes.
//
// The list means the same whatever the order of its rows: each old code is replaced by the
// end of its chain (A->B and B->C turn cells holding A or B into C). A row whose new code
// equals its old one does nothing. A list whose meaning is not certain is refused whole,
// naming its rows: two rows for one old code (compared as numbers, 0012 = 12), or a cycle
// (a swap A->B, B->A, or longer), where no order of applying the rows is the right one.

#include "workbook/WorkbookError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace workbook {

// One replacement: codes as the user wrote them ("001234", "5678").
struct CodeReplacement {
    std::string oldCode;
    std::string newCode;
};

// A replacement the list check or the rewrite refused. Nothing has been written when it is
// thrown. `row` is the replacement's 0-based position in the list; `rows` every row involved
// (one for a bad code; the rows of one old code, or of one cycle in its order, for the list).
class ReplacementError : public WorkbookError {
public:
    enum class Problem {
        OldCodeEmpty,
        NewCodeEmpty,
        OldCodeNotNumber,
        NewCodeNotNumber,
        // A number cell would take a new code that no number cell holds exactly (more
        // significant digits than a double carries, e.g. 12345678901234567).
        NewCodeNotExactAsNumber,
        // Two or more rows replace one old code (kind BadList).
        DuplicateOldCode,
        // Rows whose codes lead back to where they started: A->B, B->A (kind BadList).
        Cycle,
    };

    ReplacementError(std::size_t row, Problem problem, const CodeReplacement& replacement);
    // A problem of the list as a whole; `rows` not empty, each a position in `list`.
    ReplacementError(Problem problem, std::vector<std::size_t> rows, const std::vector<CodeReplacement>& list);

    std::size_t row() const { return m_rows.front(); }
    const std::vector<std::size_t>& rows() const { return m_rows; }
    Problem problem() const { return m_problem; }
    // The replacement at row(), and those at rows() in the same order.
    const CodeReplacement& replacement() const { return m_replacements.front(); }
    const std::vector<CodeReplacement>& replacements() const { return m_replacements; }

private:
    std::vector<std::size_t> m_rows;
    Problem m_problem;
    std::vector<CodeReplacement> m_replacements;
};

// What one row of a checked list does.
struct ReplacementMeaning {
    std::string finalCode;          // the new code at the end of its chain, as typed (blanks cut)
    bool doesNothing = false;       // its new code equals its old one
    std::vector<std::size_t> chain; // the rows it goes through, itself first (empty when it does nothing)
};

// Every row checked (the first bad code throws ReplacementError), then the list as a whole
// (two rows for one old code, then a cycle, throw ReplacementError of kind BadList). Gives
// what each row does, in the list's order.
std::vector<ReplacementMeaning> resolveReplacements(const std::vector<CodeReplacement>& list);

// ---- Codes as compared ----
// A code's key is its decimal value written out canonically: no sign for zero, no leading
// zeros in the whole part, no trailing zeros in the fraction ("0012" and "12.0" are "12").
// Two codes are equal when their keys are.

// A code of the list: blanks around, an optional sign, digits, an optional decimal part.
std::optional<std::string> codeKeyOfText(std::string_view typed);
// A text cell holding a code: digits only, blanks around allowed.
std::optional<std::string> codeKeyOfDigits(std::string_view cellText);
// A number cell: a whole number exactly as the double holds it (12345678901234568, not
// 1.23456789012346E+16); a fraction as the shortest decimal that reads back as the same
// double (5.1). None for infinities and NaN.
std::optional<std::string> codeKeyOfNumber(double value);

namespace detail {

struct CheckedReplacement {
    CodeReplacement typed; // as the list gave it, for messages
    std::string oldKey;
    std::string newKey;
    std::string newText;     // what a text cell receives: the new code as typed, blanks cut
    double newNumber = 0;    // what a number cell receives
    bool newIsExact = false; // newNumber reads back as newKey
};

// Every replacement checked, in order, then the list as a whole (ReplacementError as in
// resolveReplacements).
std::vector<CheckedReplacement> checkReplacements(const std::vector<CodeReplacement>& list);

// A checked list as one map from old codes to final codes: each old code goes to the end of
// its chain, whatever the order of the rows. Rows that do nothing take no part.
class ReplacementChain {
public:
    explicit ReplacementChain(std::vector<CheckedReplacement> list);

    std::size_t size() const { return m_list.size(); }
    const CheckedReplacement& at(std::size_t i) const { return m_list[i]; }

    // The rows a value with this key passes through, its own row first (empty: none applies).
    // The last one's new code is what the cell ends as.
    std::vector<std::size_t> follow(const std::string& key) const;
    // The row that replaces this key (-1: none, or only a row that does nothing).
    long rowOf(const std::string& key) const
    {
        const auto it = m_byOldKey.find(key);
        return it == m_byOldKey.end() ? -1 : static_cast<long>(it->second);
    }
    // The row whose new code the row `i` finally gives (`i` itself when it does nothing).
    std::size_t last(std::size_t i) const { return m_last[i]; }
    bool doesNothing(std::size_t i) const { return m_list[i].oldKey == m_list[i].newKey; }

private:
    std::vector<CheckedReplacement> m_list;
    std::unordered_map<std::string, std::size_t> m_byOldKey; // rows that change something
    std::vector<std::size_t> m_last;
};

// The cells a rewrite found, by their starting key: what each ends as, and how many cells
// each old code's row changed (a cell holding A, with A->B and B->C, counts for A->B only).
class ChainTally {
public:
    explicit ChainTally(const ReplacementChain& chain);

    // `cells` more cells hold `key`. Returns the row whose new code they end with, -1 for none.
    long add(const std::string& key, std::uint64_t cells = 1);
    const std::vector<std::uint64_t>& perReplacement() const { return m_perReplacement; }

private:
    const ReplacementChain& m_chain;
    std::unordered_map<std::string, std::pair<long, long>> m_ends; // key -> (its own row, the last), -1: none
    std::vector<std::uint64_t> m_perReplacement;
};

} // namespace detail

} // namespace workbook
