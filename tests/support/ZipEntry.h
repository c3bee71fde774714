#pragma once
// One part of a written .xlsx, unpacked, for tests that look at the XML itself. Reads through
// the engine's own zip reader (workbook_internals).

#include "workbook/Workbook.h"
#include "zip/ZipArchive.h"

#include <string>
#include <vector>

namespace testsupport {

// The content of `part`; empty when the package has no such part.
inline std::string zipEntryText(const std::string& file, const std::string& part)
{
    const std::vector<std::uint8_t> bytes = workbook::readFileBytes(file);
    const workbook::zip::Archive archive(bytes.data(), bytes.size(), file);
    const workbook::zip::Entry* entry = archive.find(part);
    return entry ? archive.readAll(*entry) : std::string();
}

} // namespace testsupport
