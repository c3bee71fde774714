// What a code rewrite would change, read through the workbook reader: the same sheet, column
// and cells the rewrite of each format picks (non-formula numbers and texts of digits below
// the heading), with the rows they stand in, and nothing written.
#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"

#include "core/CodeRewriteFormat.h"
#include "zip/ZipArchive.h"

#include <algorithm>
#include <unordered_map>

namespace workbook {

namespace {

using Kind = WorkbookError::Kind;

const Sheet& sheetFor(const Workbook& book, const RewriteRequest& request)
{
    const int index = request.sheet.empty() ? (book.sheets.empty() ? -1 : 0) : book.sheetIndex(request.sheet);
    if (index < 0)
        throw WorkbookError(Kind::NoSuchSheet,
                            request.sheet.empty() ? "The workbook \"" + request.path + "\" has no worksheet."
                                                  : "The workbook \"" + request.path + "\" has no sheet named \""
                                    + request.sheet + "\".");
    return book.sheets[static_cast<std::size_t>(index)];
}

// The leftmost cell of the heading row reading `heading`; -1 when there is none.
long columnOf(const Workbook& book, const Sheet& sheet, std::uint32_t headingRow, const std::string& heading)
{
    const auto [first, last] = sheet.rowRange(headingRow);
    for (std::size_t i = first; i < last; ++i)
        if (book.text(sheet.cells[i]) == heading)
            return sheet.cells[i].col;
    return -1;
}

} // namespace

RewritePreview previewRewrite(const RewriteRequest& request, std::size_t rowsPerRule,
                              const std::vector<std::string>& nameHeadings)
{
    const detail::ReplacementChain chain(detail::checkReplacements(request.replacements));
    const std::vector<std::uint8_t> bytes = readFileBytes(request.path);
    RewritePreview preview;
    preview.digest = contentDigest(bytes.data(), bytes.size());
    // Workbooks the reader takes but the rewrite does not are refused here as there.
    if (!zip::hasZipSignature(bytes.data(), bytes.size()))
        detail::checkXlsRewritable(bytes, request.path);
    const Workbook book = readWorkbook(bytes, request.path);
    const Sheet& sheet = sheetFor(book, request);
    preview.sheet = sheet.name;
    const SheetTable table = tableOf(book, sheet);
    const long codeCol = table.empty ? -1 : columnOf(book, sheet, table.headingRow, request.heading);
    if (codeCol < 0)
        throw WorkbookError(Kind::NoSuchColumn,
                            "The sheet \"" + sheet.name + "\" of \"" + request.path + "\" has no column headed \""
                                + request.heading + "\".");
    long nameCol = -1;
    for (const std::string& h : nameHeadings)
        if (nameCol < 0)
            nameCol = columnOf(book, sheet, table.headingRow, h);

    preview.rules.resize(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        ReplacementMeaning m;
        m.doesNothing = chain.doesNothing(i);
        m.finalCode = chain.at(chain.last(i)).newText;
        if (!m.doesNothing)
            m.chain = chain.follow(chain.at(i).oldKey);
        preview.meanings.push_back(std::move(m));
    }

    detail::ChainTally tally(chain);
    long inexact = -1;
    std::string scratch;
    for (const Cell& c : sheet.cells) {
        if (c.col != codeCol || c.row <= table.headingRow || c.formula)
            continue;
        std::optional<std::string> key;
        const bool number = c.kind == CellKind::Number || c.kind == CellKind::Date;
        if (number)
            key = codeKeyOfNumber(c.number);
        else if (c.kind == CellKind::Text)
            key = codeKeyOfDigits(book.strings[c.text]);
        if (!key)
            continue;
        const long last = tally.add(*key);
        if (last < 0) {
            ++preview.codeCellsUntouched;
            continue;
        }
        ++preview.cellsChanged;
        const detail::CheckedReplacement& to = chain.at(static_cast<std::size_t>(last));
        if (number && !to.newIsExact)
            inexact = inexact < 0 ? last : std::min(inexact, last);
        const auto own = static_cast<std::size_t>(chain.rowOf(*key));
        std::vector<PreviewRow>& shown = preview.rules[own].firstRows;
        if (shown.size() < rowsPerRule) {
            PreviewRow row;
            row.row = c.row + 1;
            row.oldText = book.text(c);
            row.newText = to.newText;
            if (nameCol >= 0)
                if (const Cell* name = sheet.find(c.row, static_cast<std::uint16_t>(nameCol)))
                    row.name = book.text(*name);
            shown.push_back(std::move(row));
        }
    }
    if (inexact >= 0)
        throw ReplacementError(static_cast<std::size_t>(inexact), ReplacementError::Problem::NewCodeNotExactAsNumber,
                               chain.at(static_cast<std::size_t>(inexact)).typed);
    for (std::size_t i = 0; i < chain.size(); ++i)
        preview.rules[i].cells = tally.perReplacement()[i];
    return preview;
}

} // namespace workbook
