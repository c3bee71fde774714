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

std::string quoted(const CodeReplacement& r) { return "(\"" + r.oldCode + "\" -> \"" + r.newCode + "\")"; }

std::string describe(ReplacementError::Problem problem, std::size_t row, const CodeReplacement& r)
{
    const std::string which = "Replacement " + std::to_string(row + 1) + " " + quoted(r) + ": ";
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
    case ReplacementError::Problem::DuplicateOldCode:
    case ReplacementError::Problem::Cycle:
        break;
    }
    return which;
}

std::string describeList(ReplacementError::Problem problem, const std::vector<std::size_t>& rows,
                         const std::vector<CodeReplacement>& list)
{
    std::string named;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        named += i == 0 ? "" : i + 1 == rows.size() ? " and " : ", ";
        named += std::to_string(rows[i] + 1) + " " + quoted(list[rows[i]]);
    }
    if (problem == ReplacementError::Problem::DuplicateOldCode)
        return "Replacements " + named + " replace the same old code; keep one of them. Nothing was changed.";
    if (problem == ReplacementError::Problem::Cycle)
        return "Replacements " + named
            + " lead back to the code they start from, so no code has a last replacement; "
              "nothing was changed.";
    return describe(problem, rows.front(), list[rows.front()]);
}

} // namespace

ReplacementError::ReplacementError(Problem problem, std::vector<std::size_t> rows,
                                   const std::vector<CodeReplacement>& list)
    : WorkbookError(Kind::BadList, describeList(problem, rows, list))
    , m_rows(std::move(rows))
    , m_problem(problem)
{
    for (std::size_t r : m_rows)
        m_replacements.push_back(list[r]);
}

ReplacementError::ReplacementError(std::size_t row, Problem problem, const CodeReplacement& replacement)
    : WorkbookError(Kind::BadValue, describe(problem, row, replacement))
    , m_rows{row}
    , m_problem(problem)
    , m_replacements{replacement}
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

namespace {

// Two rows for one old code, then cycles: either leaves a code without one final value.
void checkMeaning(const std::vector<CheckedReplacement>& checked, const std::vector<CodeReplacement>& list)
{
    using Problem = ReplacementError::Problem;
    std::unordered_map<std::string, std::vector<std::size_t>> rowsOf;
    for (std::size_t i = 0; i < checked.size(); ++i)
        rowsOf[checked[i].oldKey].push_back(i);
    // The code met first in the list is named first.
    for (std::size_t i = 0; i < checked.size(); ++i) {
        const std::vector<std::size_t>& rows = rowsOf[checked[i].oldKey];
        if (rows.size() > 1)
            throw ReplacementError(Problem::DuplicateOldCode, rows, list);
    }

    // Each old code now has one row: the rows that change something are a map from codes to
    // codes, and a walk from any row either ends or comes back to a row it passed.
    enum : char { Unseen, OnWalk, Done };
    std::vector<char> state(checked.size(), Unseen);
    auto next = [&](std::size_t i) -> long {
        const auto it = rowsOf.find(checked[i].newKey);
        if (it == rowsOf.end())
            return -1;
        const std::size_t j = it->second.front();
        return checked[j].oldKey == checked[j].newKey ? -1 : static_cast<long>(j);
    };
    for (std::size_t start = 0; start < checked.size(); ++start) {
        if (state[start] != Unseen || checked[start].oldKey == checked[start].newKey)
            continue;
        std::vector<std::size_t> walk;
        long at = static_cast<long>(start);
        while (at >= 0 && state[static_cast<std::size_t>(at)] == Unseen) {
            state[static_cast<std::size_t>(at)] = OnWalk;
            walk.push_back(static_cast<std::size_t>(at));
            at = next(static_cast<std::size_t>(at));
        }
        if (at >= 0 && state[static_cast<std::size_t>(at)] == OnWalk) {
            // The cycle, from its first row in the list, in the order its codes follow.
            std::vector<std::size_t> cycle(std::find(walk.begin(), walk.end(), static_cast<std::size_t>(at)),
                                           walk.end());
            std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
            throw ReplacementError(Problem::Cycle, std::move(cycle), list);
        }
        for (std::size_t i : walk)
            state[i] = Done;
    }
}

} // namespace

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
    checkMeaning(out, list);
    return out;
}

ReplacementChain::ReplacementChain(std::vector<CheckedReplacement> list)
    : m_list(std::move(list))
    , m_last(m_list.size())
{
    for (std::size_t i = 0; i < m_list.size(); ++i)
        if (!doesNothing(i))
            m_byOldKey.emplace(m_list[i].oldKey, i);
    for (std::size_t i = 0; i < m_list.size(); ++i) {
        const std::vector<std::size_t> path = doesNothing(i) ? std::vector<std::size_t>{} : follow(m_list[i].oldKey);
        m_last[i] = path.empty() ? i : path.back();
    }
}

std::vector<std::size_t> ReplacementChain::follow(const std::string& key) const
{
    std::vector<std::size_t> path;
    const std::string* current = &key;
    // A checked list has no cycles; the bound keeps an unchecked one from looping.
    while (path.size() <= m_list.size()) {
        const auto it = m_byOldKey.find(*current);
        if (it == m_byOldKey.end())
            break;
        path.push_back(it->second);
        current = &m_list[it->second].newKey;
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
    auto it = m_ends.find(key);
    if (it == m_ends.end()) {
        const std::vector<std::size_t> path = m_chain.follow(key);
        const std::pair<long, long> ends = path.empty()
            ? std::pair<long, long>(-1, -1)
            : std::pair<long, long>(static_cast<long>(path.front()), static_cast<long>(path.back()));
        it = m_ends.emplace(key, ends).first;
    }
    if (it->second.first >= 0)
        m_perReplacement[static_cast<std::size_t>(it->second.first)] += cells;
    return it->second.second;
}

} // namespace detail

std::vector<ReplacementMeaning> resolveReplacements(const std::vector<CodeReplacement>& list)
{
    const detail::ReplacementChain chain(detail::checkReplacements(list));
    std::vector<ReplacementMeaning> out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        out[i].doesNothing = chain.doesNothing(i);
        out[i].finalCode = chain.at(chain.last(i)).newText;
        if (!out[i].doesNothing)
            out[i].chain = chain.follow(chain.at(i).oldKey);
    }
    return out;
}

} // namespace workbook
