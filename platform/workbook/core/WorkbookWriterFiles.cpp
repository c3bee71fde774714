/*
 * Handles the disk side of writing a workbook: temporary spool files, the new file that replaces
 * the target, and scratch paths. A spool collects appended bytes in a buffer and moves them to
 * disk in large writes; m_flushed marks the border, with bytes before it on disk and the rest in
 * the buffer. Appending and patching respect that border, while reading back sees the disk alone.
 * System error codes are turned into WorkbookError messages that name the file or folder
 * concerned.
 */
#include "core/WorkbookWriterFiles.h"

#include "io/NativeFile.h"
#include "workbook/WorkbookError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace workbook {

using detail::writeAll;
using detail::writeAllAt;

namespace {

constexpr std::size_t SpoolBufferSize = 256 * 1024;

// Gives a phrase to follow a colon in a longer message, so it has no capital or full stop of its
// own.
std::string describe(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full";
    if (error == EFBIG)
        return "the file grew past the size the system allows";
    if (error == EBUSY) // Windows: a file another program holds open cannot be replaced
        return "another program has the file open; close it there and try again";
    return std::strerror(error);
}

int createAnonymous(const std::string& folder, int& error)
{
    int fd = -1;
#ifdef O_TMPFILE
    // O_TMPFILE makes a file without a name, which the system frees once it is closed. If the
    // folder's file system does not support it, the call fails and the named file below is tried.
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::string path;
    fd = detail::createUniqueFile(folder, "workbook-spool-", "", path, true);
    // Reports this last attempt; an error from O_TMPFILE is dropped.
    if (fd < 0)
        error = errno;
    return fd;
}

} // namespace

std::string systemTempFolder() { return detail::tempFolder(); }

SpoolFile::SpoolFile(std::string purpose)
    : m_purpose(std::move(purpose))
{
    int error = 0;
    m_fd = createAnonymous(systemTempFolder(), error);
    if (m_fd < 0)
        fail("create", error);
    // append keeps the buffer within this size, so it is allocated once.
    m_buffer.reserve(SpoolBufferSize);
}

// Closes without flushing: bytes still in the buffer are dropped.
SpoolFile::~SpoolFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Does not return; callers rely on the exception to stop them from going on with a failed
// descriptor or write.
void SpoolFile::fail(const char* what, int error) const
{
    throw WorkbookError(WorkbookError::Kind::WriteFailed,
                        "Cannot " + std::string(what) + " the temporary file that holds " + m_purpose
                            + " in the folder \"" + systemTempFolder() + "\": " + describe(error) + ".");
}

// With 200 KB buffered, another 100 KB first flushes the 200 and is then buffered. A piece of 300
// KB goes straight to disk after the flush, which has to come first to keep the bytes in order.
void SpoolFile::append(const void* data, std::size_t size)
{
    if (m_buffer.size() + size > SpoolBufferSize) {
        flush();
        if (size >= SpoolBufferSize) {
            int error = 0;
            if (!writeAll(m_fd, data, size, error))
                fail("write", error);
            m_flushed += size;
            return;
        }
    }
    auto* p = static_cast<const std::uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), p, p + size);
}

void SpoolFile::flush()
{
    if (m_buffer.empty())
        return;
    int error = 0;
    if (!writeAll(m_fd, m_buffer.data(), m_buffer.size(), error))
        fail("write", error);
    // Advanced after the write has succeeded, so the border never counts bytes that failed to
    // reach the disk.
    m_flushed += m_buffer.size();
    m_buffer.clear();
}

// Overwrites bytes appended earlier and cannot extend the file. The range may straddle the border:
// with 100 bytes flushed, 8 bytes at offset 96 put 4 on disk and 4 at the start of the buffer.
void SpoolFile::patch(std::uint64_t offset, const void* data, std::size_t size)
{
    auto* p = static_cast<const std::uint8_t*>(data);
    if (offset + size > this->size())
        throw std::logic_error("SpoolFile::patch past the end");
    if (offset < m_flushed) {
        // The minimum is taken in 64 bits and is at most `size`, so the cast loses nothing.
        std::size_t onDisk = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_flushed - offset));
        int error = 0;
        if (!writeAllAt(m_fd, offset, p, onDisk, error))
            fail("write", error);
        p += onDisk;
        offset += onDisk;
        size -= onDisk;
    }
    if (size > 0)
        std::memcpy(m_buffer.data() + (offset - m_flushed), p, size);
}

