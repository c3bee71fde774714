// The one place that decides a file's format: a zip package is read as an .xlsx, so is a
// compound file holding an encrypted package (once decrypted); anything else as Excel's
// binary formats (which refuse what is neither).

#include "workbook/Workbook.h"

#include "cfb/CompoundFile.h"
#include "core/EncryptedPackage.h"
#include "core/EngineError.h"
#include "io/FileHandle.h"
#include "io/MappedFile.h"
#include "xls/BiffReader.h"
#include "xlsx/XlsxReader.h"
#include "zip/ZipArchive.h"

namespace workbook {

namespace {

Workbook readFrom(const std::uint8_t* data, std::size_t size, const std::string& displayName,
                  const detail::MappedFile* file, const std::string& password)
{
    if (zip::hasZipSignature(data, size))
        return xlsx::readXlsxWorkbook(data, size, displayName);
    if (CompoundFile::hasSignature(data, size)) {
        CompoundFile container;
        try {
            container = CompoundFile::parseView(data, size);
        } catch (const WorkbookError& e) {
            fail(e.kind(), displayName, e.what());
        }
        if (detail::holdsEncryptedPackage(container)) {
            // Decrypted in memory only: the plain workbook never reaches the disk.
            const std::vector<std::uint8_t> package = detail::decryptPackage(container, displayName, password);
            return xlsx::readXlsxWorkbook(package.data(), package.size(), displayName);
        }
    }
    return detail::readBiffWorkbook(data, size, displayName, file, password);
}

} // namespace

Workbook readWorkbook(const std::vector<std::uint8_t>& bytes, const std::string& displayName,
                      const std::string& password)
{
    return readWorkbook(bytes.data(), bytes.size(), displayName, password);
}

Workbook readWorkbook(const std::uint8_t* data, std::size_t size, const std::string& displayName,
                      const std::string& password)
{
    return readFrom(data, size, displayName, nullptr, password);
}

std::vector<std::uint8_t> readFileBytes(const std::string& path)
{
    return detail::readWholeFile(detail::openForReading(path, path), path);
}

Workbook readWorkbookFile(const std::string& path, const std::string& password)
{
    const detail::MappedFile file(path);
    return readFrom(file.data(), file.size(), path, &file, password);
}

} // namespace workbook
