#include "io/SafeFile.h"

#include "io/NativeFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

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

// Names that cannot collide between writers of this or another process.
std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const auto process = static_cast<unsigned>(GetCurrentProcessId());
#else
    const auto process = static_cast<unsigned>(::getpid());
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%x%llx%x", process, now & 0xffffffULL, counter.fetch_add(1));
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

#ifndef _WIN32
std::string resolve(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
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
#endif

#ifdef _WIN32
constexpr const char* Separators = "/\\";
#else
constexpr const char* Separators = "/";
#endif

} // namespace

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of(Separators);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const size_t slash = path.find_last_of(Separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Calls `writeSome(p, n, done)` until all of `size` bytes are written; `done` counts what
// went before, for writes at a position.
template <typename WriteSome> bool writeFully(const void* data, std::size_t size, int& error, WriteSome writeSome)
{
    auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        // At most 1 GiB a call: Windows counts a write's bytes in 32 bits.
        const long long n = writeSome(p + done, std::min<std::size_t>(size - done, std::size_t(1) << 30), done);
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
        return writeAt(fd, p, n, offset + done);
    });
}

ReplacementFile::~ReplacementFile() { discard(); }

std::string ReplacementFile::newName() const
{
    return m_folder + "/" + temporaryStem(m_target, m_marker) + uniqueSuffix() + ".tmp";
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

std::vector<std::uint8_t> LockedFile::readAll(const std::function<void(std::size_t, std::size_t)>& afterPiece)
{
    return readWholeFile(m_file, m_path, afterPiece);
}

#ifndef _WIN32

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

OriginalFile LockedFile::original() { return OriginalFile{m_stat, m_file.get()}; }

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

#else // _WIN32

namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The attributes a user sets on a file (hidden, system, archive, not indexed) and its access
// list, from `from` onto `to`, where the system allows: the content matters more. Access entries
// inherited from the folder are inherited again (the replacement lies in the same folder).
void copyAttributes(HANDLE from, HANDLE to)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(from, &info)) {
        FILE_BASIC_INFO basic{}; // times left at zero stay as they are
        basic.FileAttributes = info.dwFileAttributes
            & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
               | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic);
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        which |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                               : UNPROTECTED_DACL_SECURITY_INFORMATION;
    if (dacl)
        SetSecurityInfo(to, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
}

// Marks an open file for deletion when its last handle closes, or takes the mark off.
bool setDeleteOnClose(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

} // namespace

ReplacementFile::ReplacementFile(const std::string& target, const std::optional<OriginalFile>& original,
                                 ReplaceWording wording, const std::string& marker, bool unnamedUntilComplete)
    : m_target(target)
    , m_folder(folderOf(target))
    , m_marker(marker)
    , m_wording(std::move(wording))
{
    if (!createNamed()) {
        const int error = errno;
        fail(ReplaceStep::Create, error);
    }
    const HANDLE file = handleOf(m_file.get());
    if (original) {
        m_heldOpen = original->heldOpen;
        if (original->attributesFrom >= 0) {
            copyAttributes(handleOf(original->attributesFrom), file);
        } else {
            // The file about to be replaced, looked at without disturbing whoever has it open.
            const HANDLE from = CreateFileW(wideName(m_target).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (from != INVALID_HANDLE_VALUE) {
                copyAttributes(from, file);
                CloseHandle(from);
            }
        }
    }
    // A process killed before finish() leaves nothing: the system deletes the file with its
    // last handle. Where that mark cannot be set, the named file is removed by the next rewrite.
    if (unnamedUntilComplete)
        m_deletePending = setDeleteOnClose(file, true);
}

bool ReplacementFile::createNamed()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temp = newName();
        const HANDLE h = CreateFileW(wideName(m_temp).c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                                     FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
            if (fd >= 0) {
                m_file.reset(fd);
                return true;
            }
            CloseHandle(h);
            removeFile(m_temp);
            errno = EMFILE;
            break;
        }
        const DWORD error = GetLastError();
        errno = errnoOf(error);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    const int error = errno;
    m_temp.clear();
    errno = error;
    return false;
}

void ReplacementFile::finish()
{
    if (m_finished)
        return;
    if (flushFile(m_file.get()) != 0)
        fail(ReplaceStep::Flush, errno);
    if (m_deletePending) {
        if (!setDeleteOnClose(handleOf(m_file.get()), false))
            fail(ReplaceStep::Write, errnoOf(GetLastError()));
        m_deletePending = false;
    }
    m_finished = true;
}

