#pragma once

// Internal to the engine: the messages of the .xlsx reader and rewrite. They reach the
// windows as they are, so they are Chinese; each names the file and says what to do.

#include "WorkbookError.h"

#include <string>

namespace workbook::xlsx {

// "文件“book.xlsx”已损坏：<detail>。" and so on, by kind:
//   NotWorkbook  the file is no workbook (detail says what it is)
//   Damaged      broken zip or XML (detail says where)
//   Encrypted    password-protected (no detail needed)
//   Unsupported  a workbook this program cannot read or change (detail says why and what to do)
//   other kinds  "文件“…”<detail>。"
[[noreturn]] void fail(WorkbookError::Kind kind, const std::string& displayName, const std::string& detail = {});

// “text”, for names inside messages.
std::string quoted(const std::string& text);

} // namespace workbook::xlsx
