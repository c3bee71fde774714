/*
 * Wraps SQLite's C interface so that connections and statements free themselves and failures
 * arrive as DataError with a text for the user. A Statement is prepared when constructed, then
 * bound, then stepped until it returns false, with values read between steps. It keeps a reference
 * to its Database, which must outlive it. When SQLite refuses a call, the result code and the
 * connection's current message are turned into an error, so this has to happen before the handle
 * is used again. Values passed along while stepping serve just to name the culprit in that error.
 * Handles given to waitWhenBusy share one waiting routine and one hook for the whole process.
 */
#include "StoreDb.h"
#include "StoreSql.h"

#include <QDate>
#include <algorithm>
#include <QDateTime>
#include <QRegularExpression>
#include <sqlite3.h>

#include <atomic>

namespace platform::store {

namespace {

// Shared by all connections and read on whichever thread is waiting, hence atomic.
std::atomic<BusyWaitHook> busyWaitHook{nullptr};
std::atomic<void*> busyWaitContext{nullptr};

// The naps between tries, in milliseconds: short at first, as a write usually ends soon.
constexpr int Naps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

// SQLite calls this while a lock is held elsewhere, with the number of earlier calls for the same
// wait; a nonzero result means try again. Nothing is stored between calls: the time already slept
// is added up afresh from that number, so one function serves many connections at once. The hook
// fires at attempt 0, once per wait.
int napThenRetry(void*, int attempt)
{
    if (attempt == 0) {
        if (const BusyWaitHook hook = busyWaitHook.load())
            hook(busyWaitContext.load());
    }
    const int count = static_cast<int>(sizeof Naps / sizeof Naps[0]);
    int waited = 0;
    for (int i = 0; i < attempt; ++i)
        waited += Naps[i < count ? i : count - 1];
    if (waited >= BusyTimeoutMs)
        return 0; // give up: the statement fails with SQLITE_BUSY
    // The last nap is cut to fit the limit. The twelve listed naps make 328 ms and later ones take
    // 100 ms each, so attempt 58 finds 4928 ms used and sleeps 72; attempt 59 gives up.
    sqlite3_sleep(std::min(Naps[attempt < count ? attempt : count - 1], BusyTimeoutMs - waited));
    return 1;
}

} // namespace

// A connection has one busy handler, so a later sqlite3_busy_timeout on the same handle would
// replace this one.
void waitWhenBusy(sqlite3* handle) { sqlite3_busy_handler(handle, napThenRetry, nullptr); }

void setBusyWaitHook(BusyWaitHook hook, void* context)
{
    // Stored before the hook, so that a thread which sees a newly set hook also finds its context.
    busyWaitContext.store(context);
    busyWaitHook.store(hook);
}

// Takes over the handle, which the destructor closes; the caller must not close it too.
Database::Database(sqlite3* handle, QString displayPath)
    : m_handle(handle)
    , m_displayPath(std::move(displayPath))
{
}

// The v2 form accepts null, and if a statement is still unfinalized it puts off the real closing
// until that one is gone.
Database::~Database() { sqlite3_close_v2(m_handle); }

bool Database::isReadOnly() const { return sqlite3_db_readonly(m_handle, "main") == 1; }

namespace {

// For messages only: quotes inside the text are not escaped, so this is no way to quote a name in
// SQL.
QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// The refused value for a bounded column: the one written to that column, or else the
// first text longer than the bound (a raw statement does not say which value went where).
std::optional<QString> offendingValue(const WrittenValues& written, const WidthLimit& limit)
{
    // A named column settles it at once. Otherwise the unnamed values are searched by length: with
    // a limit of 10, parameters of 3 and 12 characters give the second. If nothing fits, the
    // message does without the value.
    for (const auto& [column, value] : written)
        if (!column.isEmpty() && column.compare(limit.column, Qt::CaseInsensitive) == 0 && !value.isNull())
            return value.toString();
    for (const auto& [column, value] : written)
        if (column.isEmpty() && value.toString().size() > limit.width)
            return value.toString();
    return std::nullopt;
}

DataError widthError(const Database& db, const WidthLimit& limit, const WrittenValues& written)
{
    const std::optional<QString> value = offendingValue(written, limit);
    QString what = value ? QStringLiteral("%1 holds at most %2 characters; \"%3\" has %4.")
                               .arg(limit.column)
                               .arg(limit.width)
                               .arg(*value)
                               .arg(value->size())
                         : QStringLiteral("%1 holds at most %2 characters; the text given is longer.")
                               .arg(limit.column)
                               .arg(limit.width);
    return DataError(DataError::Kind::TooLong, {db.displayPath(), limit.column, QString::number(limit.width)},
                     what
                         + QStringLiteral(" Nothing was written to the local store %1.").arg(quoted(db.displayPath())));
}

// Reads the message from the connection, so no other call may be made on the handle between the
// failure and this one.
DataError errorOf(const Database& db, int rc, const WrittenValues& written)
{
    using Kind = DataError::Kind;
    const QString file = quoted(db.displayPath());
    const QStringList source{db.displayPath()};
    const QString raw = QString::fromUtf8(sqlite3_errmsg(db.handle()));
    // The low byte is the primary code; the bits above it give the finer reason.
    // SQLITE_CONSTRAINT_CHECK is 275, and 275 & 0xff is 19, SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT: {
        // SQLite puts the constraint's name or expression after the colon. If that parses as a
        // width limit, the user is told column and length; other refusals, such as a duplicate
        // key, get the general text below.
        static const QRegularExpression check(QStringLiteral("^CHECK constraint failed: (.+)$"));
        const QRegularExpressionMatch m = check.match(raw);
        if (m.hasMatch())
            if (const std::optional<WidthLimit> limit = parseWidthConstraint(m.captured(1)))
                return widthError(db, *limit, written);
        return DataError(Kind::StoreFailed, source,
                         QStringLiteral("The local store %1 refused the change (%2). Nothing was written.")
                             .arg(file, raw));
    }
    case SQLITE_MISMATCH: {
        // Only the row-id column is typed strictly: the value that is not a whole number.
        QString column;
        for (const auto& [name, value] : written) {
            bool whole = false;
            value.toString().trimmed().toLongLong(&whole);
            if (!name.isEmpty() && !value.isNull() && !whole && column.isEmpty())
                column = name;
        }
        return DataError(Kind::NotWholeNumber, {db.displayPath(), column.isEmpty() ? QStringLiteral("ID") : column},
                         QStringLiteral("The local store %1 refused the change: %2 holds whole numbers only. "
                                        "Nothing was written.")
                             .arg(file, column.isEmpty() ? QStringLiteral("the key column") : column));
    }
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DataError(Kind::StoreBusy, source,
                         QStringLiteral("The local store %1 is in use: another connection or program kept it locked "
                                        "for more than %2 seconds. Try again.")
                             .arg(file)
                             .arg(BusyTimeoutMs / 1000));
    case SQLITE_READONLY:
        return DataError(Kind::StoreReadOnly, source,
                         QStringLiteral("The local store %1 cannot be changed: there are no rights to write to it "
                                        "or to its folder.")
                             .arg(file));
    case SQLITE_FULL:
        return DataError(Kind::DiskFull, source,
                         QStringLiteral("The local store %1 cannot be changed: the disk is full.").arg(file));
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return DataError(Kind::StoreDamaged, source,
                         QStringLiteral("The local store %1 is damaged or is not a local store.").arg(file));
    case SQLITE_IOERR:
        return DataError(Kind::StoreIo, source,
                         QStringLiteral("The local store %1 could not be read or written (%2).").arg(file, raw));
    case SQLITE_CANTOPEN:
        return DataError(Kind::StoreIo, source,
                         QStringLiteral("The local store %1 cannot be opened (%2).").arg(file, raw));
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return DataError(Kind::StoreReadOnly, source,
                         QStringLiteral("There are no rights to use the local store %1.").arg(file));
    case SQLITE_NOMEM:
        return DataError(Kind::StoreFailed, source,
                         QStringLiteral("Not enough memory to use the local store %1.").arg(file));
    default:
        break;
    }
    // SQLite uses one general code for a missing table, a missing column and a syntax error alike,
    // so the message text is the way to tell them apart. Anything not matched is passed on in
    // SQLite's own words.
    static const QRegularExpression noTable(QStringLiteral("^no such table: (.+)$"));
    static const QRegularExpression noColumn(QStringLiteral("^no such column: (.+)$"));
    static const QRegularExpression exists(QStringLiteral("^table (.+) already exists$"));
    QRegularExpressionMatch m;
    QString text;
    if ((m = noTable.match(raw)).hasMatch())
        text = QStringLiteral("The local store %1 has no table \"%2\".").arg(file, m.captured(1));
    else if ((m = noColumn.match(raw)).hasMatch())
        text = QStringLiteral("The statement names a column \"%1\" that the local store %2 does not have.")
                   .arg(m.captured(1), file);
    else if ((m = exists.match(raw)).hasMatch())
        text = QStringLiteral("The local store %1 already has a table \"%2\".").arg(file, m.captured(1));
    else
        text = QStringLiteral("The local store %1 cannot run the statement: %2.").arg(file, raw);
    return DataError(Kind::StoreFailed, source, text);
}

} // namespace

