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
        throw DataError(DataError::Kind::StoreNotNamed, {},
                        QStringLiteral("The connection string names no local store file (its Data Source is empty)."));
    const QFileInfo info(source);
    f.path = info.absoluteFilePath();
    f.display = QDir::toNativeSeparators(f.path);
    f.key = cs.value(QStringLiteral("Jet OLEDB:Database Password")).toUtf8();
    const QString mode = cs.value(QStringLiteral("Mode"));
    f.readOnly = mode.contains(QLatin1String("Read"), Qt::CaseInsensitive)
        && !mode.contains(QLatin1String("Write"), Qt::CaseInsensitive);
    return f;
}

// A file refused on opening, which was left as it was; `reason` in English, the system's
// words (`detail`) after it where there are any.
DataError openFailure(const StoreFile& f, DataError::Kind kind, const QString& reason,
                      const QString& detail = QString())
{
    return DataError(kind, {f.display},
                     QStringLiteral("The local store %1 cannot be opened: %2%3. It was left as it was.")
                         .arg(f.display, reason, detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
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
    using Kind = DataError::Kind;
    if (!info.exists())
        throw openFailure(f, Kind::StoreMissing, QStringLiteral("the file does not exist"));
    if (info.isDir())
        throw openFailure(f, Kind::StoreIsFolder, QStringLiteral("it is a folder"));
    if (!info.isReadable())
        throw openFailure(f, Kind::StoreNoReadRight, QStringLiteral("no right to read the file"));
    if (f.readOnly)
        return;
    if (!info.isWritable())
        throw openFailure(f, Kind::StoreNoWriteRight, QStringLiteral("no right to change the file"));
    if (!QFileInfo(info.absolutePath()).isWritable())
        throw openFailure(f, Kind::StoreFolderNoWriteRight,
                          QStringLiteral("no right to write in its folder, where the store keeps its log"));
}

} // namespace

std::shared_ptr<Database> openStoreFile(const ConnectionString& cs)
{
    using Kind = DataError::Kind;
    const StoreFile f = storeFileOf(cs);
    requireUsable(f, QFileInfo(f.path));

    // Never created here: without SQLITE_OPEN_CREATE a missing file is an error.
    sqlite3* raw = nullptr;
    const int flags = f.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(f.path.toUtf8().constData(), &raw, flags, nullptr);
    auto db = std::make_shared<Database>(raw, f.display);
    if (rc != SQLITE_OK)
        throw openFailure(f, Kind::StoreNotOpened, QStringLiteral("the system did not open the file"),
                          QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 1);
    waitWhenBusy(raw);

    const RawHead head = rawHead(raw);
    if (!head.ok)
        throw openFailure(f, Kind::StoreUnreadable, QStringLiteral("its first bytes could not be read"));
    const bool plainHeader = head.bytes == PlainHeader;
    // SQLite reports a file of one byte as empty (a byte it may write into empty files on some
    // systems); the file system says what the file is. A stat opens no descriptor.
    if (head.size == 0 && QFileInfo(f.path).size() > 0)
        throw notAStore(f, QStringLiteral("%1 bytes").arg(QFileInfo(f.path).size()));
    if (head.size == 0)
        throw DataError(Kind::StoreEmpty, {f.display},
                        QStringLiteral("The file %1 is empty: it is no local store. It was left as it was.")
                            .arg(f.display));
    if (plainHeader && !f.key.isEmpty())
        throw openFailure(f, Kind::StoreWithoutPassword,
                          QStringLiteral("it is a store without a password, and a password was given"));
    // Whatever its size, a file shorter than one page is no store of ours.
    if (!f.key.isEmpty() && head.size < StorePageSize)
        throw notAStore(f, QStringLiteral("%1 bytes, shorter than one page").arg(head.size));
    if (!plainHeader && f.key.isEmpty())
        throw openFailure(f, Kind::StoreNeedsPassword,
                          QStringLiteral("it is no plain store: another kind of file, or a store with a password, "
                                         "and no password was given"));

    const QString keyError = applyKey(raw, f);
    if (!keyError.isEmpty())
        throw openFailure(f, Kind::StoreKeyFailed, QStringLiteral("its encryption could not be set up"), keyError);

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
            throw openFailure(f, Kind::WrongPassword,
                              QStringLiteral("the password is wrong, or the file is no store of this program"), detail);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw openFailure(f, Kind::StoreLocked, QStringLiteral("another program holds it locked"), detail);
        case SQLITE_CORRUPT:
            throw openFailure(f, Kind::StoreBroken, QStringLiteral("it is damaged or incomplete"), detail);
        case SQLITE_FULL:
            throw diskFull(f, detail);
        default:
            // Opening a store writes its shared log index: on a full disk that fails as I/O.
            if (isDiskFull(sqlite3_system_errno(raw)))
                throw diskFull(f, detail);
            throw openFailure(f, Kind::StoreReadFailed, QStringLiteral("reading it failed"), detail);
        }
    }
    const QString damaged = damage(raw, head.size);
    if (!damaged.isEmpty())
        throw openFailure(f, Kind::StoreBroken, QStringLiteral("it is damaged or incomplete"), damaged);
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
    using Kind = DataError::Kind;
    const QFileInfo folder(info.absolutePath());
    const QString folderShown = QDir::toNativeSeparators(folder.filePath());
    auto failure = [&](Kind kind, const QString& reason, const QString& detail = QString()) {
        QStringList names{f.display};
        if (kind == Kind::StoreFolderMissing || kind == Kind::StoreFolderNoRight)
            names << folderShown;
        return DataError(kind, names,
                         QStringLiteral("The local store %1 cannot be created: %2%3.")
                             .arg(f.display, reason,
                                  detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
    };
    const QString exists = QStringLiteral("a file of that name exists already; it was left as it was");
    if (info.exists())
        throw failure(Kind::StoreExists, exists);
    if (!folder.isDir())
        throw failure(Kind::StoreFolderMissing, QStringLiteral("the folder %1 does not exist").arg(folderShown));
    if (!folder.isWritable())
        throw failure(Kind::StoreFolderNoRight, QStringLiteral("no right to write in the folder %1").arg(folderShown));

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
        throw failure(Kind::StoreNotCreated, QStringLiteral("writing it failed"), error);
    }
    const QString moved = moveIntoPlace(temp, f.path);
    if (!moved.isEmpty()) {
        removeTemp();
        if (moved == QLatin1String("exists"))
            throw failure(Kind::StoreExists, exists);
        throw failure(Kind::StoreNotCreated, QStringLiteral("writing it failed"), moved);
    }
}

} // namespace platform::store
