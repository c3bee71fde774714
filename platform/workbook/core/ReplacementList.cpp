#include "workbook/ReplacementList.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace workbook {

namespace {

std::string_view trimBlanks(std::string_view s)
{
    // Blanks and control characters, as a trimmed field of the list is.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Sign, whole digits and fraction digits to the canonical key.
std::string canonical(bool negative, std::string_view whole, std::string_view fraction)
{
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    std::string key;
    key.reserve(whole.size() + fraction.size() + 2);
    if (negative && !(whole.empty() && fraction.empty()))
        key.push_back('-');
    if (whole.empty())
        key.push_back('0');
    else
        key.append(whole);
    if (!fraction.empty()) {
        key.push_back('.');
        key.append(fraction);
    }
    return key;
}

std::string describe(ReplacementError::Problem problem, std::size_t row, const CodeReplacement& r)
{
    const std::string which
        = "Replacement " + std::to_string(row + 1) + " (\"" + r.oldCode + "\" -> \"" + r.newCode + "\"): ";
    switch (problem) {
    case ReplacementError::Problem::OldCodeEmpty:
        return which + "the old code is empty; nothing was changed.";
    case ReplacementError::Problem::NewCodeEmpty:
        return which + "the new code is empty; nothing was changed.";
    case ReplacementError::Problem::OldCodeNotNumber:
        return which + "the old code \"" + r.oldCode + "\" is not a number; nothing was changed.";
    case ReplacementError::Problem::NewCodeNotNumber:
        return which + "the new code \"" + r.newCode + "\" is not a number; nothing was changed.";
    case ReplacementError::Problem::NewCodeNotExactAsNumber:
        return which + "the new code \"" + r.newCode
            + "\" has more digits than a number cell holds exactly; nothing was changed.";
    }
    return which;
}

} // namespace

ReplacementError::ReplacementError(std::size_t row, Problem problem, const CodeReplacement& replacement)
    : WorkbookError(Kind::BadValue, describe(problem, row, replacement))
    , m_row(row)
    , m_problem(problem)
    , m_replacement(replacement)
{
}

std::optional<std::string> codeKeyOfText(std::string_view typed)
{
    std::string_view t = trimBlanks(typed);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    std::size_t i = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i;
    const std::string_view whole = t.substr(0, i);
    std::string_view fraction;
    if (i < t.size() && t[i] == '.') {
        const std::size_t start = ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i;
        fraction = t.substr(start, i - start);
    }
    if (i != t.size() || whole.size() + fraction.size() == 0)
        return std::nullopt;
    return canonical(negative, whole, fraction);
}

std::optional<std::string> codeKeyOfDigits(std::string_view cellText)
{
    const std::string_view t = trimBlanks(cellText);
    if (t.empty() || !std::all_of(t.begin(), t.end(), isDigit))
        return std::nullopt;
    return canonical(false, t, {});
}

std::optional<std::string> codeKeyOfNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    char text[400]; // the longest whole double has 309 digits
    if (value == std::trunc(value)) {
        // Every whole double is exactly a whole number; printf writes it out digit for digit.
        std::snprintf(text, sizeof text, "%.0f", value);
        return codeKeyOfText(text);
    }
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return codeKeyOfText(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
}

namespace detail {

std::vector<CheckedReplacement> checkReplacements(const std::vector<CodeReplacement>& list)
{
    using Problem = ReplacementError::Problem;
    std::vector<CheckedReplacement> out;
    out.reserve(list.size());
    for (std::size_t row = 0; row < list.size(); ++row) {
        const CodeReplacement& r = list[row];
        if (trimBlanks(r.oldCode).empty())
            throw ReplacementError(row, Problem::OldCodeEmpty, r);
        if (trimBlanks(r.newCode).empty())
            throw ReplacementError(row, Problem::NewCodeEmpty, r);
        std::optional<std::string> oldKey = codeKeyOfText(r.oldCode);
        if (!oldKey)
            throw ReplacementError(row, Problem::OldCodeNotNumber, r);
        std::optional<std::string> newKey = codeKeyOfText(r.newCode);
        if (!newKey)
            throw ReplacementError(row, Problem::NewCodeNotNumber, r);
        CheckedReplacement c;
        c.typed = r;
        c.oldKey = std::move(*oldKey);
        c.newKey = std::move(*newKey);
        c.newText = std::string(trimBlanks(r.newCode));
        // The key is decimal text; strtod rounds it correctly, and the round trip says
        // whether a number cell would hold it exactly.
        c.newNumber = std::strtod(c.newKey.c_str(), nullptr) + 0.0;
        const std::optional<std::string> back = codeKeyOfNumber(c.newNumber);
        c.newIsExact = back && *back == c.newKey;
        out.push_back(std::move(c));
    }
    return out;
}

ReplacementChain::ReplacementChain(std::vector<CheckedReplacement> list)
    : m_list(std::move(list))
{
    for (std::size_t i = 0; i < m_list.size(); ++i)
        m_byOldKey[m_list[i].oldKey].push_back(i);
}

std::vector<std::size_t> ReplacementChain::follow(const std::string& key) const
{
    std::vector<std::size_t> path;
    const std::string* current = &key;
    std::size_t from = 0;
    for (;;) {
        const auto it = m_byOldKey.find(*current);
        if (it == m_byOldKey.end())
            break;
        const auto next = std::lower_bound(it->second.begin(), it->second.end(), from);
        if (next == it->second.end())
            break;
        path.push_back(*next);
        current = &m_list[*next].newKey;
        from = *next + 1; // later replacements only: the walk always ends
    }
    return path;
}

ChainTally::ChainTally(const ReplacementChain& chain)
    : m_chain(chain)
    , m_perReplacement(chain.size(), 0)
{
}

long ChainTally::add(const std::string& key, std::uint64_t cells)
{
    auto it = m_paths.find(key);
    if (it == m_paths.end())
        it = m_paths.emplace(key, m_chain.follow(key)).first;
    for (std::size_t step : it->second)
        m_perReplacement[step] += cells;
    return it->second.empty() ? -1 : static_cast<long>(it->second.back());
}

} // namespace detail

} // namespace workbook
