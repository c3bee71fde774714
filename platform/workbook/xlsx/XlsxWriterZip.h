#pragma once
// Small edits to the zip package libxlsxwriter produces. The installed libxlsxwriter cannot
// mark a cell format with the text prefix (quotePrefix), so the writer rewrites that one
// <xf> of xl/styles.xml after the fact, copying every other entry unchanged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace workbook::xlsx {

// Copies the zip package at `inPath` to `out` with entry `entryName` replaced by
// edit(old content). Entries keep their order, names, dates and compressed bytes.
// Throws WorkbookError{WriteFailed} when the package cannot be read or is not a plain zip.
void copyZipWithEdit(const std::string& inPath, const std::string& entryName,
                     const std::function<std::string(const std::string&)>& edit,
                     const std::function<void(const void*, std::size_t)>& out);

// Uncompressed size of every entry, by name.
std::map<std::string, std::uint64_t> zipEntrySizes(const std::string& path);

// The uncompressed content of one entry (tests read styles.xml with it).
std::string readZipEntry(const std::string& path, const std::string& entryName);

// xl/styles.xml with cell format `xfIndex` of <cellXfs> replaced by the default format with the
// text prefix. Throws WorkbookError{Unsupported} when there is no such format.
std::string markQuotePrefix(const std::string& stylesXml, int xfIndex);

} // namespace workbook::xlsx
