#pragma once

// Internal to the engine: workbook streams encrypted with a FILEPASS record. Excel encrypts a
// workbook whose structure alone is protected with a fixed password, "VelvetSweatshop", and
// opens it without asking; such a file is read here as Excel reads it. A workbook with a
// password of its own stays unreadable. The methods: XOR obfuscation (BIFF5 and BIFF8), RC4
// and RC4 CryptoAPI (BIFF8); MD5, SHA-1 and RC4 themselves come from libcrypto.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace workbook::detail {

// Part of the file format, not a secret: the password Excel itself uses for these files.
constexpr std::string_view ExcelDefaultPassword = "VelvetSweatshop";

struct FilePass {
    bool present = false;
    std::size_t recordOffset = 0; // of the FILEPASS record's header
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The FILEPASS record of the globals, when there is one.
FilePass filePassOf(const std::uint8_t* stream, std::size_t size);

// The stream decrypted with `password` into `out` (record headers, BOF and FILEPASS records as
// they were). False when the password does not fit or the method is not one of the three.
bool decryptStream(const std::uint8_t* stream, std::size_t size, int biff, std::string_view password,
                   std::vector<std::uint8_t>& out);

bool canOpenWithDefaultPassword(const std::uint8_t* stream, std::size_t size, int biff);

} // namespace workbook::detail
