#pragma once

// The replacement list of a code rewrite, apart from any file format: the codes checked
// before anything is read or written, codes compared exactly as decimal numbers written out
// (never through floating point), and a value followed through the list in order.

#include "workbook/WorkbookError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace workbook {

// One replacement: codes as the user wrote them ("001234", "5678").
struct CodeReplacement {
    std::string oldCode;
    std::string newCode;
};

// A replacement the list check or the rewrite refused. Nothing has been written when it is
// thrown. `row` is the replacement's 0-based position in the list.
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
    };

    ReplacementError(std::size_t row, Problem problem, const CodeReplacement& replacement);

    std::size_t row() const { return m_row; }
    Problem problem() const { return m_problem; }
    const CodeReplacement& replacement() const { return m_replacement; }

private:
    std::size_t m_row;
    Problem m_problem;
    CodeReplacement m_replacement;
};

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

// Every replacement checked, in order; the first bad one throws ReplacementError.
std::vector<CheckedReplacement> checkReplacements(const std::vector<CodeReplacement>& list);

// The replacements in the order they apply, each to the result of the ones before it:
// A->B above B->C turns A into C, B->C above A->B turns A into B.
class ReplacementChain {
public:
    explicit ReplacementChain(std::vector<CheckedReplacement> list);

    std::size_t size() const { return m_list.size(); }
    const CheckedReplacement& at(std::size_t i) const { return m_list[i]; }

    // The replacements a value with this key passes through, in order (empty: none applies).
    // The last one says what the cell ends as.
    std::vector<std::size_t> follow(const std::string& key) const;

private:
    std::vector<CheckedReplacement> m_list;
    std::unordered_map<std::string, std::vector<std::size_t>> m_byOldKey; // positions, ascending
};

// The cells a rewrite found, by their starting key: what each ends as, and how many cells
// each replacement changed (a cell carried along A->B->C counts once for each).
class ChainTally {
public:
    explicit ChainTally(const ReplacementChain& chain);

    // `cells` more cells hold `key`. Returns the replacement they end with, -1 for none.
    long add(const std::string& key, std::uint64_t cells = 1);
    const std::vector<std::uint64_t>& perReplacement() const { return m_perReplacement; }

private:
    const ReplacementChain& m_chain;
    std::unordered_map<std::string, std::vector<std::size_t>> m_paths;
    std::vector<std::uint64_t> m_perReplacement;
};

} // namespace detail

} // namespace workbook
