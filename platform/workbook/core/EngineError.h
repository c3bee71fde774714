#pragma once

// Internal to the engine: the one way its readers and rewrites word a refusal of a file, in
// English (the detail support staff read); the windows and xlstool word the kind for their users.

#include "workbook/WorkbookError.h"

#include <string>

namespace workbook {

// Throws WorkbookError of `kind` naming the file, with the file as its subject:
//   NotWorkbook  "The file "book.xls" is not an Excel workbook (.xls or .xlsx): <detail>."
//   Damaged      "The file "book.xlsx" is damaged: <detail>."
//   Encrypted    "The file "book.xlsx" is encrypted in a way this program cannot read: <detail>. ..."
//   PasswordNeeded, WrongPassword   (no detail needed)
//   OldFormat    an older format this reader does not take (no detail needed)
//   other kinds  "The file "book.xlsx": <detail>."
[[noreturn]] void fail(WorkbookError::Kind kind, const std::string& displayName, const std::string& detail = {});

// "text", for names inside messages.
std::string quoted(const std::string& text);

} // namespace workbook