DataError storeError(const Database& db, int rc, const WrittenValues& written) { return errorOf(db, rc, written); }

Statement::Statement(const Database& db, const QString& sql)
    : m_db(db)
{
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    // The length includes the closing zero byte, which spares SQLite a copy of the text.
    const int rc = sqlite3_prepare_v2(db.handle(), utf8.constData(), utf8.size() + 1, &m_stmt, &tail);
    if (rc != SQLITE_OK)
        throw storeError(db, rc);
    // Blank text or a mere comment prepares without an error but yields no statement.
    if (!m_stmt)
        throw DataError(DataError::Kind::Internal, {}, QStringLiteral("The statement is empty."));
    if (tail && !onlyTrailingNoise(QString::fromUtf8(tail), 0)) {
        // A destructor does not run for an object whose constructor throws, so the statement is
        // released by hand here. "SELECT 1; SELECT 2" ends up here before either part has run.
        sqlite3_finalize(m_stmt);
        throw DataError(DataError::Kind::Internal, {},
                        QStringLiteral("The local store runs one statement at a time; this text holds more: %1")
                            .arg(sql.trimmed()));
    }
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

// The count must match exactly, because SQLite reads an unbound parameter as NULL and a value left
// out would pass unnoticed. The first value goes to position 1.
void Statement::bind(const Params& params)
{
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (expected != static_cast<int>(params.size()))
        throw DataError(
            DataError::Kind::Internal, {},
            QStringLiteral("The statement expects %1 values, but %2 were given.").arg(expected).arg(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i)
        bindAt(static_cast<int>(i) + 1, params[i]);
}

void Statement::bindAt(int position, const QVariant& value)
{
    int rc = SQLITE_OK;
    // Tested before the type: a null variant of type int would otherwise be converted to 0 and
    // stored as a number.
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, position);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            // Booleans are stored as 0 or 1, as SQLite has no type for them.
            rc = sqlite3_bind_int64(m_stmt, position, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            // An unsigned 64-bit value may lie beyond SQLite's signed range, so it goes in as a
            // double, which is exact for whole numbers up to 2^53.
            rc = sqlite3_bind_double(m_stmt, position, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy: `bytes` is gone at the end of this
            // block, long before the statement is stepped. The text cases need it for the same
            // reason.
            rc = sqlite3_bind_blob(m_stmt, position, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDate:
            rc = sqlite3_bind_text(m_stmt, position, value.toDate().toString(Qt::ISODate).toUtf8().constData(), -1,
                                   SQLITE_TRANSIENT);
            break;
        case QMetaType::QDateTime:
            // Written with the year first and fixed widths, so that comparing as text follows the
            // order of time. Fractions of a second and the time zone are not kept.
            rc = sqlite3_bind_text(
                m_stmt, position,
                value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8().constData(), -1,
                SQLITE_TRANSIENT);
            break;
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(m_stmt, position, text.constData(), text.size(), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        throw storeError(m_db, rc);
}

// True means that a row is ready for value(), false that the statement has finished; anything else
// throws. The error is built before the reset, while the connection still describes this failure.
bool Statement::step(const WrittenValues& written)
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The error code of the step itself; reset returns it again with its message kept.
    const int code = sqlite3_extended_errcode(m_db.handle());
    DataError error = storeError(m_db, code, written);
    sqlite3_reset(m_stmt);
    throw error;
}

// Rows that come back are passed over. Stepping must go on to the end, since a statement outside a
// transaction commits when it finishes.
void Statement::runToEnd(const WrittenValues& written)
{
    while (step(written)) { }
}

int Statement::columnCount() const { return sqlite3_column_count(m_stmt); }

QString Statement::columnName(int column) const { return QString::fromUtf8(sqlite3_column_name(m_stmt, column)); }

// The type follows the stored cell, not the column's declaration, so one column can give a number
// in one row and text in the next. Text and blobs are copied, because SQLite's memory is valid
// just until the next step. NULL becomes an invalid variant.
QVariant Statement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        // The byte count is asked for after the text, so it is the length in UTF-8; giving it
        // explicitly keeps text that contains a zero byte whole.
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(m_stmt, column)));
    }
    default:
        return QVariant();
    }
}

