#include "workbook/Workbook.h"

#include "core/AsciiCase.h"

#include <algorithm>
#include <set>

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

    std::set<std::string> taken;
    for (std::uint32_t col = t.firstCol; col <= lastCol; ++col) {
        const Cell* c = sheet.find(t.headingRow, static_cast<std::uint16_t>(col));
        std::string name = c ? book.text(*c) : std::string();
        if (name.empty())
            name = "F" + std::to_string(col - t.firstCol + 1);
        // Headings that repeat (ignoring ASCII case, as field look-ups do) get a number.
        std::string unique = name;
        for (int k = 2; taken.count(asciiUpper(unique)); ++k)
            unique = name + "_" + std::to_string(k);
        taken.insert(asciiUpper(unique));
        t.fieldNames.push_back(unique);
    }
    return t;
}

} // namespace workbook
