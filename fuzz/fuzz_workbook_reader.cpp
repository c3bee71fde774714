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

using namespace workbook;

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
        if (!book.sheets.empty() && !firstHeading.empty()) {
            std::vector<std::uint8_t> in(data, data + size), out;
            try {
                rewriteWorkbookBytes(in, out,
                                     {"fuzz.xls",
                                      book.sheets.front().name,
                                      firstHeading,
                                      {{"1", "123456789012"}, {"2", "3"}, {"3", "0012345678901234567"}},
                                      {}});
            } catch (const WorkbookError&) {
            }
        }
        (void)total;
    } catch (const WorkbookError&) {
    }

    // The decryption with a password other than the default one Excel uses (which the reader
    // above tries): every FILEPASS form, its sizes and key lengths taken from the input.
    try {
        const detail::StreamView view = detail::findWorkbookStream(data, size, "fuzz.xls");
        std::vector<std::uint8_t> plain;
        if (view.biff >= 5 && detail::decryptStream(view.data, view.size, view.biff, "password", plain))
            (void)detail::readGlobals(plain.data(), plain.size(), view.biff, "fuzz.xls", true);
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
