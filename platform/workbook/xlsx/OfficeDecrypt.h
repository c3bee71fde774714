#pragma once

// Internal to the engine: the package of a password-protected .xlsx. Excel keeps it, encrypted,
// in a compound file beside a description of the encryption (the streams EncryptionInfo and
// EncryptedPackage, which core/ReadWorkbook.cpp takes out). Two methods are decrypted:
//  - agile (Excel 2010 and later, and most other writers today): an XML description, the
//    password hashed spinCount times with SHA-1/256/384/512, a random key of the package
//    unlocked with it, AES-CBC in 4096-byte segments, an HMAC over the whole stream;
//  - standard (Excel 2007): a binary description, SHA-1 50,000 times, AES-ECB.
// The decrypted package stays in memory. AES, the hashes and HMAC come from libcrypto.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace workbook::xlsx {

class PackageEncryption {
public:
    // Reads the EncryptionInfo stream. Throws WorkbookError naming `displayName`: Encrypted for
    // a method this reader does not decrypt (extensible encryption, a cipher other than AES,
    // a key only a certificate opens), Damaged for a description that is cut short or broken.
    PackageEncryption(const std::uint8_t* info, std::size_t infoSize, const std::string& displayName);
    ~PackageEncryption();
    PackageEncryption(const PackageEncryption&) = delete;
    PackageEncryption& operator=(const PackageEncryption&) = delete;

    // The EncryptedPackage stream decrypted with `password` (UTF-8) into `out`: the .xlsx's
    // zip bytes. False when the password does not fit. Throws Damaged when the stream is cut
    // short or fails its integrity check (the file was changed after it was encrypted).
    bool decrypt(std::string_view password, const std::uint8_t* package, std::size_t packageSize,
                 std::vector<std::uint8_t>& out) const;

    // "agile" or "standard", for tests and messages.
    const char* method() const;

    struct Agile;
    struct Standard;

private:
    std::string m_displayName;
    std::unique_ptr<Agile> m_agile;
    std::unique_ptr<Standard> m_standard;
};

} // namespace workbook::xlsx
