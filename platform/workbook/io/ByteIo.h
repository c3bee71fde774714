/*
 * Converts integers and doubles to and from little-endian bytes by shifting single bytes, so
 * neither the machine's byte order nor the pointer's alignment matters. Doubles go through the
 * 64-bit integer functions as raw bits.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace workbook {

// Little-endian access to file data; callers check bounds first.
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, because a promoted int cannot hold 0x80 << 24.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
inline double leDouble(const std::uint8_t* p)
{
    std::uint64_t bits = le64(p);
    double d;
    // Copying the bits keeps to the aliasing rules, which a pointer cast would break.
    std::memcpy(&d, &bits, 8);
    return d;
}

inline void putLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putLe64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putLeDouble(std::uint8_t* p, double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    putLe64(p, bits);
}

} // namespace workbook
