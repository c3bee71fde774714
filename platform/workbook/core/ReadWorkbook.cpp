// The one place that decides a file's format: a zip package is read as an .xlsx, anything
// else as Excel's binary formats (which refuse what is neither).

#include "workbook/Workbook.h"

#include "io/FileHandle.h"
#include "io/MappedFile.h"
#include "xls/BiffReader.h"
#include "xlsx/XlsxReader.h"
#include "zip/ZipArchive.h"

namespace workbook {

namespace {

Workbook readFrom(const std::uint8_t* data, std::size_t size, const std::string& displayName,
                  const detail::MappedFile* file)
{
    if (zip::hasZipSignature(data, size))
        return xlsx::readXlsxWorkbook(data, size, displayName);
    return detail::readBiffWorkbook(data, size, displayName, file);
}

} // namespace

Workbook readWorkbook(const std::vector<std::uint8_t>& bytes, const std::string& displayName)
{
    return readWorkbook(bytes.data(), bytes.size(), displayName);
}

Workbook readWorkbook(const std::uint8_t* data, std::size_t size, const std::string& displayName)
{
    return readFrom(data, size, displayName, nullptr);
}

std::vector<std::uint8_t> readFileBytes(const std::string& path)
{
    return detail::readWholeFile(detail::openForReading(path, path), path);
}

Workbook readWorkbookFile(const std::string& path)
{
    const detail::MappedFile file(path);
    return readFrom(file.data(), file.size(), path, &file);
}

} // namespace workbook
