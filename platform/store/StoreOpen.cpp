#include "StoreOpen.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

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
        throw DataError(QStringLiteral("The connection string names no local store file (Data Source is empty)."));
    const QFileInfo info(source);
    f.path = info.absoluteFilePath();
    f.display = QDir::toNativeSeparators(f.path);
    f.key = cs.value(QStringLiteral("Jet OLEDB:Database Password")).toUtf8();
    const QString mode = cs.value(QStringLiteral("Mode"));
    f.readOnly = mode.contains(QLatin1String("Read"), Qt::CaseInsensitive)
        && !mode.contains(QLatin1String("Write"), Qt::CaseInsensitive);
    return f;
}

DataError openFailure(const StoreFile& f, const QString& reason)
{
    return DataError(QStringLiteral("The local store \"%1\" cannot be opened: %2.").arg(f.display, reason));
}

void applyKey(sqlite3* db, const StoreFile& f)
{
    if (!f.key.isEmpty())
        sqlite3_key(db, f.key.constData(), f.key.size());
}

// One statement run for its effect; false with the code when it fails.
int run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

bool confirmKey(sqlite3* db, int* rcOut)
{
    *rcOut = run(db, "SELECT count(*) FROM sqlite_master");
    return *rcOut == SQLITE_OK;
}

// Readers and one writer at a time across connections and programs. Set once the key is
// known to be right, as it is the first write to a file.
void useWriteAheadLog(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    QString mode;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        // Another program holding the file in the old mode keeps it there; the busy
        // timeout still serialises the writers, so this is not an error.
        run(db, "PRAGMA journal_mode=WAL");
    }
}

void requireReadable(const StoreFile& f, const QFileInfo& info)
{
    if (!info.exists())
        throw openFailure(f, QStringLiteral("the file does not exist"));
    if (info.isDir())
        throw openFailure(f, QStringLiteral("it is a folder, not a file"));
    if (!info.isReadable())
        throw openFailure(f, QStringLiteral("there are no rights to read the file"));
}

} // namespace

std::shared_ptr<Database> openStoreFile(const ConnectionString& cs)
{
    const StoreFile f = storeFileOf(cs);
    const QFileInfo info(f.path);
    requireReadable(f, info);
    if (!f.readOnly) {
        if (!info.isWritable())
            throw openFailure(f, QStringLiteral("there are no rights to change the file"));
        if (!QFileInfo(info.absolutePath()).isWritable())
            throw openFailure(f,
                              QStringLiteral("there are no rights to write in its folder, which the store "
                                             "needs for its log file"));
    }

    QByteArray header;
    {
        QFile file(f.path);
        if (!file.open(QIODevice::ReadOnly))
            throw openFailure(f, QStringLiteral("the file cannot be read (%1)").arg(file.errorString()));
        header = file.read(16);
    }
    const qint64 size = info.size();
    const bool plainHeader = header == QByteArray("SQLite format 3\0", 16);
    if (size == 0)
        throw openFailure(f, QStringLiteral("the file is empty, not a local store"));
    if (plainHeader && !f.key.isEmpty())
        throw openFailure(f, QStringLiteral("it has no database password, but the connection gives one"));
    if (!plainHeader && f.key.isEmpty())
        throw openFailure(f,
                          QStringLiteral("it is protected by a database password and none was given, "
                                         "or it is not a local store"));

    sqlite3* raw = nullptr;
    const int flags = f.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(f.path.toUtf8().constData(), &raw, flags, nullptr);
    auto db = std::make_shared<Database>(raw, f.display);
    if (rc != SQLITE_OK)
        throw openFailure(f, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, BusyTimeoutMs);
    applyKey(raw, f);

    if (!confirmKey(raw, &rc)) {
        switch (rc & 0xff) {
        case SQLITE_NOTADB:
            // A wrong key and a file of another kind read alike; a size that no store
            // can have tells the second apart.
            if (f.key.isEmpty() || size < 1024 || size % 512 != 0)
                throw openFailure(f, QStringLiteral("the file is not a local store"));
            throw openFailure(f, QStringLiteral("the database password is wrong, or the file is not a local store"));
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw openFailure(f, QStringLiteral("another program keeps it locked"));
        case SQLITE_CORRUPT:
            throw openFailure(f, QStringLiteral("the file is damaged"));
        default:
            throw openFailure(f, QString::fromUtf8(sqlite3_errmsg(raw)));
        }
    }
    if (!f.readOnly)
        useWriteAheadLog(raw);
    return db;
}

void createStoreFile(const ConnectionString& cs)
{
    const StoreFile f = storeFileOf(cs);
    const QFileInfo info(f.path);
    auto failure = [&](const QString& reason) {
        return DataError(QStringLiteral("The local store \"%1\" cannot be created: %2.").arg(f.display, reason));
    };
    if (info.exists())
        throw failure(QStringLiteral("a file of that name exists already"));
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        throw failure(
            QStringLiteral("the folder \"%1\" does not exist").arg(QDir::toNativeSeparators(folder.filePath())));
    if (!folder.isWritable())
        throw failure(QStringLiteral("there are no rights to write in the folder \"%1\"")
                          .arg(QDir::toNativeSeparators(folder.filePath())));

    auto removeLeftovers = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(f.path + QLatin1String(suffix));
    };
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(f.path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    QString error;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(raw, BusyTimeoutMs);
        applyKey(raw, f);
        // A new database stays an empty file until something is written; a table made and
        // dropped in one transaction writes the (encrypted) first page.
        rc = run(raw, "BEGIN IMMEDIATE; CREATE TABLE store_init_(x); DROP TABLE store_init_; COMMIT");
        if (rc == SQLITE_OK)
            useWriteAheadLog(raw);
    }
    if (rc != SQLITE_OK)
        error = QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    if (!error.isEmpty()) {
        removeLeftovers();
        throw failure(error);
    }
    if (QFileInfo(f.path).size() == 0) {
        removeLeftovers();
        throw failure(QStringLiteral("nothing could be written to the file"));
    }
}

} // namespace platform::store
