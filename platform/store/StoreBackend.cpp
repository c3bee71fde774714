// The local store: SQLite files encrypted by SQLCipher, the database password of the
// connection string being the key.
#include "StoreBackend.h"
#include "StoreDb.h"
#include "StoreOpen.h"
#include "StoreSql.h"
#include "data/Backend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"

#include <sqlite3.h>

namespace platform {

namespace store {
namespace {

// Store results are small, so a select is read whole when it is opened: no statement
// stays open holding a read snapshot, which would block other writers' checkpoints and
// make this connection's own later writes fail against newer data.
class RowsCursor : public ResultCursor {
public:
    RowsCursor(QStringList fields, std::vector<Row> rows)
        : m_fields(std::move(fields))
        , m_rows(std::move(rows))
    {
    }
    QStringList fieldNames() const override { return m_fields; }
    // Appends to `out` without clearing it, and returns whether rows remain. Rows are moved out,
    // so each is handed over once and the cursor cannot go back. With 5 rows and maxRows 2, three
    // calls add 2, 2 and 1 rows and return true, true, false; maxRows 0 adds none and just tells
    // whether rows are left.
    bool fetch(std::size_t maxRows, std::vector<Row>& out) override
    {
        while (maxRows-- > 0 && m_next < m_rows.size())
            out.push_back(std::move(m_rows[m_next++]));
        return m_next < m_rows.size();
    }

private:
    QStringList m_fields;
    std::vector<Row> m_rows;
    std::size_t m_next = 0;
};

// The select with the table's row id put before its own columns, so each row carries the
// key its writer needs; empty when the select is not a plain read of one rowid table.
QString keyedSelect(const QString& sql, const SelectShape& shape)
{
    if (!shape.singleTable)
        return QString();
    QString keyed = sql;
    // Rows that tie on the statement's order come in the order they were added, the same in
    // every session, instead of the order the database happens to find them in.
    if (shape.orderByEnd >= 0)
        keyed.insert(shape.orderByEnd, QStringLiteral(", _rowid_"));
    // Inserted after the ORDER BY change, not before: this text shifts what follows it, and
    // orderByEnd would then point too early. "SELECT a FROM t ORDER BY b" becomes "SELECT _rowid_,
    // a FROM t ORDER BY b, _rowid_".
    keyed.insert(shape.selectListStart, QStringLiteral(" _rowid_,"));
    return keyed;
}

// Writes single rows of one table, finding them by row id. Insert and update hand back the row as
// read again from the table, so the caller sees defaults and converted values as stored. It shares
// ownership of the connection, which therefore stays open while a writer lives, even after its
// session is gone.
class StoreWriter : public RowWriter {
public:
    StoreWriter(std::shared_ptr<Database> db, QString table, QStringList fields, QStringList columns,
                QString rowidColumn)
        : m_db(std::move(db))
        , m_table(std::move(table))
        , m_fields(std::move(fields))
        , m_columns(std::move(columns))
        , m_rowidColumn(std::move(rowidColumn))
    {
    }

    Row insert(const QStringList& fields, const std::vector<QVariant>& values) override
    {
        const WrittenValues written = toColumns(fields, values);
        QStringList names, marks;
        for (const auto& [column, value] : written) {
            names << quoteName(column);
            marks << QStringLiteral("?");
        }
        // SQLite does not accept an empty column list, so a row with no given values needs the
        // DEFAULT VALUES form.
        const QString sql = written.empty()
            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteName(m_table))
            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(quoteName(m_table), names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        Statement st(*m_db, sql);
        for (std::size_t i = 0; i < written.size(); ++i)
            st.bindAt(static_cast<int>(i) + 1, written[i].second);
        st.runToEnd(written);
        // The last row id belongs to the connection, not to the statement, so it is read before
        // anything else can insert on the same connection.
        return reread(sqlite3_last_insert_rowid(m_db->handle()));
    }

    Row update(const Row& original, const QStringList& fields, const std::vector<QVariant>& values) override
    {
        requireKey(original);
        const WrittenValues written = toColumns(fields, values);
        if (written.empty())
            return reread(original.key);
        // Writing the row id column moves the row: with key 7 and a new ID of 12, the UPDATE looks
        // for 7 but the row must be read again under 12.
        qint64 newKey = original.key;
        QStringList sets;
        for (const auto& [column, value] : written) {
            sets << quoteName(column) + QStringLiteral("=?");
            if (!m_rowidColumn.isEmpty() && column.compare(m_rowidColumn, Qt::CaseInsensitive) == 0)
                newKey = value.toLongLong();
        }
        Statement st(*m_db,
                     QStringLiteral("UPDATE %1 SET %2 WHERE _rowid_=?")
                         .arg(quoteName(m_table), sets.join(QLatin1Char(','))));
        // The marks are numbered in the order of `sets`, with the key last: two written columns
        // take positions 1 and 2, the key position 3.
        int i = 1;
        for (const auto& w : written)
            st.bindAt(i++, w.second);
        st.bindAt(i, original.key);
        st.runToEnd(written);
        // SQLite counts the rows the WHERE matched, even if their values stay the same, so zero
        // means that no row has this id any more.
        if (sqlite3_changes(m_db->handle()) == 0)
            throw rowGone();
        return reread(newKey);
    }