// Known from preparing alone, without a step. For a column read through a view, SQLite names the
// table beneath it. Tables in temporary or attached databases count as having no origin. SQLite
// offers these calls when built with SQLITE_ENABLE_COLUMN_METADATA.
QString Statement::originTable(int column) const
{
    const char* name = sqlite3_column_table_name(m_stmt, column);
    const char* database = sqlite3_column_database_name(m_stmt, column);
    if (!name || !database || qstrcmp(database, "main") != 0)
        return QString();
    return QString::fromUtf8(name);
}

// The column's real name, not its alias: "SELECT Name AS n" gives Name.
QString Statement::originColumn(int column) const
{
    const char* name = sqlite3_column_origin_name(m_stmt, column);
    return name ? QString::fromUtf8(name) : QString();
}

// SQLite also counts BEGIN and COMMIT as read-only, since they change no content themselves.
bool Statement::isReadOnly() const { return sqlite3_stmt_readonly(m_stmt) != 0; }

// Needs a current row, so it comes after a step that returned true. With 4 columns and skip 1 it
// gives 3 values; the key is left for the caller to set.
Row readRow(const Statement& st, int skip)
{
    Row row;
    const int n = st.columnCount();
    row.values.reserve(static_cast<std::size_t>(n - skip));
    for (int c = skip; c < n; ++c)
        row.values.push_back(st.value(c));
    return row;
}

} // namespace platform::store
