#include "StoreOpen.h"
#include "StoreBackend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>
#include <sqlite3.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform::store {

namespace {

struct StoreFile {
    QString path;    // as the operating system opens it
    QString display; // as messages name it
    QByteArray key;  // empty: a plain file
    bool readOnly = false;
};

StoreFile storeFileOf(const ConnectionString& cs)
{
    StoreFile f;
    const QString source = cs.value(QStringLiteral("Data Source"));
    if (source.trimmed().isEmpty())
        throw DataError(QStringLiteral("连接字符串没有指明本地数据库文件（Data Source 为空）。"));
    const QFileInfo info(source);
    f.path = info.absoluteFilePath();
    f.display = QDir::toNativeSeparators(f.path);
    f.key = cs.value(QStringLiteral("Jet OLEDB:Database Password")).toUtf8();
    const QString mode = cs.value(QStringLiteral("Mode"));
    f.readOnly = mode.contains(QLatin1String("Read"), Qt::CaseInsensitive)
        && !mode.contains(QLatin1String("Write"), Qt::CaseInsensitive);
    return f;
}

// What the user is told when a file is refused: it was left as it was, and how to go on.
const QString Untouched = QStringLiteral("文件没有被改动。");
const QString MoveAside = QStringLiteral("请把它移到别处或改名（程序下次启动时会新建一个空的数据库），"
                                         "或者从备份中恢复原来的数据库文件。");

DataError openFailure(const StoreFile& f, const QString& reason, const QString& detail = QString(),
                      DataError::Kind kind = DataError::Kind::Other)
{
    return DataError::told(kind, {f.display}, QStringLiteral("无法打开本地数据库文件 %1：%2").arg(f.display, reason),
                           detail);
}

DataError notAStore(const StoreFile& f, const QString& why)
{
    return DataError(DataError::Kind::StoreNotAStore, {f.display},
                     QStringLiteral("The file %1 is no local store (%2). It was left as it was.").arg(f.display, why));
}

DataError diskFull(const StoreFile& f, const QString& detail)
{
    return DataError(DataError::Kind::DiskFull, {f.display},
                     QStringLiteral(
                         "The local store %1 cannot be opened: the disk is full (%2). It was left as it was.")
                         .arg(f.display, detail));
}

bool isDiskFull(int systemError)
{
#ifdef Q_OS_WIN
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL;
#else
    return systemError == ENOSPC;
#endif
}

// One statement run for its effect; the SQLite result code.
int run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The cipher settings of every store, stated on each open and create rather than left to the
// library's defaults: SQLCipher 4 changed the page size, the key derivation and the HMAC, and
// would read a store written by 3.4 as a wrong password. These are the settings the stores
// have always had (SQLCipher 3.4's defaults).
constexpr int StorePageSize = 1024;
const char* const CipherSettings[] = {
    "PRAGMA cipher_page_size = 1024",
    "PRAGMA kdf_iter = 64000",
    "PRAGMA cipher_use_hmac = ON",
    // Known from SQLCipher 4 on; 3.4 has only these algorithms and passes over the names.
    "PRAGMA cipher_hmac_algorithm = HMAC_SHA1",
    "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA1",
};

// Keys the connection with the store's settings; empty when that worked, else the reason.
QString applyKey(sqlite3* db, const StoreFile& f)
{
    if (f.key.isEmpty())
        return QString();
    int rc = sqlite3_key(db, f.key.constData(), f.key.size());
    for (const char* setting : CipherSettings) {
        if (rc != SQLITE_OK)
            break;
        rc = run(db, setting);
    }
    return rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
}

// The file's size and first bytes, read through the descriptor SQLite holds. On POSIX,
// closing any descriptor of a file drops every lock this process holds on it: a second
// descriptor opened and closed here while other connections of the process have the store
// open would let another program take itself for the last user and remove the shared log.
struct RawHead {
    bool ok = false;
    sqlite3_int64 size = 0;
    QByteArray bytes; // at most 16
};

RawHead rawHead(sqlite3* db)
{
    RawHead head;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return head;
    if (file->pMethods->xFileSize(file, &head.size) != SQLITE_OK)
        return head;
    head.bytes = QByteArray(static_cast<int>(std::min<sqlite3_int64>(16, head.size)), '\0');
    head.ok = head.bytes.isEmpty() || file->pMethods->xRead(file, head.bytes.data(), head.bytes.size(), 0) == SQLITE_OK;
    return head;
}

const QByteArray PlainHeader("SQLite format 3\0", 16);

// A single-value statement's text; empty when it fails.
QString scalar(sqlite3* db, const char* sql, int* rcOut = nullptr)
{
    sqlite3_stmt* st = nullptr;
    QString value;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(st);
    if (rcOut)
        *rcOut = rc == SQLITE_DONE ? SQLITE_OK : rc;
    return value;
}

// Every page read once: a store cut short or damaged is found before anything writes to it.
// Empty when the store is whole, else what is wrong.
QString damage(sqlite3* db, sqlite3_int64 size)
{
    int rc = SQLITE_OK;
    const int pageSize = scalar(db, "PRAGMA page_size", &rc).toInt();
    if (rc != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db));
    if (pageSize <= 0 || size % pageSize != 0)
        return QStringLiteral("file size %1 is not a whole number of %2-byte pages").arg(size).arg(pageSize);
    const QString check = scalar(db, "PRAGMA quick_check", &rc);
    if (rc != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db));
    if (check != QLatin1String("ok"))
        return check;
    return QString();
}

