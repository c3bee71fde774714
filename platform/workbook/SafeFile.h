#pragma once

// Internal to the engine: a workbook file held open and locked while it is rewritten, and
// the write-beside-then-rename that replaces it.

#include "WorkbookError.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace workbook::detail {

class LockedFile {
public:
    // Opens the file for a rewrite: refuses a missing, read-only or locked file, or one in
    // a folder where no new file can be made. Holds an advisory lock until destroyed.
    explicit LockedFile(const std::string& path);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    std::vector<std::uint8_t> readAll();
    // Writes the new content beside the file, flushes it and renames it over the file.
    void replace(const std::vector<std::uint8_t>& bytes);

    const std::string& path() const { return m_path; }   // as the caller named it
    const std::string& target() const { return m_target; }   // symbolic links resolved

private:
    std::string m_path;
    std::string m_target;
    int m_fd = -1;
    struct stat m_stat {};
};

} // namespace workbook::detail
