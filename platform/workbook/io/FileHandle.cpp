/*
 * Opens files and reads them whole, with a descriptor that closes itself, so a throw on the way
 * leaks nothing. System errors become WorkbookError with the caller's display name in the message.
 */
#include "io/FileHandle.h"

#include "io/NativeFile.h"
#include "workbook/WorkbookError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace workbook::detail {

namespace {

constexpr std::size_t Piece = std::size_t(4) << 20;

[[noreturn]] void raise(WorkbookError::Kind kind, const std::string& displayName, const std::string& what)
{
    throw WorkbookError(kind, "The file \"" + displayName + "\" " + what);
}

} // namespace

void FileHandle::reset(int fd)
{
    // Resetting to the descriptor already held must not close it.
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

bool FileHandle::close()
{
    if (m_fd < 0)
        return true;
    // The descriptor is released first, so the destructor cannot close it a second time, even when
    // this close fails.
    return ::close(release()) == 0;
}

FileHandle openForReading(const std::string& path, const std::string& displayName)
{
    FileHandle file(openFile(path, O_RDONLY));
    if (!file.isOpen()) {
        // Kept at once, since later calls may overwrite errno.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            raise(WorkbookError::Kind::NotFound, displayName, "does not exist.");
        raise(WorkbookError::Kind::Unreadable, displayName,
              std::string("cannot be opened: ") + std::strerror(err) + ".");
    }
    struct stat st { };
    // On POSIX a folder opens read-only without error, so the type is checked here.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        raise(WorkbookError::Kind::NotWorkbook, displayName, "is not a regular file.");
    return file;
}

std::vector<std::uint8_t> readWholeFile(const FileHandle& file, const std::string& displayName,
                                        const std::function<void(std::size_t, std::size_t)>& afterPiece)
{
    struct stat st { };
    if (::fstat(file.get(), &st) != 0)
        raise(WorkbookError::Kind::Unreadable, displayName,
              std::string("cannot be read: ") + std::strerror(errno) + ".");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (true) {
        // This also runs for an unchanged file, as only a read of 0 bytes ends the loop: 100 bytes
        // are read, the buffer grows to 65,636, the next read gives 0 and the final resize returns
        // to 100.
        if (done == out.size())
            out.resize(out.size() + (1 << 16)); // the file grew since it was opened
        const std::size_t want = std::min(Piece, out.size() - done);
        const long long n = readAt(file.get(), out.data() + done, want, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise(WorkbookError::Kind::Unreadable, displayName,
                  std::string("cannot be read: ") + std::strerror(errno) + ".");
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
        // The larger value keeps the reported size from falling below `done` when the file has
        // grown.
        if (afterPiece)
            afterPiece(done, std::max(done, static_cast<std::size_t>(st.st_size)));
    }
    out.resize(done);
    return out;
}

} // namespace workbook::detail
