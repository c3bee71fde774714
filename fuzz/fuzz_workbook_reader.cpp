// Any bytes must give a workbook or a WorkbookError: never a crash, a hang or a huge allocation.
// The reader takes Excel 97-2003, Excel 5.0/95 and older single sheets, and decrypts files
// made with Excel's default password; .xlsx packages also go to fuzz_xlsx.cpp.
#include "fuzz_xlsx.h"
#include "workbook/CodeRewrite.h"
#include "cfb/CompoundFile.h"
#include "xls/Decrypt.h"
#include "workbook/Workbook.h"
#include "xls/WorkbookStream.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

using namespace workbook;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The code a cell holds, as the rewrite compares codes; none for anything else.
std::optional<std::string> keyOf(const Workbook& book, const Cell& c)
{
    if (c.formula)
        return std::nullopt;
    if (c.kind == CellKind::Number || c.kind == CellKind::Date)
        return codeKeyOfNumber(c.number);
    if (c.kind == CellKind::Text)
        return codeKeyOfDigits(book.text(c));
    return std::nullopt;
}

// Beyond "no crash": a rewrite that succeeds changes the code column's cells that held a listed
// code to what the list makes of it, keeps each cell's kind, and leaves every other cell of every
// sheet reading as before.
void rewriteAndCompare(const std::uint8_t* data, std::size_t size, const Workbook& book, const std::string& heading)
{
    const std::vector<CodeReplacement> list = {{"1", "123456789012"}, {"2", "3"}, {"3", "0012345678901234567"}};
    // What each listed code may end as: the end of its chain ("2" reaches "3", then the third rule).
    const std::map<std::string, std::set<std::string>> finals = {
        {"1", {"123456789012"}}, {"2", {"3", "12345678901234567"}}, {"3", {"12345678901234567"}}};
    std::vector<std::uint8_t> in(data, data + size), out;
    RewriteResult result;
    try {
        result = rewriteWorkbookBytes(in, out, {"fuzz.xls", book.sheets.front().name, heading, list, {}});
    } catch (const WorkbookError&) {
        return; // refused before anything was made
    }
    if (result.cellsChanged == 0)
        return;
    Workbook after;
    try {
        after = readWorkbook(out, "fuzz.xls");
    } catch (const WorkbookError&) {
        std::abort(); // the rewrite of a readable workbook must read
    }
    // The code column: the leftmost cell of the heading row that reads as the heading.
    const SheetTable table = tableOf(book, book.sheets.front());
    long codeCol = -1;
    for (const Cell& c : book.sheets.front().cells)
        if (c.row == table.headingRow && book.text(c) == heading) {
            codeCol = c.col;
            break;
        }
    check(after.sheets.size() == book.sheets.size());
    std::uint64_t changed = 0;
    for (std::size_t s = 0; s < book.sheets.size(); ++s) {
        const Sheet& x = book.sheets[s];
        const Sheet& y = after.sheets[s];
        check(x.name == y.name && x.cells.size() == y.cells.size());
        for (std::size_t i = 0; i < x.cells.size(); ++i) {
            const Cell& a = x.cells[i];
            const Cell& b = y.cells[i];
            check(a.row == b.row && a.col == b.col);
            if (book.text(a) == after.text(b))
                continue;
            // Only a code cell of the column, below the heading, holding a listed code changes.
            check(s == 0 && static_cast<long>(a.col) == codeCol && a.row > table.headingRow);
            const std::optional<std::string> before = keyOf(book, a);
            const std::optional<std::string> now = keyOf(after, b);
            check(before && now && finals.count(*before) && finals.at(*before).count(*now));
            check((a.kind == CellKind::Text) == (b.kind == CellKind::Text));
            ++changed;
        }
    }
    check(changed == result.cellsChanged);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzXlsx(data, size);
    try {
        const Workbook book = readWorkbook(data, size, "fuzz.xls");
        std::size_t total = 0;
        std::string firstHeading;
        for (const Sheet& sheet : book.sheets) {
            for (const Cell& c : sheet.cells)
                total += book.text(c).size();
            const SheetTable t = tableOf(book, sheet);
            if (firstHeading.empty() && !t.fieldNames.empty())
                firstHeading = t.fieldNames.front();
        }
        if (!book.sheets.empty() && !firstHeading.empty())
            rewriteAndCompare(data, size, book, firstHeading);
        (void)total;
    } catch (const WorkbookError&) {
    }

    // The decryption with a password other than the default one Excel uses (which the reader
    // above tries): every FILEPASS form, its sizes and key lengths taken from the input.
    try {
        const detail::StreamView view = detail::findWorkbookStream(data, size, "fuzz.xls");
        std::vector<std::uint8_t> plain;
        if (view.biff >= 5
            && detail::decryptStream(view.data, view.size, view.biff, "password", plain) == detail::Decryption::Done)
            (void)detail::readGlobals(plain.data(), plain.size(), view.biff, "fuzz.xls", true);
    } catch (const WorkbookError&) {
    }
    // The whole reading with a password of the caller's, both formats (an encrypted .xlsx is a
    // compound file the dispatch takes apart and decrypts).
    try {
        (void)readWorkbook(data, size, "fuzz.xls", "password");
    } catch (const WorkbookError&) {
    }

    // What the writer makes of a tree the reader accepted must read back.
    try {
        const CompoundFile cf = CompoundFile::parse(data, size);
        const CfbNode tree = cf.loadTree();
        const std::vector<std::uint8_t> rebuilt = buildCompoundFile(tree);
        const CompoundFile again = CompoundFile::parse(rebuilt);
        // The writer orders siblings as the format wants; a damaged tree may not have been.
        std::vector<std::string> before = cf.paths(), after = again.paths();
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        if (before != after)
            std::abort();
    } catch (const WorkbookError&) {
    }
    return 0;
}