// May return fewer bytes than asked, so callers go by the result. Bytes still in the buffer are
// not seen: call flush before reading them.
std::size_t SpoolFile::readAt(std::uint64_t offset, void* data, std::size_t size)
{
    for (;;) {
        const long long n = detail::readAt(m_fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file counts as an error too, reported as EIO because errno is not set for it.
        if (n <= 0)
            fail("read back", n < 0 ? errno : EIO);
        return static_cast<std::size_t>(n);
    }
}

namespace {

// Refuses what can never be saved, before the new file is made: no name, a folder's name, a
// read-only file. Returns the regular file that will be replaced, if there is one.
std::optional<detail::OriginalFile> checkTarget(const std::string& target)
{
    if (target.empty())
        throw WorkbookError(WorkbookError::Kind::WriteFailed, "Cannot save a workbook under an empty file name.");
    const std::string base = detail::baseOf(target);
    if (base.empty() || base == "." || base == "..")
        throw WorkbookError(WorkbookError::Kind::WriteFailed,
                            "Cannot save the workbook \"" + target + "\": the name is a folder, not a file.");
    struct stat st { };
    // Any failure to look up the path counts as no existing file. A missing folder ends up here as
    // well, and saveWording has a text for that.
    if (detail::statFile(target, st) != 0)
        return std::nullopt;
    // Comes before the test for writing, so that a folder is reported as a folder and not as a
    // read-only file.
    if (S_ISDIR(st.st_mode))
        throw WorkbookError(WorkbookError::Kind::WriteFailed,
                            "Cannot save the workbook \"" + target + "\": a folder of that name exists.");
    if (!detail::isWritable(target))
        throw WorkbookError(WorkbookError::Kind::ReadOnly,
                            "Cannot save the workbook \"" + target + "\": the existing file is read-only.");
    // Something other than a regular file, such as a device, is not handed on as an original.
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    return detail::OriginalFile{st};
}

// The returned function holds its own copy of the path, since it is called after this one has
// returned.
detail::ReplaceWording saveWording(const std::string& target)
{
    return [target](detail::ReplaceStep step, int error) {
        using detail::ReplaceStep;
        const std::string start = "Cannot save the workbook \"" + target + "\": ";
        // The new file is made in the target's folder, so errors of this step are put down to the
        // folder: ENOENT here means that the folder is missing, not the target.
        if (step == ReplaceStep::Create) {
            const std::string folder = detail::folderOf(target);
            if (error == EACCES || error == EPERM || error == EROFS)
                return WorkbookError(WorkbookError::Kind::ReadOnly,
                                     start + "the folder \"" + folder + "\" is not writable (" + std::strerror(error)
                                         + ").");
            if (error == ENOENT || error == ENOTDIR)
                return WorkbookError(WorkbookError::Kind::WriteFailed,
                                     start + "the folder \"" + folder + "\" does not exist.");
            return WorkbookError(WorkbookError::Kind::WriteFailed, start + describe(error) + ".");
        }
        const char* what = step == ReplaceStep::Permissions ? "keeping the permissions of the old file"
            : step == ReplaceStep::Write                    ? "writing"
            : step == ReplaceStep::Flush                    ? "flushing to disk"
            : step == ReplaceStep::Close                    ? "closing"
                                                            : "replacing the file";
        return WorkbookError(WorkbookError::Kind::WriteFailed, start + what + " failed: " + describe(error) + ".");
    };
}

} // namespace

// checkTarget runs while the base's arguments are evaluated, so a refused target throws before the
// base is constructed.
TargetFile::TargetFile(const std::string& target)
    : ReplacementFile(target, checkTarget(target), saveWording(target))
{
}

// Creates the file to claim a unique name, then closes it, leaving an empty file for others to
// open by path.
ScratchPath::ScratchPath(const std::string& suffix)
{
    std::string templ;
    int fd = detail::createUniqueFile(systemTempFolder(), "workbook-", suffix, templ);
    if (fd < 0)
        throw WorkbookError(WorkbookError::Kind::WriteFailed,
                            "Cannot create a temporary file in the folder \"" + systemTempFolder()
                                + "\": " + describe(errno) + ".");
    ::close(fd);
    m_path = templ;
}

// The file goes with the object, so the path must not be used after that.
ScratchPath::~ScratchPath() { detail::removeFile(m_path); }

} // namespace workbook
