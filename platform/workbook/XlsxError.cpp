/*
 * Builds the Chinese failure messages by putting the quoted file name before wording chosen by
 * error kind, and throws the result as a WorkbookError.
 */
#include "XlsxError.h"

namespace workbook::xlsx {

std::string quoted(const std::string& text) { return "“" + text + "”"; }

void fail(WorkbookError::Kind kind, const std::string& displayName, const std::string& detail)
{
    using Kind = WorkbookError::Kind;
    const std::string file = "文件" + quoted(displayName);
    std::string msg;
    switch (kind) {
    case Kind::NotWorkbook:
        msg = file + "不是 Excel 工作簿";
        if (!detail.empty())
            msg += "：" + detail;
        msg += "。";
        break;
    case Kind::Damaged:
        msg = file + "已损坏，无法读取";
        if (!detail.empty())
            msg += "：" + detail;
        msg += "。";
        break;
    case Kind::Encrypted:
        msg = file + "设置了打开密码，本程序不能读取加密的工作簿；请在 Excel 中取消密码并保存后再试。";
        break;
    // The detail follows the name directly, without a colon, so the caller must pass a phrase that
    // completes the sentence.
    default:
        msg = file + detail + "。";
        break;
    }
    throw WorkbookError(kind, msg);
}

} // namespace workbook::xlsx