// Readers and one writer at a time across connections and programs. Set only once the file
// is known to be a sound store, as it is the first write to a file.
void useWriteAheadLog(sqlite3* db)
{
    const QString mode = scalar(db, "PRAGMA journal_mode");
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        // Another program holding the file in the old mode keeps it there; the busy
        // timeout still serialises the writers, so this is not an error.
        run(db, "PRAGMA journal_mode=WAL");
    }
}

void requireUsable(const StoreFile& f, const QFileInfo& info)
{
    if (!info.exists())
        throw openFailure(f, QStringLiteral("文件不存在。请检查文件的位置和名称。"));
    if (info.isDir())
        throw openFailure(f, QStringLiteral("这是一个文件夹，不是数据库文件。请把它移到别处或改名后重试。"));
    if (!info.isReadable())
        throw openFailure(f, QStringLiteral("没有读取这个文件的权限。请让管理员给予读写权限后重试。"));
    if (f.readOnly)
        return;
    if (!info.isWritable())
        throw openFailure(f, QStringLiteral("没有修改这个文件的权限。请让管理员给予读写权限后重试。"));
    if (!QFileInfo(info.absolutePath()).isWritable())
        throw openFailure(f,
                          QStringLiteral("没有在它所在的文件夹中写入的权限，数据库需要在那里写日志文件。"
                                         "请让管理员给予该文件夹的写入权限后重试。"));
}

} // namespace

std::shared_ptr<Database> openStoreFile(const ConnectionString& cs)
{
    const StoreFile f = storeFileOf(cs);
    requireUsable(f, QFileInfo(f.path));

    // Never created here: without SQLITE_OPEN_CREATE a missing file is an error.
    sqlite3* raw = nullptr;
    const int flags = f.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(f.path.toUtf8().constData(), &raw, flags, nullptr);
    auto db = std::make_shared<Database>(raw, f.display);
    if (rc != SQLITE_OK)
        throw openFailure(f, QStringLiteral("系统无法打开这个文件。"),
                          QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 1);
    waitWhenBusy(raw);

    const RawHead head = rawHead(raw);
    if (!head.ok)
        throw openFailure(f, QStringLiteral("读不出这个文件的内容。请检查磁盘或网络连接后重试。"));
    const bool plainHeader = head.bytes == PlainHeader;
    // SQLite reports a file of one byte as empty (a byte it may write into empty files on some
    // systems); the file system says what the file is. A stat opens no descriptor.
    if (head.size == 0 && QFileInfo(f.path).size() > 0)
        throw notAStore(f, QStringLiteral("%1 bytes").arg(QFileInfo(f.path).size()));
    if (head.size == 0)
        throw DataError(DataError::Kind::StoreEmpty, {f.display},
                        QStringLiteral("The file %1 is empty: it is no local store. It was left as it was.")
                            .arg(f.display));
    if (plainHeader && !f.key.isEmpty())
        throw openFailure(f,
                          QStringLiteral("这个数据库没有设密码，而程序要用密码打开它，它不是本程序的数据库。")
                              + Untouched + MoveAside);
    // Whatever its size, a file shorter than one page is no store of ours.
    if (!f.key.isEmpty() && head.size < StorePageSize)
        throw notAStore(f, QStringLiteral("%1 bytes, shorter than one page").arg(head.size));
    if (!plainHeader && f.key.isEmpty())
        throw openFailure(f,
                          QStringLiteral("它不是本程序的数据库，或者设有密码而程序没有提供密码。") + Untouched
                              + MoveAside);

    const QString keyError = applyKey(raw, f);
    if (!keyError.isEmpty())
        throw openFailure(f, QStringLiteral("无法设置数据库的加密方式。") + Untouched, keyError);

    // The key is confirmed by reading the catalog: nothing is written before the file is
    // known to be a store of ours, whole, opened with the right password.
    rc = run(raw, "SELECT count(*) FROM sqlite_master");
    if (rc != SQLITE_OK) {
        const QString detail = QString::fromUtf8(sqlite3_errmsg(raw));
        switch (rc & 0xff) {
        case SQLITE_NOTADB:
            // A wrong key and a file of another kind read alike; a file smaller than a page
            // cannot be a store.
            if (f.key.isEmpty() || head.size < StorePageSize)
                throw notAStore(f, detail);
            throw DataError::told(DataError::Kind::WrongPassword, {f.display}, wrongStorePasswordText(f.display),
                                  detail);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw openFailure(f, QStringLiteral("另一个程序正锁着它。请稍后重试。"), detail);
        case SQLITE_CORRUPT:
            throw openFailure(f, QStringLiteral("数据库文件已损坏或不完整。") + Untouched + MoveAside, detail);
        case SQLITE_FULL:
            throw diskFull(f, detail);
        default:
            // Opening a store writes its shared log index: on a full disk that fails as I/O.
            if (isDiskFull(sqlite3_system_errno(raw)))
                throw diskFull(f, detail);
            throw openFailure(f, QStringLiteral("读取时出错。") + Untouched, detail);
        }
    }
    const QString damaged = damage(raw, head.size);
    if (!damaged.isEmpty())
        throw openFailure(f, QStringLiteral("数据库文件已损坏或不完整。") + Untouched + MoveAside, damaged);
    if (!f.readOnly)
        useWriteAheadLog(raw);
    return db;
}