    void remove(const Row& original) override
    {
        requireKey(original);
        Statement st(*m_db, QStringLiteral("DELETE FROM %1 WHERE _rowid_=?").arg(quoteName(m_table)));
        st.bindAt(1, original.key);
        st.runToEnd();
        if (sqlite3_changes(m_db->handle()) == 0)
            throw rowGone();
    }

private:
    // Turns result field names into table columns, keeping the order of the values. Names match
    // without regard to case, and the first match wins when two fields share a name. Callers run
    // this before they prepare a write, so an unknown or computed field is refused with the table
    // untouched.
    WrittenValues toColumns(const QStringList& fields, const std::vector<QVariant>& values) const
    {
        if (fields.size() != static_cast<int>(values.size()))
            throw DataError(
                DataError::Kind::Internal, {},
                QStringLiteral("%1 fields but %2 values were given to write.").arg(fields.size()).arg(values.size()));
        WrittenValues out;
        for (int i = 0; i < fields.size(); ++i) {
            int at = -1;
            for (int f = 0; f < m_fields.size() && at < 0; ++f)
                if (m_fields.at(f).compare(fields.at(i), Qt::CaseInsensitive) == 0)
                    at = f;
            if (at < 0)
                throw DataError(DataError::Kind::NoSuchField, {m_db->displayPath(), fields.at(i)},
                                QStringLiteral("Field \"%1\" not found.").arg(fields.at(i)));
            if (m_columns.at(at).isEmpty())
                throw DataError(DataError::Kind::ReadOnlyResult, {m_db->displayPath()},
                                QStringLiteral("Field \"%1\" is computed by the query and cannot be changed.")
                                    .arg(fields.at(i)));
            out.emplace_back(m_columns.at(at), values[static_cast<std::size_t>(i)]);
        }
        return out;
    }

    // Reads one row by its id in the shape of the original result. Computed fields are selected as
    // NULL to hold their place: columns ID, (computed), Name give _rowid_, ID, NULL, Name. Such a
    // field therefore comes back null, not calculated again.
    Row reread(qint64 key) const
    {
        QStringList exprs{QStringLiteral("_rowid_")};
        for (const QString& c : m_columns)
            exprs << (c.isEmpty() ? QStringLiteral("NULL") : quoteName(c));
        Statement st(*m_db,
                     QStringLiteral("SELECT %1 FROM %2 WHERE _rowid_=?")
                         .arg(exprs.join(QLatin1Char(',')), quoteName(m_table)));
        st.bindAt(1, key);
        if (!st.step())
            throw rowGone();
        Row row = readRow(st, 1);
        row.key = st.value(0).toLongLong();
        return row;
    }

    // A key below zero counts as no key. Update and remove call this first, since a row read
    // without its row id could not be singled out in the WHERE clause.
    void requireKey(const Row& row) const
    {
        if (row.key < 0)
            throw DataError(DataError::Kind::ReadOnlyResult, {m_db->displayPath()},
                            QStringLiteral("The row cannot be found again in table \"%1\": it has no key.")
                                .arg(m_table));
    }

    DataError rowGone() const
    {
        return DataError(DataError::Kind::RowGone, {m_db->displayPath(), m_table},
                         QStringLiteral("The row is no longer in table \"%1\" of the local store \"%2\"; "
                                        "another program may have deleted it. Open the list again.")
                             .arg(m_table, m_db->displayPath()));
    }

    std::shared_ptr<Database> m_db;
    QString m_table;
    QStringList m_fields;  // the result's field names
    QStringList m_columns; // the table column behind each field; empty when computed
    QString m_rowidColumn; // the column that is the row id itself, if any
};

// One connection's queries, commands and writers. Rows that `select` reads carry the row id as
// their key where the table has one; `writerFor` checks the same statement text and gives a writer
// that finds rows by that key.
class StoreSession : public Session {
public:
    explicit StoreSession(std::shared_ptr<Database> db)
        : m_db(std::move(db))
    {
    }

    QStringList tableNames() override
    {
        // The underscore is escaped because LIKE takes a bare one as any character:
        // sqlite_sequence is left out, while a table called sqliteNotes is still listed. The order
        // is that of the catalog, not of the alphabet.
        Statement st(*m_db,
                     QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table','view') "
                                    "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"));
        QStringList names;
        while (st.step())
            names << st.value(0).toString();
        return names;
    }

