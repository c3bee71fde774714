#pragma once

// Internal to the engine: an open file descriptor that closes itself, and the one reader of
// a whole file that the reader, the rewrite and the safe replacement share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace workbook::detail {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd)
        : m_fd(fd)
    {
    }
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept
        : m_fd(other.release())
    {
    }
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1);
    // Closes now and says whether the system reported an error (errno is set then).
    bool close();

private:
    int m_fd = -1;
};

// Opens `path` read-only; a missing file is WorkbookError{NotFound}, anything else
// Unreadable, and something that is not a regular file NotWorkbook, each naming `displayName`.
FileHandle openForReading(const std::string& path, const std::string& displayName);

// Reads the whole file from its start, in pieces of a few megabytes; `afterPiece(done, size)`
// runs after each (it may throw to stop). A file that grows while it is read is read to its
// new end. A read error is WorkbookError{Unreadable} naming `displayName`.
std::vector<std::uint8_t> readWholeFile(const FileHandle& file, const std::string& displayName,
                                        const std::function<void(std::size_t, std::size_t)>& afterPiece = {});

} // namespace workbook::detail
