#pragma once

// Internal to the engine: the reader of Excel's binary formats (BIFF2 to BIFF8), called by the
// format dispatch (core/ReadWorkbook.cpp).

#include "workbook/Workbook.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace workbook::detail {

class MappedFile;

// A compound file holding a workbook stream, or an older worksheet file. `file`, when given,
// is the mapping `data` lies in: pages already read are handed back to the system. An
// encrypted stream is decrypted with Excel's default password or else `password` (empty:
// none given); the decrypted stream stays in memory.
Workbook readBiffWorkbook(const std::uint8_t* data, std::size_t size, const std::string& displayName,
                          const MappedFile* file, const std::string& password = {});

} // namespace workbook::detail
