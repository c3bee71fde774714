#include "SafeFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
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

// The start of the temporary names beside `target`; shortened so that a target name near the
// system's limit still leaves room.
std::string temporaryStem(const std::string& target, const std::string& marker)
{
    std::string stem = "." + baseOf(target).substr(0, 160) + ".";
    if (!marker.empty())
        stem += marker + "-";
    return stem;
}

// Every extended attribute of `from` set on `to`: ACLs (system.posix_acl_access), user
// attributes, security labels. Each one the system refuses (a label only the administrator
// may set, a file system without attributes) is left out; the content matters more.
void copyExtendedAttributes(int from, int to)
{
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size <= 0)
        return;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got >= 0)
            (void)!::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
    }
}

void flushFolder(const std::string& folder)
{
    FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isOpen())
        ::fsync(dir.get());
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

ReplacementFile::ReplacementFile(const std::string& target, const std::optional<OriginalFile>& original,
                                 ReplaceWording wording, const std::string& marker, bool unnamedUntilComplete)
    : m_target(target)
    , m_folder(folderOf(target))
    , m_marker(marker)
    , m_wording(std::move(wording))
{
    // 0666 less the umask, as any new file; a replaced file's own mode follows.
#ifdef O_TMPFILE
    if (unnamedUntilComplete)
        m_file.reset(::open(m_folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666));
#else
    (void)unnamedUntilComplete;
#endif
    if (!m_file.isOpen() && !createNamed()) {
        const int error = errno;
        fail(ReplaceStep::Create, error);
    }
    if (original) {
        const struct stat& st = original->status;
        // Owner and group first, as a change of owner may clear set-id bits. Only the
        // administrator may give the file away; a member of the file's group who is not its
        // owner may still give it that group, so colleagues keep their access.
        if (::fchown(m_file.get(), st.st_uid, st.st_gid) != 0)
            (void)!::fchown(m_file.get(), static_cast<uid_t>(-1), st.st_gid);
        if (::fchmod(m_file.get(), st.st_mode & 07777) != 0)
            fail(ReplaceStep::Permissions, errno);
        // After the mode: an access ACL sets the group bits to its mask.
        if (original->attributesFrom >= 0)
            copyExtendedAttributes(original->attributesFrom, m_file.get());
    }
}

ReplacementFile::~ReplacementFile() { discard(); }

std::string ReplacementFile::newName() const
{
    return m_folder + "/" + temporaryStem(m_target, m_marker) + uniqueSuffix() + ".tmp";
}

bool ReplacementFile::createNamed()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temp = newName();
        m_file.reset(::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (m_file.isOpen())
            return true;
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    m_temp.clear();
    errno = error;
    return false;
}

