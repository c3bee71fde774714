#pragma once

// Internal to the engine: what the code rewrite asks of one file format. The format-free part
// (CodeRewrite.cpp) checks the list, reads the locked file, hands its bytes to the format whose
// signature they carry, and puts the result in place; a format only turns old bytes into new
// ones. Another format plugs in by a function of this shape and an entry in CodeRewrite.cpp's
// table of formats.

#include "workbook/ReplacementList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace workbook::detail {

struct FormatRewriteJob {
    const std::string& displayName; // names the file in messages
    const std::string& sheet;       // empty: the first worksheet
    const std::string& heading;
    const ReplacementChain& chain;
    // Every cell of the column that holds a code is added here once, by its starting key;
    // the answer says which replacement it ends with (-1: it stays as it is).
    ChainTally& tally;
    // Called now and then with the fraction of the work done; throws to cancel.
    std::function<void(double)> checkpoint;
};

struct FormatRewrite {
    std::vector<std::uint8_t> bytes; // the new file; empty when no cell changes
    std::uint64_t cellsChanged = 0;
    std::string sheet; // the sheet rewritten, by its name in the workbook
};

// A format's rewrite: takes the file's bytes over (to spare a copy of a large file). Throws
// WorkbookError for a file it cannot rewrite, and ReplacementError{NewCodeNotExactAsNumber}
// when a number cell would take a code it cannot hold; nothing is written then.
using FormatRewriteFunction = FormatRewrite (*)(std::vector<std::uint8_t>&& file, const FormatRewriteJob& job);

// Excel 97-2003 (a compound file with a BIFF8 workbook stream).
FormatRewrite rewriteXls(std::vector<std::uint8_t>&& file, const FormatRewriteJob& job);

// What the .xls rewrite refuses before it looks at any cell (an older format, one encrypted
// even with the default password), for a preview to refuse it alike; throws as rewriteXls.
void checkXlsRewritable(const std::vector<std::uint8_t>& file, const std::string& displayName);

// Excel 2007 and later (.xlsx, a zip package): the sheet's XML changed only in the code cells'
// values, every other entry of the zip copied as it lies (XlsxCodeRewrite.h).
FormatRewrite rewriteXlsx(std::vector<std::uint8_t>&& file, const FormatRewriteJob& job);

} // namespace workbook::detail
