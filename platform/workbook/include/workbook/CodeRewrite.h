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
    std::vector<CodeReplacement> replacements; // any order: the list has one meaning (ReplacementList.h)
    std::string backupPath;                    // where the previous workbook is kept; empty: no backup
};

struct RewriteResult {
    // Cells holding each row's old code, now holding its final code, in the order given
    // (with A->B and B->C, a cell holding A counts for A->B, one holding B for B->C); 0 for a
    // row that matched nothing.
    std::vector<std::uint64_t> changedPerReplacement;
    std::vector<std::string> finalCodes; // what each row's old code became (the end of its chain)
    std::vector<bool> doesNothing;       // rows whose new code equals the old one
    std::uint64_t cellsChanged = 0;      // distinct cells whose value differs at the end
    bool fileWritten = false;            // false when nothing changed (the file is untouched)
    std::string sheet;                   // the sheet that was rewritten
    std::string backupPath;              // the previous workbook, when one was kept
    std::string digestBefore;            // the file's content before and after (fileDigest)
    std::string digestAfter;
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
// ReplacementError naming its position, and so does a list without one meaning (two rows for
// one old code, a cycle: kind BadList), before the file is even read. The column is the one
// whose heading (in the sheet's heading row, see tableOf in Workbook.h) equals `heading`. The
// whole list is applied in one pass: a cell holding an old code takes the final code of that
// code's chain (A->B and B->C turn A and B into C), whatever the order of the rows; a row
// whose new code equals its old one changes nothing. A cell matches a row when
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
// complete new one. With `backupPath`, the previous workbook is kept there (a file already at
// that name is replaced; the window names each backup anew) before the new one takes its
// place. Nothing is written when nothing changes. A read-only file or folder, a file that
// vanished or one another program holds locked gives WorkbookError and stays unchanged; so
// does a file whose digest is not `expectedDigest`, when one is given (the digest of the file
// when it was looked at, RewritePreview::digest): kind Changed.
RewriteResult rewriteWorkbook(const RewriteRequest& request, RewriteProgress* progress = nullptr,
                              const std::string& expectedDigest = {});

// The same on bytes in memory (no file, no backup; request.path names the file in messages).
// `out` receives the new content, or a copy of `in` when nothing changed.
RewriteResult rewriteWorkbookBytes(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                                   const RewriteRequest& request);

// What a rewrite would do, found without writing anything: per row the cells holding its old
// code and the first of their rows, the code cells no row touches, and the file's digest
// to hand to the rewrite (its expectedDigest) so that it refuses a file changed in between.
// The list and the file are refused as the rewrite refuses them (the same errors).
struct PreviewRow {
    std::uint32_t row = 0; // as the sheet numbers it, from 1
    std::string name;      // the row's cell under the first of `nameHeadings` the sheet has
    std::string oldText;   // the code cell as the reader shows it
    std::string newText;   // the final code
};
struct PreviewRule {
    std::uint64_t cells = 0;           // cells holding the row's old code
    std::vector<PreviewRow> firstRows; // at most `rowsPerRule`, top to bottom
};
struct RewritePreview {
    std::string sheet;
    std::vector<PreviewRule> rules; // in the order given
    std::vector<ReplacementMeaning> meanings;
    std::uint64_t cellsChanged = 0;
    std::uint64_t codeCellsUntouched = 0; // cells of the column holding a code no row replaces
    std::string digest;
};
RewritePreview previewRewrite(const RewriteRequest& request, std::size_t rowsPerRule,
                              const std::vector<std::string>& nameHeadings = {});

// The digest by which a rewrite, its record and an undo tell one content of a workbook from
// another: SHA-256 in lower-case hex.
std::string contentDigest(const std::uint8_t* data, std::size_t size);
std::string fileDigest(const std::string& path);

// Puts `fromPath` (a kept backup) back in place of `path`, replaced as safely as a rewrite
// replaces it, when `path` still holds the content of `expectedDigest`; otherwise throws
// WorkbookError{Changed} and changes nothing. With `keepAsPath`, the workbook as it was is
// kept there first. Returns the digest of what is now at `path`.
std::string restoreWorkbook(const std::string& path, const std::string& fromPath, const std::string& expectedDigest,
                            const std::string& keepAsPath = {});

// The name beside `path` under which a program keeps the previous workbook: `label` inserted
// before the extension ("pay.xls", "before" -> "pay(before).xls"), so the backup keeps
// the extension its program opens it by. A stem too long for the file system is shortened.
std::string backupPathBeside(const std::string& path, const std::string& label);

} // namespace workbook
