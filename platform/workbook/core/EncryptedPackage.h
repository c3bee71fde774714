#pragma once

// Internal to the engine: an .xlsx protected with a password, which Office keeps encrypted in
// a compound file (the container of .xls files) instead of a zip. The format dispatch reads it
// through here; the rewrite only recognises it, to refuse it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace workbook {

class CompoundFile;

namespace detail {

// Whether the compound file holds an encrypted package (or a package protected by rights
// management) rather than a workbook stream.
bool holdsEncryptedPackage(const CompoundFile& container);
// The same for a whole file's bytes; false for anything else, a broken container included.
bool holdsEncryptedPackage(const std::uint8_t* data, std::size_t size);

// The package's zip bytes, decrypted in memory with Excel's default password or else
// `password` (empty: none given). Throws WorkbookError naming `displayName`: PasswordNeeded,
// WrongPassword, Encrypted (rights management, or an encryption this reader does not know),
// Damaged.
std::vector<std::uint8_t> decryptPackage(const CompoundFile& container, const std::string& displayName,
                                         const std::string& password);

} // namespace detail
} // namespace workbook
