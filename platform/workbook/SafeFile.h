#pragma once

// Internal to the engine: the new file written beside a target and renamed over it, through
// which both the code rewrite and the workbook writer replace a file whole or not at all;
// and a workbook file held open and locked while it is rewritten.

#include "WorkbookError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace workbook::detail {

// The folder part of a path ("." when there is none) and the name after it.
std::string folderOf(const std::string& path);
std::string baseOf(const std::string& path);

// Writes all of `size` bytes, retrying short and interrupted writes; false with `error` set
// when the system refuses.
bool writeAll(int fd, const void* data, std::size_t size, int& error);
bool writeAllAt(int fd, std::uint64_t offset, const void* data, std::size_t size, int& error);

// Where replacing a file failed. Each caller words the message for its own users.
enum class ReplaceStep { Create, Permissions, Write, Flush, Close, Rename };
using ReplaceWording = std::function<WorkbookError(ReplaceStep step, int error)>;

// The new content of `target`, created at once beside it (same folder, so the rename cannot
// cross file systems; hidden name). commit() flushes it to disk, renames it over the target and
// flushes the folder; until then the target is untouched. It is removed when a step fails or
// when it is destroyed uncommitted. Replacing `original`, it takes that file's permissions,
// and its owner and group where the system allows. Failures throw what `wording` gives.
class ReplacementFile {
public:
    ReplacementFile(const std::string& target, const std::optional<struct stat>& original, ReplaceWording wording);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const std::string& target() const { return m_target; }
    const std::string& tempPath() const { return m_temp; } // empty once committed or discarded
    int fd() const { return m_fd; }
    void write(const void* data, std::size_t size);
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    void commit();
    void discard();

private:
    [[noreturn]] void fail(ReplaceStep step, int error);

    std::string m_target;
    std::string m_folder;
    std::string m_temp;
    ReplaceWording m_wording;
    int m_fd = -1;
    bool m_committed = false;
};

class LockedFile {
public:
    // Opens the file for a rewrite: refuses a missing, read-only or locked file. Holds an
    // advisory lock until destroyed.
    explicit LockedFile(const std::string& path);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    std::vector<std::uint8_t> readAll();
    // Replaces the file (the one a symbolic link points to) with `bytes`; a folder where no
    // new file can be made is reported here.
    void replace(const std::vector<std::uint8_t>& bytes);

    const std::string& path() const { return m_path; }     // as the caller named it
    const std::string& target() const { return m_target; } // symbolic links resolved

private:
    std::string m_path;
    std::string m_target;
    int m_fd = -1;
    struct stat m_stat { };
};

} // namespace workbook::detail