void ReplacementFile::commit()
{
    finish();
    if (!m_file.close())
        fail(ReplaceStep::Close, errno);
    if (m_heldOpen)
        m_heldOpen->reset();
    // MOVEFILE_WRITE_THROUGH: returns once the rename is on disk.
    if (replaceWith(m_temp, m_target) != 0)
        fail(ReplaceStep::Rename, errno);
    m_committed = true;
    m_temp.clear();
}

void ReplacementFile::discard()
{
    m_file.reset(); // a file still marked goes with its handle
    if (!m_temp.empty() && !m_committed)
        removeFile(m_temp);
    m_temp.clear();
}

LockedFile::LockedFile(const std::string& path)
    : m_path(path)
    , m_target(fullPath(path))
{
    bool locked = false;
    m_file.reset(openLocked(m_target, locked));
    if (!m_file.isOpen()) {
        const int error = errno;
        if (locked)
            raise(Kind::Locked, path, "is locked by another program; close it there and try again.");
        if (error == ENOENT || error == ENOTDIR)
            raise(Kind::NotFound, path, "does not exist.");
        raise(Kind::Unreadable, path, std::string("cannot be opened: ") + std::strerror(error) + ".");
    }
    if (::fstat(m_file.get(), &m_stat) != 0 || !S_ISREG(m_stat.st_mode))
        raise(Kind::NotWorkbook, path, "is not a regular file.");
    BY_HANDLE_FILE_INFORMATION info{};
    if ((GetFileInformationByHandle(handleOf(m_file.get()), &info)
         && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        || !isWritable(m_target))
        raise(Kind::ReadOnly, path, "is read-only; it was not changed.");
}

OriginalFile LockedFile::original()
{
    OriginalFile file{m_stat, m_file.get()};
    file.heldOpen = &m_file;
    return file;
}

void LockedFile::removeLeftovers() const
{
    // Only a rewrite holding this lock writes such files, so none of them belongs to a
    // rewrite still running.
    const std::string folder = folderOf(m_target);
    const std::string stem = temporaryStem(m_target, RewriteMarker);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(wideName(folder + "/" + stem + "*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    const std::wstring wideStem = wideName(stem);
    std::vector<std::wstring> leftovers;
    do {
        const std::wstring name = found.cFileName;
        // The pattern also matches short (8.3) names: the long name is checked again.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0
            && name.size() > wideStem.size() + 4 && name.compare(0, wideStem.size(), wideStem) == 0
            && name.compare(name.size() - 4, 4, L".tmp") == 0)
            leftovers.push_back(wideName(folder + "/") + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& file : leftovers)
        DeleteFileW(file.c_str());
}

void LockedFile::checkStillThere() const
{
    struct stat now { };
    if (statFile(m_target, now) != 0)
        raise(Kind::NotFound, m_path, "no longer exists; it was not written.");
}

void LockedFile::keepBackup(const std::string& backupPath)
{
    // A second name for the file as it is (a hard link), moved over the earlier backup: what
    // other programs see at the backup's name changes in one step.
    const std::string folder = folderOf(backupPath);
    const std::string stem = temporaryStem(m_target, RewriteMarker);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string link = folder + "/" + stem + uniqueSuffix() + ".tmp";
        if (CreateHardLinkW(wideName(link).c_str(), wideName(m_target).c_str(), nullptr)) {
            if (replaceWith(link, backupPath) == 0)
                return;
            const int error = errno;
            removeFile(link);
            throw wording()(ReplaceStep::Backup, error);
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    // No hard links here (FAT, a network share that refuses them): a copy, replaced as safely
    // as the workbook. The workbook itself stays held.
    OriginalFile from = original();
    from.heldOpen = nullptr;
    ReplacementFile copy(
        backupPath, from, [this](ReplaceStep, int error) { return wording()(ReplaceStep::Backup, error); },
        RewriteMarker);
    const std::vector<std::uint8_t> bytes = readWholeFile(m_file, m_path);
    copy.write(bytes.data(), bytes.size());
    copy.commit();
}

#endif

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
        // Windows: another program opened the file between its reading and its replacement.
        if (step == ReplaceStep::Rename && error == EBUSY)
            return make(Kind::Locked, "was not changed: another program has it open; close it there and try again.");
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
