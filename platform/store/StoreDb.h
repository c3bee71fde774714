#pragma once

#include "data/Backend.h"
#include "data/DataError.h"

#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::store {

// How long a statement waits for another connection or program to release the file.
constexpr int BusyTimeoutMs = 5000;

// Makes a handle wait for another connection's or program's write (up to BusyTimeoutMs, in
// short naps) instead of failing at once.
void waitWhenBusy(sqlite3* handle);

// Test hook: called on the thread of a statement that has just begun to wait for another's
// write (its first nap), so a test can hand the lock over exactly then. Null: none.
using BusyWaitHook = void (*)(void* context);
void setBusyWaitHook(BusyWaitHook hook, void* context);

// One open database handle and the file it names in messages.
class Database {
public:
    Database(sqlite3* handle, QString displayPath);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return m_handle; }
    const QString& displayPath() const { return m_displayPath; }
    bool isReadOnly() const;

private:
    sqlite3* m_handle;
    QString m_displayPath;
};

// The values a statement was writing, by column where known, so a refusal can name the
// value that broke a rule.
using WrittenValues = std::vector<std::pair<QString, QVariant>>;

// A failure of the database in words a user can act on.
DataError storeError(const Database& db, int rc, const WrittenValues& written = {});

// A prepared statement of one database. Every failure throws DataError.
class Statement {
public:
    Statement(const Database& db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(const Params& params);
    void bindAt(int position, const QVariant& value); // 1-based
    // Advances to the next row; false once the statement is done.
    bool step(const WrittenValues& written = {});
    void runToEnd(const WrittenValues& written = {});

    int columnCount() const;
    QString columnName(int column) const;
    QVariant value(int column) const;
    QString originTable(int column) const; // empty for a computed column
    QString originColumn(int column) const;
    bool isReadOnly() const;

private:
    const Database& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// One result row of a statement, its first `skip` columns left out.
Row readRow(const Statement& st, int skip = 0);

} // namespace platform::store
