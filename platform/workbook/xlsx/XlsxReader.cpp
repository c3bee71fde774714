// The .xlsx reader: every worksheet's cells into the same model the .xls reader fills. The
// package's small parts (relationships, workbook, styles, shared strings) go through expat;
// the worksheets, which hold nearly all of a workbook's bytes, through the tokenizer the
// in-place rewrite uses (XlsxSheetScan.h), which reads them several times faster and so reads
// every cell exactly as the rewrite finds it. Each part streams as it is inflated; memory grows
// with the cells kept, not with the XML.
#include "xlsx/XlsxReader.h"

#include "io/LargeBlock.h"
#include "xlsx/XlsxCells.h"
#include "xlsx/XlsxPackage.h"
#include "xlsx/XlsxSheetScan.h"

#include <algorithm>

namespace workbook::xlsx {

namespace {

// Room for the cells the sheet says it spans, but never more than its XML can hold (a cell
// takes 16 bytes or more): growing a large sheet's cells step by step costs more than reading them.
void reserveFor(Sheet& sheet, const std::string& dimension, std::uint64_t partSize)
{
    const std::size_t colon = dimension.find(':');
    std::uint32_t row1, col1, row2, col2;
    if (colon == std::string::npos || !parseCellReference(dimension.substr(0, colon).c_str(), row1, col1)
        || !parseCellReference(dimension.substr(colon + 1).c_str(), row2, col2) || row2 < row1 || col2 < col1)
        return;
    const std::uint64_t area = (static_cast<std::uint64_t>(row2 - row1) + 1) * (col2 - col1 + 1);
    sheet.cells.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(area, partSize / 16)));
    detail::adviseHugePages(sheet.cells.data(), sheet.cells.capacity() * sizeof(Cell));
}

} // namespace

Workbook readXlsxWorkbook(const std::uint8_t* data, std::size_t size, const std::string& displayName)
{
    Package package(data, size, displayName);
    Workbook book;
    book.date1904 = package.date1904();
    book.codepage = 65001;
    const std::vector<bool> dateStyles = package.readDateStyles();
    package.readSharedStrings([&book](std::string&& text) { book.strings.add(text); });
    CellContext context;
    context.dateStyles = &dateStyles;
    context.sharedCount = book.strings.size();
    context.date1904 = book.date1904;
    book.skippedSheets = package.skippedSheets();
    for (const SheetPart& part : package.sheets()) {
        Sheet sheet;
        sheet.name = part.name;
        sheet.hidden = part.hidden;
        package.budget().take(package.archive(), *part.entry);
        bool first = true, unordered = false;
        SheetScanner scanner(displayName, part.name, part.entry->name, [&](ScannedCell& scanned) {
            Cell c;
            bool ownText;
            if (!decodeCell(scanned.xml, context, c, ownText))
                return;
            if (ownText)
                c.text = book.strings.add(scanned.xml.value);
            std::vector<Cell>& cells = sheet.cells;
            if (first) {
                first = false;
                if (!scanner.dimension().empty())
                    reserveFor(sheet, scanner.dimension(), part.entry->size);
            } else if (c.row < cells.back().row || (c.row == cells.back().row && c.col <= cells.back().col)) {
                unordered = true;
            }
            cells.push_back(c);
        });
        scanPart(package.archive(), *part.entry, scanner);
        if (unordered)
            putInOrder(sheet.cells);
        book.sheets.push_back(std::move(sheet));
    }
    return book;
}

// Cells come in the order of the file; a file that breaks the order is sorted once at the end.
void putInOrder(std::vector<Cell>& cells)
{
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    std::vector<Cell> unique;
    unique.reserve(cells.size());
    for (const Cell& c : cells) {
        if (!unique.empty() && unique.back().row == c.row && unique.back().col == c.col)
            unique.back() = c;
        else
            unique.push_back(c);
    }
    cells.swap(unique);
}

} // namespace workbook::xlsx
