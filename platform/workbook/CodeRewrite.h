#pragma once

#include "WorkbookError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace workbook {

// One replacement of the rewrite: codes as the user wrote them ("001234", "5678").
// Both must denote numbers (digits, optionally signed and with a decimal part).
struct CodeReplacement {
    std::string oldCode;
    std::string newCode;
};

struct RewriteResult {
    // Cells changed by each replacement, in the order given (a cell changed by a chain
    // A->B, B->C counts once for each step).
    std::vector<std::uint64_t> changedPerReplacement;
    std::uint64_t cellsChanged = 0; // distinct cells whose value differs at the end
    bool fileWritten = false;       // false when nothing matched (the file is untouched)
};

// Rewrites the code column of one sheet of a workbook file in place.
//
// The column is the one whose heading (in the sheet's heading row, see tableOf in
// Workbook.h) equals `heading`. The replacements are applied in order to the cells below
// the heading, each to the result of the ones before it, so A->B followed by B->C turns A
// into C. A cell matches a replacement when
//   - it holds a number (NUMBER, RK, or a member of MULRK) equal to the old code's number:
//     it takes the new code's number; or
//   - it holds text made only of digits (surrounding blanks allowed) denoting that number
//     ("001234" matches 1234): it takes the new code's text as written.
// Formula cells are never changed.
//
// Every byte of the file other than the changed cells' values stays as it was, as long as
// the new values fit the records they are in; otherwise the workbook stream is rebuilt
// with every position that points into it corrected.
//
// The file is replaced safely: the whole new file is written beside it, flushed to disk and
// renamed over it, keeping its permissions. At every moment the file on disk is either the
// old workbook or the complete new one. A read-only file, a read-only folder, a file that
// vanished or one another program holds locked gives WorkbookError and stays unchanged.
//
// When replacement k has a code that is not a number, replacements 1..k-1 are written to
// the file and then WorkbookError{BadValue} is thrown (as one update per replacement would
// leave it).
RewriteResult rewriteCodes(const std::string& path, const std::string& sheetName,
                           const std::vector<CodeReplacement>& replacements, const std::string& heading = "单位编码");

// The same on bytes in memory (no file I/O; `displayName` is for messages). Returns the new
// file content in `out` (unchanged copy of `in` when nothing matched).
RewriteResult rewriteCodesInMemory(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                                   const std::string& displayName, const std::string& sheetName,
                                   const std::vector<CodeReplacement>& replacements,
                                   const std::string& heading = "单位编码");

} // namespace workbook
