#pragma once

// Internal to the engine: a workbook file read through a read-only memory mapping, so that
// reading a large workbook holds only the part being worked on. The pages already read
// through are handed back as the reader goes on (they come again from the file if touched).
// Where a mapping cannot be made (and on Windows, for now), the whole file is read into memory
// instead.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace workbook::detail {

class MappedFile {
public:
    // Throws WorkbookError: NotFound, Unreadable, NotWorkbook (not a regular file).
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // The pages wholly inside [from, to) are not needed for now; pointers outside the mapping
    // are ignored.
    void release(const std::uint8_t* from, const std::uint8_t* to) const;

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
    std::vector<std::uint8_t> m_bytes; // when the file could not be mapped
};

} // namespace workbook::detail
