#pragma once

// Internal to the engine: the messages of the .xlsx reader and rewrite, in the words of the
// .xls reader's (WorkbookStream.h); the windows put their own text for the user before them.

#include "workbook/WorkbookError.h"

#include <string>

namespace workbook::xlsx {

// Throws WorkbookError of `kind` naming the file:
//   NotWorkbook  "The file "book.xlsx" is not an Excel workbook: <detail>."
//   Damaged      "The file "book.xlsx" is damaged: <detail>."
//   Encrypted    password-protected (no detail needed)
//   other kinds  "The file "book.xlsx": <detail>."
[[noreturn]] void fail(WorkbookError::Kind kind, const std::string& displayName, const std::string& detail = {});

// "text", for names inside messages.
std::string quoted(const std::string& text);

} // namespace workbook::xlsx
