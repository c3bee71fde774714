#pragma once

// Internal to the engine: the .xlsx (Office Open XML) reader behind readWorkbook().

#include "workbook/Workbook.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace workbook::xlsx {

// Reads every worksheet of an .xlsx held in memory into the model the .xls reader fills:
// sheets in tab order, shared and inline strings (rich text flattened), numbers, booleans,
// errors, dates by the cell formats of the styles part, formula cells as their saved results,
// the 1904 date system. Throws WorkbookError naming `displayName`.
Workbook readXlsxWorkbook(const std::uint8_t* data, std::size_t size, const std::string& displayName);

// Cells as the file gave them, put in row-then-column order; a later cell for the same address
// wins, as in the .xls reader.
void putInOrder(std::vector<Cell>& cells);

} // namespace workbook::xlsx