namespace {

// Moves a finished new store to its name unless a file of that name exists already, in one
// step: another program sees no store or the whole one, and a store that appeared meanwhile
// is never replaced. Empty when done; "exists" when the name was taken; else the reason.
QString moveIntoPlace(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()), MOVEFILE_WRITE_THROUGH))
        return QString();
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return QStringLiteral("exists");
    return QStringLiteral("Windows error %1").arg(error);
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return QString();
    if (errno == EEXIST)
        return QStringLiteral("exists");
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return QString::fromLocal8Bit(strerror(errno));
#endif
    // File systems without the one-step form: a second name for the file, which cannot
    // replace an existing one either.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return QString();
    }
    if (errno == EEXIST)
        return QStringLiteral("exists");
    return QString::fromLocal8Bit(strerror(errno));
#endif
}

} // namespace

void createStoreFile(const ConnectionString& cs)
{
    const StoreFile f = storeFileOf(cs);
    const QFileInfo info(f.path);
    auto failure = [&](const QString& reason, const QString& detail = QString()) {
        return DataError::told(DataError::Kind::Other, {f.display},
                               QStringLiteral("无法新建本地数据库文件 %1：%2").arg(f.display, reason), detail);
    };
    const QString exists = QStringLiteral("同名的文件已经存在，没有改动它。");
    if (info.exists())
        throw failure(exists);
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        throw failure(QStringLiteral("文件夹 %1 不存在。").arg(QDir::toNativeSeparators(folder.filePath())));
    if (!folder.isWritable())
        throw failure(QStringLiteral("没有在文件夹 %1 中写入的权限。请让管理员给予写入权限后重试。")
                          .arg(QDir::toNativeSeparators(folder.filePath())));

    // Written under a name of its own and given the store's name only when complete.
    const QString temp = QStringLiteral("%1.%2.new").arg(f.path).arg(QRandomGenerator::global()->generate64(), 0, 16);
    auto removeTemp = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(temp + QLatin1String(suffix));
    };
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(temp.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    QString error;
    if (rc == SQLITE_OK) {
        waitWhenBusy(raw);
        error = applyKey(raw, f);
        // A new database stays an empty file until something is written; a table made and
        // dropped in one transaction writes the (encrypted) first page.
        if (error.isEmpty()) {
            rc = run(raw, "BEGIN IMMEDIATE; CREATE TABLE store_init_(x); DROP TABLE store_init_; COMMIT");
            if (rc == SQLITE_OK)
                useWriteAheadLog(raw);
        }
    }
    if (error.isEmpty() && rc != SQLITE_OK)
        error = QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    if (error.isEmpty() && QFileInfo(temp).size() == 0)
        error = QStringLiteral("nothing could be written to the file");
    if (!error.isEmpty()) {
        removeTemp();
        throw failure(QStringLiteral("写入时出错。"), error);
    }
    const QString moved = moveIntoPlace(temp, f.path);
    if (!moved.isEmpty()) {
        removeTemp();
        if (moved == QLatin1String("exists"))
            throw failure(exists);
        throw failure(QStringLiteral("写入时出错。"), moved);
    }
}

} // namespace platform::store

namespace platform {

QString wrongStorePasswordText(const QString& file, const QString& passwordAdvice)
{
    using namespace store;
    const QString advice = passwordAdvice.isEmpty()
        ? QStringLiteral("请检查程序设置中的数据库密码是否就是建立这个数据库时所用的密码。")
        : passwordAdvice;
    return QStringLiteral("无法打开本地数据库文件 %1：数据库密码不对，或者它不是本程序的数据库。").arg(file) + Untouched
        + advice + QStringLiteral("如果这个文件不是本程序的数据库，") + MoveAside;
}

} // namespace platform
