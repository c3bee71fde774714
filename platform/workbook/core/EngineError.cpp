#include "core/EngineError.h"

namespace workbook {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

void fail(WorkbookError::Kind kind, const std::string& displayName, const std::string& detail)
{
    using Kind = WorkbookError::Kind;
    const std::string file = "The file " + quoted(displayName);
    std::string msg;
    switch (kind) {
    case Kind::NotWorkbook:
        msg = file + " is not an Excel workbook (.xls or .xlsx)";
        break;
    case Kind::Damaged:
        msg = file + " is damaged";
        break;
    case Kind::Encrypted:
        msg = file + " is encrypted in a way this program cannot read"
            + (detail.empty() ? std::string() : ": " + detail)
            + ". Open it in Excel, save it without the protection and try again.";
        break;
    case Kind::PasswordNeeded:
        msg = file + " is password-protected: it opens only with its password.";
        break;
    case Kind::WrongPassword:
        msg = file + " does not open with the password given: the password is wrong (letter case counts).";
        break;
    case Kind::OldFormat:
        msg = file
            + " is in an older Excel format (Excel 5.0/95 or earlier) that this program cannot read. "
              "Save it as an Excel 97-2003 workbook and try again.";
        break;
    default:
        msg = file;
        break;
    }
    if (kind != Kind::Encrypted && kind != Kind::OldFormat && kind != Kind::PasswordNeeded
        && kind != Kind::WrongPassword) {
        if (!detail.empty())
            msg += ": " + detail;
        msg += ".";
    }
    ErrorSubject subject;
    subject.file = displayName;
    throw WorkbookError(kind, std::move(subject), msg);
}

} // namespace workbook
