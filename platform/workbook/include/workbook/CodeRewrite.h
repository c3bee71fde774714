#pragma once

// The code rewrite of a workbook file: one column's codes replaced by a list, in one pass, the
// file replaced once. What belongs to no file format lives here and in ReplacementList.h (the
// list checked first, codes compared exactly, a value followed through the list, the file
// locked, the previous workbook kept as a backup, the new one put in place whole, progress and
// cancelling); the byte surgery of each format sits behind it (.xls: XlsCodeRewrite.cpp).

#include "workbook/ReplacementList.h"
#include "workbook/WorkbookError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace workbook {

struct RewriteRequest {
    std::string path;
    std::string sheet;                         // empty: the first worksheet, as the table list names it first
    std::string heading;                       // the heading of the code column (the program says which)
    std::vector<CodeReplacement> replacements; // in the order they apply
    std::string backupPath;                    // where the previous workbook is kept; empty: no backup
};

struct RewriteResult {
    // Cells changed by each replacement, in the order given (a cell changed by a chain
    // A->B, B->C counts once for each step); 0 for one that matched nothing.
    std::vector<std::uint64_t> changedPerReplacement;
    std::uint64_t cellsChanged = 0; // distinct cells whose value differs at the end
    bool fileWritten = false;       // false when nothing changed (the file is untouched)
    std::string sheet;              // the sheet that was rewritten
    std::string backupPath;         // the previous workbook, when one was kept
};

enum class RewriteStage {
    Reading,   // the file is read
    Scanning,  // the code column is searched and the new content made
    Writing,   // the new file is written beside the old one
    Replacing, // the new file is complete and takes the old one's place: no cancelling now
};

// Told how far a rewrite is, on the thread that runs it.
class RewriteProgress {
public:
    virtual ~RewriteProgress() = default;
    // `fraction` of the stage is done, from 0 to 1.
    virtual void advanced(RewriteStage stage, double fraction) = 0;
    // Asked between steps until the file is replaced; true ends the rewrite with
    // WorkbookError{Cancelled}, the file as it was.
    virtual bool cancelRequested() const { return false; }
};

// Rewrites the code column of one sheet of a workbook file.
//
// Every replacement is checked first: an empty code or one that is not a number throws
// ReplacementError naming its position, before the file is even read. The column is the one
// whose heading (in the sheet's heading row, see tableOf in Workbook.h) equals `heading`. The
// whole list is applied in one pass, in order, each replacement to the result of the ones
// before it. A cell matches a replacement when
//   - it holds a number equal to the old code (compared as exact decimals: 0012 equals 12,
//     17- to 20-digit codes digit for digit): it takes the new code as a number; or
//   - it holds text made only of digits (blanks around allowed) denoting that number
//     ("001234" matches 1234): it takes the new code's text as written, zeros kept.
// A number cell that would take a new code no number cell holds exactly (beyond the digits
// of a double) is refused with ReplacementError{NewCodeNotExactAsNumber}, nothing written.
// Formula cells are never changed. Every byte other than the changed cells' values stays as
// it was, as long as the new values fit their records; otherwise the workbook stream is
// rebuilt with every position that points into it corrected.
//
// The file is locked while it is rewritten, and replaced once: the whole new file is written
// beside it (unnamed where the file system allows, otherwise under a name ".<file>.rewrite-
// ….tmp" that the next rewrite of the file removes), flushed to disk and renamed over it,
// keeping its group, permissions and extended attributes (ACLs) where the system allows. At
// every moment, also when the process is killed, the file on disk is the old workbook or the
// complete new one. With `backupPath`, the previous workbook is kept there (one generation;
// an earlier backup is replaced) before the new one takes its place. Nothing is written when
// nothing changes. A read-only file or folder, a file that vanished or one another program
// holds locked gives WorkbookError and stays unchanged.
RewriteResult rewriteWorkbook(const RewriteRequest& request, RewriteProgress* progress = nullptr);

// The same on bytes in memory (no file, no backup; request.path names the file in messages).
// `out` receives the new content, or a copy of `in` when nothing changed.
RewriteResult rewriteWorkbookBytes(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                                   const RewriteRequest& request);

// The name beside `path` under which a program keeps the previous workbook: `label` inserted
// before the extension ("工资数据.xls", "替换前" -> "工资数据(替换前).xls"), so the backup keeps
// the extension its program opens it by. A stem too long for the file system is shortened.
std::string backupPathBeside(const std::string& path, const std::string& label);

} // namespace workbook
