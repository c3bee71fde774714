#include "workbook/Workbook.h"

#include "core/AsciiCase.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace workbook {

SheetTable tableOf(const Workbook& book, const Sheet& sheet)
{
    SheetTable t;
    std::uint32_t lastRow = 0;
    std::uint16_t lastCol = 0;
    for (const Cell& c : sheet.cells) {
        if (!book.hasValue(c))
            continue;
        if (t.empty) {
            t.empty = false;
            t.headingRow = c.row; // cells are sorted by row
            t.firstCol = c.col;
            lastCol = c.col;
        }
        t.firstCol = std::min(t.firstCol, c.col);
        lastCol = std::max(lastCol, c.col);
        lastRow = c.row;
    }
    if (t.empty)
        return t;
    t.firstRecordRow = t.headingRow + 1;
    t.recordCount = lastRow - t.headingRow;

    // Headings that repeat (ignoring ASCII case, as field look-ups do) get the lowest free
    // number from 2. Every number below a heading's `nextNumber` is taken, and names are only
    // ever added, so the search resumes there: 16,384 equal headings stay linear.
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, int> nextNumber;
    for (std::uint32_t col = t.firstCol; col <= lastCol; ++col) {
        const Cell* c = sheet.find(t.headingRow, static_cast<std::uint16_t>(col));
        std::string name = c ? book.text(*c) : std::string();
        if (name.empty())
            name = "F" + std::to_string(col - t.firstCol + 1);
        std::string unique = name;
        std::string key = asciiUpper(name);
        if (taken.count(key)) {
            int& k = nextNumber.try_emplace(key, 2).first->second;
            for (;; ++k) {
                unique = name + "_" + std::to_string(k);
                if (!taken.count(asciiUpper(unique)))
                    break;
            }
            ++k;
            key = asciiUpper(unique);
        }
        taken.insert(std::move(key));
        t.fieldNames.push_back(unique);
    }
    return t;
}

} // namespace workbook
