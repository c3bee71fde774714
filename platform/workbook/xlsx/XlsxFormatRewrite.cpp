// The code rewrite's .xlsx format: the cells the column holds put through the replacement list,
// each that ends with another code handed to the byte surgery of XlsxCodeRewrite.
#include "core/CodeRewriteFormat.h"

#include "xlsx/XlsxCodeRewrite.h"

#include <unordered_map>

namespace workbook::detail {

namespace {

// The distinct codes the column holds, each with its cells.
struct CodeGroup {
    std::string key;
    std::uint64_t cells = 0;
    bool hasNumberCells = false;
    long last = -1; // the replacement the cells end with
};

constexpr std::uint32_t None = UINT32_MAX;

} // namespace

FormatRewrite rewriteXlsx(std::vector<std::uint8_t>&& file, const FormatRewriteJob& job)
{
    xlsx::XlsxCodeRewrite rewrite(file.data(), file.size(), job.displayName);
    // Reading the sheet is most of the work; writing the new one the rest.
    rewrite.findCodeCells(job.sheet, job.heading, [&job](double f) { job.checkpoint(0.6 * f); });
    const std::vector<xlsx::CodeCell>& cells = rewrite.codeCells();

    std::vector<CodeGroup> groups;
    std::unordered_map<std::string, std::uint32_t> groupOfKey;
    std::vector<std::uint32_t> groupOfCell;
    groupOfCell.reserve(cells.size());
    for (const xlsx::CodeCell& c : cells) {
        const std::optional<std::string> key = c.isText() ? codeKeyOfDigits(c.text) : codeKeyOfNumber(c.number);
        if (!key) {
            groupOfCell.push_back(None);
            continue;
        }
        auto it = groupOfKey.find(*key);
        if (it == groupOfKey.end()) {
            it = groupOfKey.emplace(*key, static_cast<std::uint32_t>(groups.size())).first;
            groups.push_back(CodeGroup{*key});
        }
        CodeGroup& g = groups[it->second];
        ++g.cells;
        g.hasNumberCells = g.hasNumberCells || !c.isText();
        groupOfCell.push_back(it->second);
    }

    // What each code ends as. A number cell that would take a code it cannot hold exactly stops
    // the rewrite before anything is made (the first such replacement in the list is named).
    long inexact = -1;
    for (CodeGroup& g : groups) {
        g.last = job.tally.add(g.key, g.cells);
        if (g.last >= 0 && g.hasNumberCells && !job.chain.at(static_cast<std::size_t>(g.last)).newIsExact)
            inexact = inexact < 0 ? g.last : std::min(inexact, g.last);
    }
    if (inexact >= 0)
        throw ReplacementError(static_cast<std::size_t>(inexact), ReplacementError::Problem::NewCodeNotExactAsNumber,
                               job.chain.at(static_cast<std::size_t>(inexact)).typed);

    std::vector<xlsx::NewCode> codes(job.chain.size());
    for (std::size_t i = 0; i < job.chain.size(); ++i)
        codes[i] = xlsx::NewCode{job.chain.at(i).newNumber, job.chain.at(i).newText};
    std::vector<const xlsx::NewCode*> values(cells.size(), nullptr);
    FormatRewrite result;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (groupOfCell[i] == None)
            continue;
        const CodeGroup& g = groups[groupOfCell[i]];
        if (g.last < 0)
            continue;
        const CheckedReplacement& to = job.chain.at(static_cast<std::size_t>(g.last));
        if (cells[i].isText() ? cells[i].text == to.newText : to.newKey == g.key)
            continue; // back where it started (A->B->A)
        values[i] = &codes[static_cast<std::size_t>(g.last)];
        ++result.cellsChanged;
    }
    result.sheet = rewrite.sheetName();
    if (result.cellsChanged != 0)
        result.bytes = rewrite.apply(values, [&job](double f) { job.checkpoint(0.6 + 0.4 * f); });
    return result;
}

} // namespace workbook::detail
