#include "SafeFile.h"

#include "CodeRewrite.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace workbook::detail {

namespace {

using Kind = WorkbookError::Kind;

[[noreturn]] void raise(Kind kind, const std::string& path, const std::string& what)
{
    throw WorkbookError(kind, "The file \"" + path + "\" " + what);
}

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

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, int& err)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string resolve(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

// Writes `bytes` to a new file in the folder of `target`, then renames it over `target`.
// `mode` is given to the new file; `original` (may be null) is checked to still be there.
void writeBesideAndRename(const std::string& shownPath, const std::string& target,
                          const std::vector<std::uint8_t>& bytes, mode_t mode, uid_t uid, gid_t gid, bool keepOwner)
{
    const std::string folder = folderOf(target);
    std::string tmpl = folder + "/." + baseOf(target) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            raise(Kind::ReadOnly, shownPath, "cannot be changed: its folder is read-only.");
        raise(Kind::WriteFailed, shownPath,
              std::string("cannot be changed: no new file can be made beside it (") + std::strerror(err) + ").");
    }
    const std::string tmp(name.data());
    auto abandon = [&](const std::string& what, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        if (err == ENOSPC || err == EDQUOT)
            raise(Kind::WriteFailed, shownPath, "was not changed: the disk is full.");
        raise(Kind::WriteFailed, shownPath, "was not changed: " + what + " (" + std::strerror(err) + ").");
    };
    int err = 0;
    if (!writeAll(fd, bytes.data(), bytes.size(), err))
        abandon("writing the new content failed", err);
    if (::fchmod(fd, mode & 07777) != 0)
        abandon("its permissions could not be kept", errno);
    if (keepOwner && ::fchown(fd, uid, gid) != 0) {
        // Only the owner's own files or root can change owners; the content still matters more.
    }
    if (::fsync(fd) != 0)
        abandon("flushing the new content to disk failed", errno);
    if (::close(fd) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        raise(Kind::WriteFailed, shownPath, std::string("was not changed: ") + std::strerror(err) + ".");
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        raise(Kind::WriteFailed, shownPath, std::string("was not changed: ") + std::strerror(err) + ".");
    }
    // The rename itself must reach the disk too.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace

LockedFile::LockedFile(const std::string& path)
    : m_path(path), m_target(resolve(path))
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
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(m_fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        ::close(m_fd);
        m_fd = -1;
        raise(Kind::Locked, path, "is locked by another program; close it there and try again.");
    }
    // Another rewrite may have replaced the file between our open and our lock.
    struct stat now {};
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
            out.resize(out.size() + (1 << 16));   // the file grew since it was opened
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
    struct stat now {};
    if (::stat(m_target.c_str(), &now) != 0)
        raise(Kind::NotFound, m_path, "no longer exists; it was not written.");
    writeBesideAndRename(m_path, m_target, bytes, m_stat.st_mode, m_stat.st_uid, m_stat.st_gid, true);
}

} // namespace workbook::detail

namespace workbook {

void replaceFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    const std::string target = detail::resolve(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            detail::raise(WorkbookError::Kind::WriteFailed, path, "is not a regular file; it was not written.");
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
            detail::raise(WorkbookError::Kind::ReadOnly, path, "is read-only; it was not written.");
        detail::writeBesideAndRename(path, target, bytes, st.st_mode, st.st_uid, st.st_gid, true);
        return;
    }
    // A new file gets the usual permissions, less what the umask takes away.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    detail::writeBesideAndRename(path, target, bytes, 0666 & ~mask, 0, 0, false);
}

} // namespace workbook
