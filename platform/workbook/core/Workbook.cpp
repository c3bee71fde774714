/*
 * Stores the texts of a workbook in large blocks and looks up cells and sheets. A text cell
 * carries just an index into the string table, which resolves it to a block, an offset and a
 * length; appendText and text follow that path from a cell to what is shown. Sheet lookups are
 * binary searches, so the cells must already be in order of row, then column.
 */
#include "workbook/Workbook.h"

#include "core/AsciiCase.h"
#include "workbook/CellText.h"
#include "io/LargeBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace workbook {

// Has to pass the same alignment as the operator new[] in add; a plain delete[] would not match
// it.
void StringTable::BlockDelete::operator()(char* block) const
{
    ::operator delete[](block, std::align_val_t(BlockSize));
}

StringTable::StringTable(const StringTable& other) { *this = other; }

// Adds the other table's texts again in their order, so each keeps its index and cells copied
// along with the table still find their text.
StringTable& StringTable::operator=(const StringTable& other)
{
    // Clearing the blocks first would destroy the source of a self-assignment.
    if (this == &other)
        return *this;
    m_blocks.clear();
    m_blockSizes.clear();
    m_used = 0;
    m_refs.clear();
    m_refs.reserve(other.size());
    for (std::uint32_t i = 0; i < other.size(); ++i)
        add(other[i]);
    return *this;
}

std::uint32_t StringTable::add(std::string_view text)
{
    if (m_refs.size() >= UINT32_MAX)
        throw std::length_error("too many texts in one workbook");
    if (m_blocks.empty() || m_used + text.size() > m_blockSizes.back()) {
        // A text longer than a block gets a block of its own; others never span two.
        const std::size_t size = std::max(BlockSize, text.size());
        // The block number has to fit in the upper 32 - BlockBits bits of a reference, above the
        // offset.
        if (m_blocks.size() >= (std::size_t(1) << (32 - BlockBits)))
            throw std::length_error("the texts of one workbook exceed 4 GB");
        // Not zeroed: pages of a block that no text reaches are never touched. The first block
        // keeps small pages: a small workbook's few texts do not take a huge page.
        m_blocks.emplace_back(static_cast<char*>(::operator new[](size, std::align_val_t(BlockSize))));
        if (m_blocks.size() > 1)
            detail::adviseHugePages(m_blocks.back().get(), size);
        m_blockSizes.push_back(size);
        m_used = 0;
    }
    const auto block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty())
        std::memcpy(m_blocks.back().get() + m_used, text.data(), text.size());
    m_refs.push_back(
        Ref{(block << BlockBits) | static_cast<std::uint32_t>(m_used), static_cast<std::uint32_t>(text.size())});
    m_used += text.size();
    return static_cast<std::uint32_t>(m_refs.size() - 1);
}

// Null when the sheet has no such cell. The pointer refers into `cells`, so it is good only until
// that container changes.
const Cell* Sheet::find(std::uint32_t row, std::uint16_t col) const
{
    auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(row, col),
                               [](const Cell& c, const std::pair<std::uint32_t, std::uint16_t>& key) {
                                   return c.row != key.first ? c.row < key.first : c.col < key.second;
                               });
    if (it != cells.end() && it->row == row && it->col == col)
        return &*it;
    return nullptr;
}

// A half-open index range: with cells in rows 1, 1 and 3, row 1 gives {0, 2} and the absent row 2
// gives {2, 2}.
std::pair<std::size_t, std::size_t> Sheet::rowRange(std::uint32_t row) const
{
    auto first
        = std::lower_bound(cells.begin(), cells.end(), row, [](const Cell& c, std::uint32_t r) { return c.row < r; });
    auto last = first;
    while (last != cells.end() && last->row == row)
        ++last;
    return {static_cast<std::size_t>(first - cells.begin()), static_cast<std::size_t>(last - cells.begin())};
}

void Workbook::appendText(const Cell& cell, std::string& out) const
{
    switch (cell.kind) {
    case CellKind::Empty:
        return;
    case CellKind::Number:
        appendGeneral(out, cell.number);
        return;
    case CellKind::Date:
        out += formatDateSerial(cell.number, date1904);
        return;
    case CellKind::Text:
        // An index past the end of the table yields no text instead of an out-of-range read.
        if (cell.text < strings.size())
            out += strings[cell.text];
        return;
    case CellKind::Boolean:
        out += cell.number != 0 ? "TRUE" : "FALSE";
        return;
    case CellKind::Error:
        out += errorText(static_cast<std::uint8_t>(cell.number));
        return;
    }
}

std::string Workbook::text(const Cell& cell) const
{
    if (cell.kind == CellKind::Text)
        return cell.text < strings.size() ? std::string(strings[cell.text]) : std::string();
    std::string out;
    appendText(cell, out);
    return out;
}

int Workbook::sheetIndex(const std::string& name) const
{
    // Exact matches go first: with sheets "Data" and "data", a search for "data" gives 1, not 0.
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].name == name)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (equalIgnoringAsciiCase(sheets[i].name, name))
            return static_cast<int>(i);
    return -1;
}

} // namespace workbook
