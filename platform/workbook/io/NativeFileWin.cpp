// The engine's file-system calls on Windows (see NativeFile.h): UTF-8 paths through the
// wide-character API, binary mode, descriptors not inherited.
#ifdef _WIN32

#include "io/NativeFile.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <share.h>

namespace workbook::detail {

// The first conversion only measures, the second fills the string. Empty input returns early
// because the API treats a length of 0 as an error, which would look the same as an empty result.
std::wstring wideName(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

namespace {

std::wstring wide(const std::string& utf8) { return wideName(utf8); }

// `length` counts wide characters without the terminator, so the result holds no trailing null.
std::string narrow(const wchar_t* text, int length)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

// The runtime returns its error code, which is copied to errno so that callers can handle failures
// as on POSIX. Of `mode` only the owner's read and write bits pass: octal 0666 becomes 0600.
int openFile(const std::string& path, int flags, int mode)
{
    int fd = -1;
    // Others may read and write the file while we hold it, as with POSIX open(2); the locking
    // that matters is done on the handle (SafeFile).
    const errno_t rc = _wsopen_s(&fd, wide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                                 mode & (_S_IREAD | _S_IWRITE));
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return fd;
}

// Fills in just the mode, size, modification time and link count; the other fields of `st` stay
// zero.
int statFile(const std::string& path, struct stat& st)
{
    struct _stat64 s { };
    if (_wstat64(wide(path).c_str(), &s) != 0)
        return -1;
    st = {};
    st.st_mode = s.st_mode;
    st.st_size = static_cast<decltype(st.st_size)>(s.st_size);
    st.st_mtime = static_cast<decltype(st.st_mtime)>(s.st_mtime);
    st.st_nlink = s.st_nlink;
    return 0;
}

// The 2 asks for write permission, as W_OK does on POSIX.
bool isWritable(const std::string& path) { return _waccess(wide(path).c_str(), 2) == 0; }

int removeFile(const std::string& path) { return _wunlink(wide(path).c_str()); }

long long readAt(int fd, void* data, std::size_t size, std::uint64_t offset)
{
    const long long kept = _lseeki64(fd, 0, SEEK_CUR);
    if (kept < 0 || _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    // _read returns an int, so one call is capped at 1 GiB. A request for 3 GiB yields at most 1
    // GiB, and the caller has to loop for the rest, as readWholeFile does.
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    const int n = _read(fd, data, chunk);
    // Putting the position back may change errno, so the read's own error is saved across it.
    const int error = errno;
    _lseeki64(fd, kept, SEEK_SET);
    errno = error;
    return n;
}

long long writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    const long long kept = _lseeki64(fd, 0, SEEK_CUR);
    if (kept < 0 || _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    // The same cap as in readAt: a count below `size` is no error, and the caller must write the
    // remainder.
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    const int n = _write(fd, data, chunk);
    const int error = errno;
    _lseeki64(fd, kept, SEEK_SET);
    errno = error;
    return n;
}

// The name joins the process id, the low 24 bits of the tick count and a counter, all in hex:
// process 0x1234, ticks 0x2345678 and counter 0 give "12343456780". The counter separates calls
// made within one tick.
int createUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix, std::string& path,
                     bool scratch)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[48];
        std::snprintf(unique, sizeof unique, "%lx%llx%x", GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()) & 0xffffffULL, counter.fetch_add(1));
        path = folder + "/" + prefix + unique + suffix;
        int fd = -1;
        // _O_EXCL makes creation fail if the name exists, so no existing file is ever opened or
        // emptied.
        const int flags = _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | (scratch ? _O_TEMPORARY : 0);
        const errno_t rc = _wsopen_s(&fd, wide(path).c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (rc == 0)
            return fd;
        // Only a taken name is worth another attempt; a missing folder or denied access would fail
        // the same way each time.
        if (rc != EEXIST) {
            errno = rc;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

std::string tempFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    // On success n excludes the terminator; a larger n is the buffer size needed, with no usable
    // text written. Both failures fall back to the current folder.
    if (n == 0 || n > MAX_PATH + 1)
        return ".";
    std::string folder = narrow(buffer, static_cast<int>(n));
    // createUniqueFile adds its own separator, so trailing ones go. The limit of 3 keeps a drive
    // root such as "C:\" whole, as "C:" alone would mean that drive's current folder.
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

std::string fullPath(const std::string& path)
{
    const std::wstring w = wide(path);
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring out(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
    // The first call's n includes the terminator, while a successful second call's count does not.
    // A count of n or more therefore means the path outgrew the buffer between the calls, and the
    // input is returned unchanged.
    if (got == 0 || got >= n)
        return path;
    return narrow(out.data(), static_cast<int>(got));
}

// Callers see only errno, so Windows codes with the same cause share a value, and unlisted ones
// become EIO.
int errnoOf(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

int openLocked(const std::string& path, bool& locked)
{
    locked = false;
    // Leaving out FILE_SHARE_WRITE makes this open fail while another program has the file open
    // for writing, and blocks such opens afterwards.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        locked = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        errno = errnoOf(error);
        return -1;
    }
    OVERLAPPED whole{};
    // The range starts at offset 0 and has the greatest length both halves can express. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call would wait for the other holder instead of reporting it.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        locked = true;
        errno = errnoOf(error);
        return -1;
    }
    // On success the descriptor owns the handle, so closing it also ends the lock. On failure the
    // handle is still ours and must be closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int flushFile(int fd)
{
    // The handle is only borrowed from the descriptor and must not be closed here.
    // FlushFileBuffers needs write access, so a descriptor from openLocked does not qualify.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    return 0;
}

int replaceWith(const std::string& from, const std::string& to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, reported as EXDEV, rather than
    // turning into a copy that could stop halfway. Both paths must therefore be on one volume.
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    return 0;
}

} // namespace workbook::detail

#endif
