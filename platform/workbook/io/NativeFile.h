#pragma once

// Internal to the engine: the few file-system calls that take a path or a position, with
// paths in UTF-8. On POSIX systems they are the system calls themselves; on Windows
// (NativeFileWin.cpp) they go through the wide-character API, so any file name works, and
// every file is opened in binary mode.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#ifndef EDQUOT
#define EDQUOT ENOSPC // no disk quotas to exceed; a full disk is what comes closest
#endif
#else
#include <unistd.h>
#endif

namespace workbook::detail {

#ifdef _WIN32

// An open(2) with a UTF-8 path; the descriptor is not inherited by child processes.
int openFile(const std::string& path, int flags, int mode = 0666);
int statFile(const std::string& path, struct stat& st);
bool isWritable(const std::string& path); // access(W_OK)
int removeFile(const std::string& path);
// pread(2) / pwrite(2): the descriptor's own position is kept.
long long readAt(int fd, void* data, std::size_t size, std::uint64_t offset);
long long writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset);
// A new empty file named `prefix` + something unique + `suffix` in `folder`, opened for reading
// and writing; its path in `path`. -1 with errno set when none can be made. A `scratch` file has
// no name left once made (Windows: it goes when closed), so nothing outlives the process.
int createUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix, std::string& path,
                     bool scratch = false);
// The folder for temporary files (TEMP / TMP, as the system says).
std::string tempFolder();

// For the safe replacement (SafeFile.cpp). The full path of `path`.
std::string fullPath(const std::string& path);
// A UTF-8 path as the wide-character API takes it.
std::wstring wideName(const std::string& path);
// The errno value closest to a Windows error code (GetLastError()).
int errnoOf(unsigned long windowsError);
// Opens an existing file to rewrite it: read access, nobody else may open it for writing while it
// is held, and an exclusive lock (LockFileEx) over all of it. Renaming stays allowed (as on POSIX
// systems), so that a second name of the file can be moved into place as its backup. -1 with
// `locked` true when another program holds it (open with write access, or locked), else with
// errno set.
int openLocked(const std::string& path, bool& locked);
// The file's data and metadata on disk (FlushFileBuffers).
int flushFile(int fd);
// Renames `from` over `to` in one step (MoveFileExW, write-through); -1 with errno set.
int replaceWith(const std::string& from, const std::string& to);

#else

inline int openFile(const std::string& path, int flags, int mode = 0666)
{
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
inline int statFile(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st); }
inline bool isWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }
inline int removeFile(const std::string& path) { return ::unlink(path.c_str()); }
inline long long readAt(int fd, void* data, std::size_t size, std::uint64_t offset)
{
    return ::pread(fd, data, size, static_cast<off_t>(offset));
}
inline long long writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}
inline int createUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                            std::string& path, bool scratch = false)
{
    path = folder + "/" + prefix + "XXXXXX" + suffix;
    const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd >= 0 && scratch)
        ::unlink(path.c_str());
    return fd;
}
inline std::string tempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

#endif

} // namespace workbook::detail
