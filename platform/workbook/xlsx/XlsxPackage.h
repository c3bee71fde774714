#pragma once

// Internal to the engine: an .xlsx as a package of parts. Finds the workbook part through the
// package's relationships (wherever a writer put it), its sheets in tab order with their parts,
// the shared strings and the styles; shared by the reader and the in-place rewrite so that both
// see the same sheets under the same names.

#include "workbook/Workbook.h"
#include "zip/ZipArchive.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace workbook::xlsx {

struct SheetPart {
    std::string name; // UTF-8, as in the tab
    bool hidden = false;
    const zip::Entry* entry = nullptr; // its part
};

// How much XML a package may unpack to, all parts together: a generous multiple of the file's
// size (real workbooks unpack to 5-15 times their size). A file that declares more is refused
// before anything is inflated.
class InflateBudget {
public:
    explicit InflateBudget(std::size_t fileSize);
    // Takes the declared size of the entry from the budget, or refuses the file.
    void take(const zip::Archive& archive, const zip::Entry& entry);

private:
    std::uint64_t m_left;
    std::uint64_t m_allowed;
};

class Package {
public:
    // Reads the directory, the relationships and the workbook part. Throws WorkbookError naming
    // the file: NotWorkbook (a zip without a workbook: an OpenDocument file, a Word document...),
    // Unsupported (binary .xlsb), Damaged.
    Package(const std::uint8_t* data, std::size_t size, const std::string& displayName);
    Package(const Package&) = delete; // the sheets point into the archive
    Package& operator=(const Package&) = delete;

    const zip::Archive& archive() const { return m_archive; }
    const std::string& displayName() const { return m_archive.displayName(); }
    bool date1904() const { return m_date1904; }
    // The worksheets in tab order (chart, dialog and macro sheets are left out, as in .xls).
    const std::vector<SheetPart>& sheets() const { return m_sheets; }
    // Sheets listed by the workbook whose content is not in the package (a macro or dialog
    // sheet some writers list without one): left out, named with the reason.
    const std::vector<SkippedSheet>& skippedSheets() const { return m_skipped; }
    const zip::Entry* sharedStringsEntry() const { return m_sharedStrings; }
    const zip::Entry* stylesEntry() const { return m_styles; }
    const zip::Entry* workbookEntry() const { return m_workbook; }
    const zip::Entry* calcChainEntry() const { return m_calcChain; }
    InflateBudget& budget() { return m_budget; }

    // The worksheet with this name: exact first, then ignoring ASCII case; -1 if none.
    int sheetIndex(const std::string& name) const;

    // For each cell format (the s attribute of a cell), whether it shows a date or time.
    std::vector<bool> readDateStyles();
    // The shared-string table, rich text flattened (phonetic runs left out), each text in turn.
    void readSharedStrings(const std::function<void(std::string&& text)>& each);
    std::vector<std::string> readSharedStrings();

private:
    zip::Archive m_archive;
    InflateBudget m_budget;
    bool m_date1904 = false;
    std::vector<SheetPart> m_sheets;
    std::vector<SkippedSheet> m_skipped;
    const zip::Entry* m_sharedStrings = nullptr;
    const zip::Entry* m_styles = nullptr;
    const zip::Entry* m_workbook = nullptr;
    const zip::Entry* m_calcChain = nullptr;
};

// The value of a cell's r attribute ("B12"): 0-based column and row. False when malformed.
bool parseCellReference(std::string_view text, std::uint32_t& row, std::uint32_t& col);

// ST_Xstring escapes ("_x000D_" for a carriage return) resolved, as Excel does on load.
void unescapeXstring(std::string& text);

} // namespace workbook::xlsx
