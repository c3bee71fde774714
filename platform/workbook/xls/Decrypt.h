#pragma once

// Internal to the engine: workbook streams encrypted with a FILEPASS record, decrypted with a
// password (Excel's default one or the user's, see core/Password.h). The methods: XOR
// obfuscation (BIFF5 and BIFF8), RC4 and RC4 CryptoAPI (BIFF8); MD5, SHA-1 and RC4
// themselves come from libcrypto.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace workbook::detail {

struct FilePass {
    bool present = false;
    std::size_t recordOffset = 0; // of the FILEPASS record's header
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The FILEPASS record of the globals, when there is one.
FilePass filePassOf(const std::uint8_t* stream, std::size_t size);

enum class Decryption {
    Done,          // `out` holds the decrypted stream
    WrongPassword, // the method is known, the password does not fit
    UnknownMethod, // a FILEPASS record of a method (or a shape) this reader does not know
};

// The stream decrypted with `password` (UTF-8) into `out`: record headers, BOF and FILEPASS
// records as they were.
Decryption decryptStream(const std::uint8_t* stream, std::size_t size, int biff, std::string_view password,
                         std::vector<std::uint8_t>& out);

// Whether Excel's default password opens the stream (only the workbook's structure is protected).
bool canOpenWithDefaultPassword(const std::uint8_t* stream, std::size_t size, int biff);

} // namespace workbook::detail
