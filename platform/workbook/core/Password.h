#pragma once

// Internal to the engine: opening a workbook encrypted with a password, the same way for
// both formats.

#include "core/EngineError.h"

#include <string>
#include <string_view>

namespace workbook::detail {

// Part of both file formats, not a secret: Excel encrypts a workbook whose structure alone is
// protected with this password, and opens such a file without asking.
constexpr std::string_view ExcelDefaultPassword = "VelvetSweatshop";

// Tries Excel's default password, then `password` (UTF-8; empty: none given): `fits(p)` decrypts
// with p and says whether it fitted. Throws PasswordNeeded when the default does not fit and
// none was given, WrongPassword when the given one does not fit either.
template <class Fits> void openWithPassword(const std::string& password, const std::string& displayName, Fits fits)
{
    if (fits(ExcelDefaultPassword))
        return;
    if (password.empty())
        fail(WorkbookError::Kind::PasswordNeeded, displayName);
    if (password == ExcelDefaultPassword || !fits(std::string_view(password)))
        fail(WorkbookError::Kind::WrongPassword, displayName);
}

} // namespace workbook::detail
