#include "xlsx/XlsxError.h"

namespace workbook::xlsx {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

void fail(WorkbookError::Kind kind, const std::string& displayName, const std::string& detail)
{
    using Kind = WorkbookError::Kind;
    const std::string file = "The file " + quoted(displayName);
    std::string msg;
    switch (kind) {
    case Kind::NotWorkbook:
        msg = file + " is not an Excel workbook";
        break;
    case Kind::Damaged:
        msg = file + " is damaged";
        break;
    case Kind::Encrypted:
        msg = file
            + " is password-protected. This program cannot read encrypted workbooks; "
              "save it without a password and try again.";
        throw WorkbookError(kind, msg);
    default:
        msg = file;
        break;
    }
    if (!detail.empty())
        msg += ": " + detail;
    msg += ".";
    throw WorkbookError(kind, msg);
}

} // namespace workbook::xlsx