    std::unique_ptr<ResultCursor> select(const QString& sql, const Params& params) override
    {
        std::unique_ptr<Statement> st;
        int skip = 0;
        const QString keyed = keyedSelect(sql, analyseSelect(sql));
        if (!keyed.isEmpty()) {
            // Preparing is the test of whether the keyed form works. Any failure here falls back
            // to the caller's own text, so an error in that text is reported for the statement as
            // it was given.
            try {
                st = std::make_unique<Statement>(*m_db, keyed);
                skip = 1;
            } catch (const DataError&) {
                // A view or a table without row ids: its rows are read without keys.
            }
        }
        if (!st)
            st = std::make_unique<Statement>(*m_db, sql);
        // Checked before the first step, so a statement without result columns is refused without
        // having run.
        if (st->columnCount() - skip <= 0)
            throw DataError(DataError::Kind::Internal, {},
                            QStringLiteral("The statement returns no rows to open; run it as a command: %1")
                                .arg(sql.trimmed()));
        // The added row id brings no parameter marks, so the caller's values keep their positions
        // in both forms of the statement.
        st->bind(params);
        const QStringList written = writtenColumnNames(sql);
        QStringList fields;
        for (int c = skip; c < st->columnCount(); ++c) {
            const int item = c - skip;
            // The names come from the original text, so they are counted without the row id. If
            // their number differs from that of the result columns they cannot be paired up, and
            // the names SQLite gives are used.
            const bool asWritten = written.size() == st->columnCount() - skip && !written.at(item).isEmpty();
            fields << (asWritten ? written.at(item) : st->columnName(c));
        }
        std::vector<Row> rows;
        while (st->step()) {
            Row row = readRow(*st, skip);
            if (skip)
                row.key = st->value(0).toLongLong();
            rows.push_back(std::move(row));
        }
        return std::make_unique<RowsCursor>(fields, std::move(rows));
    }

    qint64 execute(const QString& sql, const Params& params) override
    {
        const QString text = isCreateTable(sql) ? translateCreateTable(sql) : sql;
        Statement st(*m_db, text);
        st.bind(params);
        WrittenValues written;
        // Which parameter goes to which column is not known here, so the names stay empty; a width
        // error then picks the value by its length.
        for (const QVariant& p : params)
            written.emplace_back(QString(), p);
        // The running total is compared instead of asking for the last change count, which a
        // statement that changes no rows would leave at its old value. A total of 40 before and 43
        // after returns 3, rows changed by triggers included.
        const int before = sqlite3_total_changes(m_db->handle());
        const bool changes = !st.isReadOnly();
        st.runToEnd(written);
        return changes ? sqlite3_total_changes(m_db->handle()) - before : 0;
    }

    // Null means that the result cannot be edited. The keyed select is prepared to learn which
    // table and column lie behind each field, but it is never stepped, so no rows are read.
    std::unique_ptr<RowWriter> writerFor(const QString& sql, const QStringList& fieldNames) override
    {
        const SelectShape shape = analyseSelect(sql);
        if (!shape.singleTable || m_db->isReadOnly())
            return nullptr;
        QStringList columns;
        QString table;
        try {
            Statement probe(*m_db, keyedSelect(sql, shape));
            // The probe has the row id in front: three fields need four columns.
            if (probe.columnCount() - 1 != fieldNames.size())
                return nullptr;
            for (int c = 1; c < probe.columnCount(); ++c) {
                const QString origin = probe.originTable(c);
                if (!origin.isEmpty()) {
                    // A view's columns name the table below it: only the table itself is written.
                    if (origin.compare(shape.table, Qt::CaseInsensitive) != 0)
                        return nullptr;
                    table = origin;
                }
                // A computed column adds an empty name instead of being skipped, which keeps this
                // list in step with fieldNames; the writer refuses to change such a field.
                columns << (origin.isEmpty() ? QString() : probe.originColumn(c));
            }
        } catch (const DataError&) {
            return nullptr;
        }
        // Each field is computed, so there is no column to write to.
        if (table.isEmpty())
            return nullptr;
        return std::make_unique<StoreWriter>(m_db, table, fieldNames, columns, rowidColumn(table));
    }

private:
    // The INTEGER PRIMARY KEY column, which is the row id under its own name.
    QString rowidColumn(const QString& table) const
    {
        Statement st(*m_db, QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)));
        QString found;
        int keys = 0;
        while (st.step()) {
            // Column 5 of table_info is the column's place in the primary key, counted from 1, or
            // 0 when it is not part of it; columns 1 and 2 are name and declared type.
            if (st.value(5).toInt() > 0) {
                ++keys;
                if (st.value(2).toString().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0)
                    found = st.value(1).toString();
            }
        }
        // A key of several columns is never the row id, even if one of them is an INTEGER. The
        // type must also be exactly INTEGER: a column declared INT does not stand for the row id.
        return keys == 1 ? found : QString();
    }

    std::shared_ptr<Database> m_db;
};

} // namespace
} // namespace store

std::unique_ptr<Session> openStoreSession(const ConnectionString& cs)
{
    return std::make_unique<store::StoreSession>(store::openStoreFile(cs));
}

void createStore(const ConnectionString& cs) { store::createStoreFile(cs); }

namespace {
// The initializer is run for its effect while static objects are set up, so the back end is
// registered without an explicit call.
[[maybe_unused]] const bool registered = registerBackend(ConnectionString::Kind::Store, openStoreSession);
} // namespace

} // namespace platform
