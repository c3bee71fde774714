#pragma once

// Internal to the engine: the new file written beside a target and renamed over it, through
// which both the code rewrite and the workbook writer replace a file whole or not at all;
// and a workbook file held open and locked while it is rewritten.

#include "io/FileHandle.h"
#include "workbook/WorkbookError.h"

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
enum class ReplaceStep { Create, Permissions, Write, Flush, Close, Rename, Backup };
using ReplaceWording = std::function<WorkbookError(ReplaceStep step, int error)>;

// What a replacement file takes over from the file it replaces.
struct OriginalFile {
    struct stat status { };
    int attributesFrom = -1; // a descriptor to copy extended attributes (ACLs) from; -1: none
#ifdef _WIN32
    // Windows renames nothing over a file that is held open: the handle through which this
    // process holds it, closed just before the rename.
    FileHandle* heldOpen = nullptr;
#endif
};

// The new content of `target`, created at once beside it (same folder, so the rename cannot
// cross file systems), named ".<target>.<marker>-<id>.tmp" (".<target>.<id>.tmp" without a
// marker). With `unnamedUntilComplete`, where the file system allows it, it has no name until
// finish(), so a process killed while writing it leaves nothing behind. commit() flushes it to disk, renames it over
// the target and flushes the folder; until then the target is untouched. It is removed when a step fails or when it is
// destroyed uncommitted. Replacing `original`, it takes that file's owner (where the system allows), its group (also
// for a member of the group who is not the owner), its permissions and its extended attributes. Failures throw what
// `wording` gives.
// On Windows the file is renamed with MoveFileExW (write-through); it takes the replaced file's attributes (hidden,
// archive, ...) and its access list. "Unnamed until complete" is a file marked for deletion when its last handle
// closes, a mark finish() takes off.
class ReplacementFile {
public:
    ReplacementFile(const std::string& target, const std::optional<OriginalFile>& original, ReplaceWording wording,
                    const std::string& marker = {}, bool unnamedUntilComplete = false);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const std::string& target() const { return m_target; }
    void write(const void* data, std::size_t size);
    // The content is complete: flushed to disk, and named beside the target (the last moment
    // before commit at which the target is still the old file). commit() does it when needed.
    void finish();
    void commit();
    void discard();

private:
    [[noreturn]] void fail(ReplaceStep step, int error);
    std::string newName() const;
    bool createNamed();
    bool giveName();

    std::string m_target;
    std::string m_folder;
    std::string m_marker;
    std::string m_temp; // empty while the file has no name, and once committed or discarded
    ReplaceWording m_wording;
    FileHandle m_file;
    bool m_finished = false;
    bool m_committed = false;
#ifdef _WIN32
    FileHandle* m_heldOpen = nullptr;
    bool m_deletePending = false;
#endif
};

// The marker in the names of a rewrite's temporary files (".<file>.rewrite-<id>.tmp").
inline constexpr const char* RewriteMarker = "rewrite";

class LockedFile {
public:
    // Opens the file for a rewrite: refuses a missing, read-only or locked file. Holds an
    // advisory lock until destroyed (on Windows a LockFileEx lock, and no other program may
    // open the file for writing meanwhile).
    explicit LockedFile(const std::string& path);

    // Removes what killed rewrites of this file left beside it (their temporary files).
    void removeLeftovers() const;
    std::vector<std::uint8_t> readAll(const std::function<void(std::size_t, std::size_t)>& afterPiece = {});
    // What the file's replacement takes over (owner, group, permissions, extended attributes;
    // on Windows also this file's handle, let go of just before the rename).
    OriginalFile original();
    // Keeps the file as it is now under `backupPath` (replacing an earlier backup): a second
    // name for the same file where the file system allows, otherwise a copy with the same
    // permissions. Call before the file is replaced.
    void keepBackup(const std::string& backupPath);
    // How a failed replacement of this file is reported: the file named as the caller gave it.
    ReplaceWording wording() const;

    const std::string& path() const { return m_path; }     // as the caller named it
    const std::string& target() const { return m_target; } // symbolic links resolved
    // Checks the file is still there just before it is replaced.
    void checkStillThere() const;

private:
    std::string m_path;
    std::string m_target;
    FileHandle m_file;
    struct stat m_stat { };
};

} // namespace workbook::detail
