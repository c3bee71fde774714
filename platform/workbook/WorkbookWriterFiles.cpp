/*
 * Backs the saving of a workbook with three kinds of file: a nameless spool that is appended to,
 * patched and read back; a new file beside the target that replaces it by rename; and a plain
 * scratch path. In SpoolFile a byte lies either on disk, below m_flushed, or in m_buffer, above
 * it, and patch serves both parts. TargetFile leaves the target alone until commit, and its
 * destructor removes a file that was not committed. Failed writes become a WorkbookError worded
 * through describe.
 */
#include "WorkbookWriterFiles.h"

#include "WorkbookError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workbook {

namespace {

constexpr std::size_t SpoolBufferSize = 256 * 1024;

// Returns a clause without a full stop, as the callers build it into a sentence and add their own.
std::string describe(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full";
    if (error == EFBIG)
        return "the file grew past the size the system allows";
    return std::strerror(error);
}

// The system may take only part of the data: if it accepts 4 of 10 bytes, the next round offers
// the other 6. `error` is set only when the result is false.
bool writeAll(int fd, const void* data, std::size_t size, int& error)
{
    auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// pwrite leaves the descriptor's position alone, so a later writeAll still continues where the
// last one ended.
bool writeAllAt(int fd, std::uint64_t offset, const void* data, std::size_t size, int& error)
{
    auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Names that cannot collide between writers of this or another process.
std::string uniqueSuffix()
{
    // Atomic because writers on several threads may ask at once; each call takes its own number.
    static std::atomic<unsigned> counter{0};
    auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    char text[64];
    std::snprintf(text, sizeof text, "%x%llx%x", static_cast<unsigned>(::getpid()), now & 0xffffffULL,
                  counter.fetch_add(1));
    return text;
}

int createAnonymous(const std::string& folder, int& error)
{
    int fd = -1;
#ifdef O_TMPFILE
    // Makes a file that has no name from the start. Where the file system refuses, the code below
    // goes on to a named one.
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // mkostemp fills in the X's in place, so `templ` then holds the real name. Unlinking it at
    // once leaves the descriptor as the only hold on the file, and its space is freed on close,
    // even after a crash.
    std::string templ = folder + "/workbook-spool-XXXXXX";
    fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    ::unlink(templ.c_str());
    return fd;
}

} // namespace

std::string systemTempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

SpoolFile::SpoolFile(std::string purpose) : m_purpose(std::move(purpose))
{
    int error = 0;
    m_fd = createAnonymous(systemTempFolder(), error);
    if (m_fd < 0)
        fail("create", error);
    // append keeps the buffer within this size, so it is allocated once and not moved as it fills.
    m_buffer.reserve(SpoolBufferSize);
}

SpoolFile::~SpoolFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SpoolFile::fail(const char* what, int error) const
{
    throw WorkbookError(WorkbookError::Kind::WriteFailed, "Cannot " + std::string(what) + " the temporary file that holds " + m_purpose
                             + " in the folder \"" + systemTempFolder() + "\": " + describe(error) + ".");
}

// Flushing before anything else keeps the bytes in order. With 200 KiB buffered, adding 100 KiB
// writes out the 200 and buffers the 100; adding 300 KiB writes out the 200 and then the 300
// directly, past the buffer.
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
    // Moves on only after the whole write, so m_flushed stays the file offset of the buffer's
    // first byte, which patch relies on.
    m_flushed += m_buffer.size();
    m_buffer.clear();
}

// Overwrites bytes already appended and cannot extend the file. The range may straddle both parts:
// with m_flushed at 1000, 8 bytes at 996 put 4 on disk and the other 4 at the start of the buffer.
void SpoolFile::patch(std::uint64_t offset, const void* data, std::size_t size)
{
    auto* p = static_cast<const std::uint8_t*>(data);
    // `this->` is needed because the parameter hides the method. A logic_error marks a mistake of
    // the caller, not a disk failure.
    if (offset + size > this->size())
        throw std::logic_error("SpoolFile::patch past the end");
    if (offset < m_flushed) {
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

// Sees only what has been flushed, so call flush first. It may return fewer bytes than asked for,
// and the caller must go on from there.
std::size_t SpoolFile::readAt(std::uint64_t offset, void* data, std::size_t size)
{
    for (;;) {
        ssize_t n = ::pread(m_fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Reading nothing is an error too, reported as EIO since errno is not set then. `size`
        // must therefore not be zero.
        if (n <= 0)
            fail("read back", n < 0 ? errno : EIO);
        return static_cast<std::size_t>(n);
    }
}

TargetFile::TargetFile(const std::string& target) : m_target(target)
{
    if (target.empty())
        throw WorkbookError(WorkbookError::Kind::WriteFailed, "Cannot save a workbook under an empty file name.");
    std::size_t slash = target.find_last_of('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // "out/a.xls" gives "out", "a.xls" gives ".", and "/a.xls" keeps the one character "/" instead
    // of an empty folder.
    m_folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    if (base.empty() || base == "." || base == "..")
        throw WorkbookError(WorkbookError::Kind::WriteFailed,
                            "Cannot save the workbook \"" + target + "\": the name is a folder, not a file.");

    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw WorkbookError(WorkbookError::Kind::WriteFailed,
                            "Cannot save the workbook \"" + target + "\": a folder of that name exists.");
    // Renaming over a file needs write access to the folder only, so without this check a
    // read-only workbook would be replaced.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        throw WorkbookError(WorkbookError::Kind::ReadOnly,
                            "Cannot save the workbook \"" + target + "\": the existing file is read-only.");

    for (int attempt = 0; attempt < 100; ++attempt) {
        // Shortened so that a target name near the system's limit still leaves room.
        m_temp = m_folder + "/." + base.substr(0, 160) + "." + uniqueSuffix() + ".tmp";
        // O_EXCL fails if the name is taken instead of opening that file; only then is another
        // name tried.
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            // The mode given to open is cut by the umask, while fchmod sets the old file's bits as
            // they are.
            if (exists && S_ISREG(st.st_mode))
                ::fchmod(m_fd, st.st_mode & 07777);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    // Saved first, as building the strings below may change errno.
    int error = errno;
    bool denied = error == EACCES || error == EPERM || error == EROFS;
    std::string why = denied
        ? "the folder \"" + m_folder + "\" is not writable (" + std::strerror(error) + ")"
        : error == ENOENT || error == ENOTDIR ? "the folder \"" + m_folder + "\" does not exist"
                                              : describe(error);
    m_temp.clear();
    throw WorkbookError(denied ? WorkbookError::Kind::ReadOnly : WorkbookError::Kind::WriteFailed,
                        "Cannot save the workbook \"" + target + "\": " + why + ".");
}

TargetFile::~TargetFile()
{
    if (!m_committed)
        discard();
}

void TargetFile::fail(const std::string& what, int error) const
{
    throw WorkbookError(WorkbookError::Kind::WriteFailed, "Cannot save the workbook \"" + m_target + "\": " + what + " failed: "
                             + describe(error) + ".");
}

void TargetFile::write(const void* data, std::size_t size)
{
    int error = 0;
    if (!writeAll(m_fd, data, size, error))
        fail("writing", error);
}

// Does not move the position from which write continues, so earlier bytes can be filled in late.
void TargetFile::writeAt(std::uint64_t offset, const void* data, std::size_t size)
{
    int error = 0;
    if (!writeAllAt(m_fd, offset, data, size, error))
        fail("writing", error);
}

// The content is flushed before the rename, so that after a crash the target's name does not lead
// to data that never reached the disk. A failure up to the rename throws with the target
// untouched, and the destructor then removes the new file.
void TargetFile::commit()
{
    if (::fsync(m_fd) != 0)
        fail("flushing to disk", errno);
    int fd = m_fd;
    // Cleared before closing: the descriptor must not be closed again by discard, even when close
    // reports an error.
    m_fd = -1;
    if (::close(fd) != 0)
        fail("closing", errno);
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
        fail("replacing the file", errno);
    // The temporary name is gone now, and this keeps discard from unlinking it.
    m_committed = true;
    // The rename itself must survive a crash too.
    int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Results are ignored here, as the new file is already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// May be called repeatedly: the second call finds no descriptor and an empty name. After commit it
// removes nothing.
void TargetFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty() && !m_committed)
        ::unlink(m_temp.c_str());
    m_temp.clear();
}

ScratchPath::ScratchPath(const std::string& suffix)
{
    std::string templ = systemTempFolder() + "/workbook-XXXXXX" + suffix;
    // The suffix length tells mkstemps where the X's end: 4 for ".xls". The empty file it creates
    // stays on disk and holds the name until the destructor removes it.
    int fd = ::mkstemps(templ.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        throw WorkbookError(WorkbookError::Kind::WriteFailed, "Cannot create a temporary file in the folder \"" + systemTempFolder()
                                 + "\": " + describe(errno) + ".");
    ::close(fd);
    m_path = templ;
}

ScratchPath::~ScratchPath()
{
    ::unlink(m_path.c_str());
}

} // namespace workbook
