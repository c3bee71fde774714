#include "SafeFile.h"

#include "CodeRewrite.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace workbook::detail {

namespace {

using Kind = WorkbookError::Kind;

WorkbookError fileError(Kind kind, const std::string& path, const std::string& what)
{
    return WorkbookError(kind, "The file \"" + path + "\" " + what);
}

[[noreturn]] void raise(Kind kind, const std::string& path, const std::string& what)
{
    throw fileError(kind, path, what);
}

std::string resolve(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

// Names that cannot collide between writers of this or another process.
std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[64];
    std::snprintf(text, sizeof text, "%x%llx%x", static_cast<unsigned>(::getpid()), now & 0xffffffULL,
                  counter.fetch_add(1));
    return text;
}

// How a rewrite reports a failed replacement: the workbook named as the user gave it.
ReplaceWording rewriteWording(const std::string& shownPath)
{
    return [shownPath](ReplaceStep step, int error) -> WorkbookError {
        auto make = [&](Kind kind, const std::string& what) { return fileError(kind, shownPath, what); };
        if (step == ReplaceStep::Create) {
            if (error == EACCES || error == EPERM || error == EROFS)
                return make(Kind::ReadOnly, "cannot be changed: its folder is read-only.");
            return make(Kind::WriteFailed,
                        std::string("cannot be changed: no new file can be made beside it (") + std::strerror(error)
                            + ").");
        }
        if (error == ENOSPC || error == EDQUOT)
            return make(Kind::WriteFailed, "was not changed: the disk is full.");
        const char* what = step == ReplaceStep::Write ? "writing the new content failed"
            : step == ReplaceStep::Permissions        ? "its permissions could not be kept"
            : step == ReplaceStep::Flush              ? "flushing the new content to disk failed"
                                                      : nullptr;
        if (what)
            return make(Kind::WriteFailed,
                        std::string("was not changed: ") + what + " (" + std::strerror(error) + ").");
        return make(Kind::WriteFailed, std::string("was not changed: ") + std::strerror(error) + ".");
    };
}

} // namespace

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Calls `writeSome(p, n, done)` until all of `size` bytes are written; `done` counts what
// went before, for writes at a position.
template <typename WriteSome> bool writeFully(const void* data, std::size_t size, int& error, WriteSome writeSome)
{
    auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = writeSome(p + done, size - done, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool writeAll(int fd, const void* data, std::size_t size, int& error)
{
    return writeFully(data, size, error,
                      [fd](const std::uint8_t* p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

bool writeAllAt(int fd, std::uint64_t offset, const void* data, std::size_t size, int& error)
{
    return writeFully(data, size, error, [fd, offset](const std::uint8_t* p, std::size_t n, std::size_t done) {
        return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
    });
}

ReplacementFile::ReplacementFile(const std::string& target, const std::optional<struct stat>& original,
                                 ReplaceWording wording)
    : m_target(target)
    , m_folder(folderOf(target))
    , m_wording(std::move(wording))
{
    // Shortened so that a target name near the system's limit still leaves room.
    const std::string stem = m_folder + "/." + baseOf(target).substr(0, 160) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temp = stem + uniqueSuffix() + ".tmp";
        // 0666 less the umask, as any new file; a replaced file's own mode follows.
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        m_temp.clear();
        fail(ReplaceStep::Create, error);
    }
    if (original) {
        // Owner first, as a change of owner may clear set-id bits. Only root (or a member of
        // the group) may do this; the content matters more, so a refusal is no error.
        (void)!::fchown(m_fd, original->st_uid, original->st_gid);
        if (::fchmod(m_fd, original->st_mode & 07777) != 0)
            fail(ReplaceStep::Permissions, errno);
    }
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::fail(ReplaceStep step, int error)
{
    discard();
    throw m_wording(step, error);
}

void ReplacementFile::write(const void* data, std::size_t size)
{
    int error = 0;
    if (!writeAll(m_fd, data, size, error))
        fail(ReplaceStep::Write, error);
}

void ReplacementFile::writeAt(std::uint64_t offset, const void* data, std::size_t size)
{
    int error = 0;
    if (!writeAllAt(m_fd, offset, data, size, error))
        fail(ReplaceStep::Write, error);
}

void ReplacementFile::commit()
{
    if (::fsync(m_fd) != 0)
        fail(ReplaceStep::Flush, errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(ReplaceStep::Close, errno);
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
        fail(ReplaceStep::Rename, errno);
    m_committed = true;
    m_temp.clear();
    // The rename itself must survive a crash too.
    const int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void ReplacementFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty() && !m_committed)
        ::unlink(m_temp.c_str());
    m_temp.clear();
}

LockedFile::LockedFile(const std::string& path)
    : m_path(path)
    , m_target(resolve(path))
{
    m_fd = ::open(m_target.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            raise(Kind::NotFound, path, "does not exist.");
        raise(Kind::Unreadable, path, std::string("cannot be opened: ") + std::strerror(err) + ".");
    }
    if (::fstat(m_fd, &m_stat) != 0 || !S_ISREG(m_stat.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        raise(Kind::NotWorkbook, path, "is not a regular file.");
    }
    // Read-only means no write permission bit at all, even for the administrator, as the
    // read-only attribute does on Windows.
    if ((m_stat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(m_target.c_str(), W_OK) != 0) {
        ::close(m_fd);
        m_fd = -1;
        raise(Kind::ReadOnly, path, "is read-only; it was not changed.");
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
        raise(Kind::Locked, path, "is locked by another program; close it there and try again.");
    }
    struct flock probe { };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(m_fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        ::close(m_fd);
        m_fd = -1;
        raise(Kind::Locked, path, "is locked by another program; close it there and try again.");
    }
    // Another rewrite may have replaced the file between our open and our lock.
    struct stat now { };
    if (::stat(m_target.c_str(), &now) != 0 || now.st_ino != m_stat.st_ino || now.st_dev != m_stat.st_dev) {
        ::close(m_fd);
        m_fd = -1;
        raise(Kind::Locked, path, "is being changed by another program; try again.");
    }
}

LockedFile::~LockedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<std::uint8_t> LockedFile::readAll()
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(m_stat.st_size));
    std::size_t done = 0;
    while (true) {
        if (done == out.size())
            out.resize(out.size() + (1 << 16)); // the file grew since it was opened
        const ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise(Kind::Unreadable, m_path, std::string("cannot be read: ") + std::strerror(errno) + ".");
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

void LockedFile::replace(const std::vector<std::uint8_t>& bytes)
{
    struct stat now { };
    if (::stat(m_target.c_str(), &now) != 0)
        raise(Kind::NotFound, m_path, "no longer exists; it was not written.");
    ReplacementFile file(m_target, m_stat, rewriteWording(m_path));
    file.write(bytes.data(), bytes.size());
    file.commit();
}

} // namespace workbook::detail