// Links the unnamed file into the folder. The administrator may link a descriptor directly;
// anyone may through /proc.
bool ReplacementFile::giveName()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = newName();
#ifdef AT_EMPTY_PATH
        if (::linkat(m_file.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            m_temp = name;
            return true;
        }
#endif
        const std::string self = "/proc/self/fd/" + std::to_string(m_file.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_temp = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void ReplacementFile::fail(ReplaceStep step, int error)
{
    discard();
    throw m_wording(step, error);
}

void ReplacementFile::write(const void* data, std::size_t size)
{
    int error = 0;
    if (!writeAll(m_file.get(), data, size, error))
        fail(ReplaceStep::Write, error);
}

void ReplacementFile::finish()
{
    if (m_finished)
        return;
    if (::fsync(m_file.get()) != 0)
        fail(ReplaceStep::Flush, errno);
    if (m_temp.empty() && !giveName()) {
        // No way to name the unnamed file (no /proc): its content goes to a named one.
        FileHandle unnamed(m_file.release());
        if (!createNamed())
            fail(ReplaceStep::Create, errno);
        std::vector<std::uint8_t> piece(std::size_t(1) << 20);
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(unnamed.get(), piece.data(), piece.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(ReplaceStep::Write, errno);
            if (n == 0)
                break;
            write(piece.data(), static_cast<std::size_t>(n));
            at += n;
        }
        if (::fsync(m_file.get()) != 0)
            fail(ReplaceStep::Flush, errno);
    }
    m_finished = true;
}

void ReplacementFile::commit()
{
    finish();
    if (!m_file.close())
        fail(ReplaceStep::Close, errno);
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
        fail(ReplaceStep::Rename, errno);
    m_committed = true;
    m_temp.clear();
    // The rename itself must survive a crash too.
    flushFolder(m_folder);
}

void ReplacementFile::discard()
{
    m_file.reset();
    if (!m_temp.empty() && !m_committed)
        ::unlink(m_temp.c_str());
    m_temp.clear();
}

LockedFile::LockedFile(const std::string& path)
    : m_path(path)
    , m_target(resolve(path))
{
    m_file = openForReading(m_target, path);
    if (::fstat(m_file.get(), &m_stat) != 0)
        raise(Kind::Unreadable, path, std::string("cannot be read: ") + std::strerror(errno) + ".");
    // Read-only means no write permission bit at all, even for the administrator, as the
    // read-only attribute does on Windows.
    if ((m_stat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(m_target.c_str(), W_OK) != 0)
        raise(Kind::ReadOnly, path, "is read-only; it was not changed.");
    if (::flock(m_file.get(), LOCK_EX | LOCK_NB) != 0)
        raise(Kind::Locked, path, "is locked by another program; close it there and try again.");
    struct flock probe { };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(m_file.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        raise(Kind::Locked, path, "is locked by another program; close it there and try again.");
    // Another rewrite may have replaced the file between our open and our lock.
    struct stat now { };
    if (::stat(m_target.c_str(), &now) != 0 || now.st_ino != m_stat.st_ino || now.st_dev != m_stat.st_dev)
        raise(Kind::Locked, path, "is being changed by another program; try again.");
}

void LockedFile::removeLeftovers() const
{
    // Only a rewrite holding this lock writes such files, so none of them belongs to a
    // rewrite still running.
    const std::string folder = folderOf(m_target);
    const std::string stem = temporaryStem(m_target, RewriteMarker);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > stem.size() + 4 && name.compare(0, stem.size(), stem) == 0
            && name.compare(name.size() - 4, 4, ".tmp") == 0)
            leftovers.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& file : leftovers) {
        struct stat st { };
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(file.c_str());
    }
}

std::vector<std::uint8_t> LockedFile::readAll(const std::function<void(std::size_t, std::size_t)>& afterPiece)
{
    return readWholeFile(m_file, m_path, afterPiece);
}

void LockedFile::checkStillThere() const
{
    struct stat now { };
    if (::stat(m_target.c_str(), &now) != 0)
        raise(Kind::NotFound, m_path, "no longer exists; it was not written.");
}

void LockedFile::keepBackup(const std::string& backupPath)
{
    // A second name for the file as it is: what other programs see at the backup's name
    // changes in one step, from the earlier backup to this one.
    const std::string folder = folderOf(backupPath);
    const std::string stem = temporaryStem(m_target, RewriteMarker);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string link = folder + "/" + stem + uniqueSuffix() + ".tmp";
        if (::link(m_target.c_str(), link.c_str()) == 0) {
            if (::rename(link.c_str(), backupPath.c_str()) == 0)
                return;
            const int error = errno;
            ::unlink(link.c_str());
            throw wording()(ReplaceStep::Backup, error);
        }
        if (errno != EEXIST)
            break;
    }
    // No second name here (a file system without hard links, or links refused to a user
    // who is not the owner): a copy, replaced as safely as the workbook.
    OriginalFile from = original();
    ReplacementFile copy(
        backupPath, from, [this](ReplaceStep, int error) { return wording()(ReplaceStep::Backup, error); },
        RewriteMarker);
    const std::vector<std::uint8_t> bytes = readWholeFile(m_file, m_path);
    copy.write(bytes.data(), bytes.size());
    copy.commit();
}

// How a rewrite reports a failed replacement: the workbook named as the user gave it.
ReplaceWording LockedFile::wording() const
{
    const std::string shownPath = m_path;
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
            : step == ReplaceStep::Backup             ? "no backup of it could be kept beside it"
                                                      : nullptr;
        if (what)
            return make(Kind::WriteFailed,
                        std::string("was not changed: ") + what + " (" + std::strerror(error) + ").");
        return make(Kind::WriteFailed, std::string("was not changed: ") + std::strerror(error) + ".");
    };
}

} // namespace workbook::detail
