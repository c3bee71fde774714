#include "core/EncryptedPackage.h"

#include "cfb/CompoundFile.h"
#include "core/Password.h"
#include "xlsx/OfficeDecrypt.h"
#include "zip/ZipArchive.h"

namespace workbook::detail {

namespace {

using Kind = WorkbookError::Kind;

// Office names these storages and streams with a control character first.
const std::string DataSpaces = "\x06"
                               "DataSpaces";
const std::string DrmContent = "\x09"
                               "DRMContent";
// The one transform of a package encrypted with a password; rights management adds others.
const std::string PasswordTransform = "StrongEncryptionTransform";

// A stream's bytes: a view into the file when it lies in one run, else a copy in `copy`.
void streamBytes(const CompoundFile& container, const CfbNode& node, const std::string& displayName,
                 std::vector<std::uint8_t>& copy, const std::uint8_t*& data, std::size_t& size)
{
    try {
        if (!container.streamInOneRun(node, data, size)) {
            copy = container.readStream(node);
            data = copy.data();
            size = copy.size();
        }
    } catch (const WorkbookError& e) {
        fail(Kind::Damaged, displayName, e.what());
    }
}

} // namespace

bool holdsEncryptedPackage(const CompoundFile& container)
{
    const CfbNode& root = container.root();
    if (root.child("Workbook") || root.child("Book"))
        return false;
    return root.child("EncryptedPackage") || root.child("EncryptionInfo") || root.child(DataSpaces)
        || root.child(DrmContent);
}

bool holdsEncryptedPackage(const std::uint8_t* data, std::size_t size)
{
    if (!CompoundFile::hasSignature(data, size))
        return false;
    try {
        return holdsEncryptedPackage(CompoundFile::parseView(data, size));
    } catch (const WorkbookError&) {
        return false;
    }
}

std::vector<std::uint8_t> decryptPackage(const CompoundFile& container, const std::string& displayName,
                                         const std::string& password)
{
    const CfbNode& root = container.root();
    const CfbNode* info = root.child("EncryptionInfo");
    const CfbNode* package = root.child("EncryptedPackage");
    bool rightsManaged = root.child(DrmContent) != nullptr;
    if (const CfbNode* transforms = container.find(DataSpaces + "/TransformInfo"))
        for (const CfbNode& t : transforms->children)
            rightsManaged |= t.name != PasswordTransform;
    if (rightsManaged)
        fail(Kind::Encrypted, displayName,
             "it is protected by rights management (IRM), which opens only in Office with the author's permission");
    if (!info || !info->isStream() || !package || !package->isStream())
        fail(Kind::Damaged, displayName, "its encrypted package or the description of its encryption is missing");

    std::vector<std::uint8_t> infoCopy, packageCopy;
    const std::uint8_t *infoData = nullptr, *packageData = nullptr;
    std::size_t infoSize = 0, packageSize = 0;
    streamBytes(container, *info, displayName, infoCopy, infoData, infoSize);
    streamBytes(container, *package, displayName, packageCopy, packageData, packageSize);

    const xlsx::PackageEncryption encryption(infoData, infoSize, displayName);
    std::vector<std::uint8_t> plain;
    openWithPassword(password, displayName, [&](std::string_view tried) {
        return encryption.decrypt(tried, packageData, packageSize, plain);
    });
    if (!zip::hasZipSignature(plain.data(), plain.size()))
        fail(Kind::Damaged, displayName, "its decrypted package is not an .xlsx");
    return plain;
}

} // namespace workbook::detail
