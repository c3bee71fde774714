#include "OdbcResult.h"
#include "OdbcDiagnostics.h"
#include "data/DataError.h"

#include <sqlext.h>

#include <algorithm>

namespace platform {

namespace {

// Values wider than this (in UTF-16 units) are not bound in blocks but read in pieces.
constexpr SQLLEN MaxBoundWidth = 4001;
// Keeps one block's buffers within a few megabytes, however wide the rows.
constexpr std::size_t BlockBytes = 4u << 20;

QString fromWide(const SQLWCHAR* text, SQLLEN units)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), qsizetype(units));
}

bool isLongType(SQLSMALLINT type)
{
    return type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY;
}

bool isCharType(SQLSMALLINT type)
{
    return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR || type == SQL_WVARCHAR;
}

bool isBinaryType(SQLSMALLINT type) { return type == SQL_BINARY || type == SQL_VARBINARY; }

ColumnType columnTypeOf(SQLSMALLINT type)
{
    switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT:
        return ColumnType::Decimal;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return ColumnType::Float;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return ColumnType::Date;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return ColumnType::DateTime;
    default:
        return ColumnType::Text;
    }
}

} // namespace

// --- connection ----------------------------------------------------------------------------

OdbcConnection::OdbcConnection()
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env)))
        throw DataError(DataError::Kind::DriverManager, {},
                        QStringLiteral("The ODBC driver manager (unixODBC) cannot be initialised."));
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
        throw DataError(DataError::Kind::DriverManager, {},
                        QStringLiteral("The ODBC driver manager (unixODBC) cannot make a connection."));
    }
}

OdbcConnection::~OdbcConnection()
{
    if (m_connected)
        SQLDisconnect(m_dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_env);
}

void OdbcConnection::connect(std::u16string& connectString, const QString& target, const QString& user,
                             const QString& secret)
{
    m_target = target;
    SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(20)), 0);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnectW(m_dbc, nullptr, reinterpret_cast<SQLWCHAR*>(connectString.data()),
                                     SQLSMALLINT(connectString.size()), out, SQLSMALLINT(sizeof out / sizeof out[0]),
                                     &outLength, SQL_DRIVER_NOPROMPT);
    std::fill(std::begin(out), std::end(out), SQLWCHAR(0)); // the completed string holds PWD
    if (!SQL_SUCCEEDED(rc)) {
        QString state;
        const QString words = maskSecret(odbcDiagnostics(SQL_HANDLE_DBC, m_dbc, &state), secret);
        QString message;
        DataError::Kind kind = DataError::Kind::ConnectFailed;
        if (state == QLatin1String("IM002")) {
            kind = DataError::Kind::NotRegistered;
            message = QStringLiteral("The data source \"%1\" is not registered on this machine: neither the "
                                     "ODBC configuration nor the registry knows it.")
                          .arg(target);
        } else if (state == QLatin1String("IM003")
                   || (state == QLatin1String("01000") && words.contains(QLatin1String("file not found")))) {
            kind = DataError::Kind::DriverMissing;
            message = QStringLiteral("The ODBC driver for \"%1\" cannot be loaded (%2).").arg(target, words);
        } else {
            message = QStringLiteral("Cannot connect to the database through \"%1\": %2").arg(target, words);
        }
        if (!message.endsWith(QLatin1Char('.')))
            message += QLatin1Char('.');
        throw DataError(kind, {target, user}, message);
    }
    m_connected = true;
    // The browser only reads; drivers that honour this refuse writes themselves.
    SQLSetConnectAttr(m_dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_MODE_READ_ONLY)), 0);
}

void OdbcConnection::cancel()
{
    std::lock_guard<std::mutex> lock(m_statementsMutex);
    m_cancelRequested = true;
    for (SQLHSTMT stmt : m_statements)
        SQLCancel(stmt);
}

bool OdbcConnection::cancelRequested() const
{
    std::lock_guard<std::mutex> lock(m_statementsMutex);
    return m_cancelRequested;
}

void OdbcConnection::addStatement(SQLHSTMT stmt)
{
    std::lock_guard<std::mutex> lock(m_statementsMutex);
    m_cancelRequested = false; // a new statement: a cancel is of those before it
    m_statements.push_back(stmt);
}

void OdbcConnection::removeStatement(SQLHSTMT stmt)
{
    std::lock_guard<std::mutex> lock(m_statementsMutex);
    m_statements.erase(std::remove(m_statements.begin(), m_statements.end(), stmt), m_statements.end());
}

OdbcStatement::OdbcStatement(std::shared_ptr<OdbcConnection> connection)
    : m_connection(std::move(connection))
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_connection->handle(), &m_stmt)))
        throw DataError(DataError::Kind::QueryFailed, {m_connection->target()},
                        odbcFailure(QStringLiteral("Cannot prepare a statement on the database connection"),
                                    SQL_HANDLE_DBC, m_connection->handle()));
    m_connection->addStatement(m_stmt);
}

OdbcStatement::~OdbcStatement()
{
    m_connection->removeStatement(m_stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
}

QVariant readColumnText(SQLHSTMT stmt, SQLUSMALLINT column)
{
    QString text;
    SQLWCHAR piece[4096];
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, piece, sizeof piece, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            QString state;
            odbcDiagnostics(SQL_HANDLE_STMT, stmt, &state);
            throw DataError(failureKind(state, false), {},
                            odbcFailure(QStringLiteral("Cannot read a value of column %1").arg(column), SQL_HANDLE_STMT,
                                        stmt));
        }
        if (indicator == SQL_NULL_DATA)
            return QVariant();
        const SQLLEN capacity = SQLLEN(sizeof piece / sizeof piece[0]) - 1;
        SQLLEN units = indicator == SQL_NO_TOTAL || indicator / SQLLEN(sizeof(SQLWCHAR)) > capacity
            ? capacity
            : indicator / SQLLEN(sizeof(SQLWCHAR));
        text += fromWide(piece, units);
        if (rc == SQL_SUCCESS)
            break; // the last (or only) piece
    }
    return text;
}

// --- cursor ------------------------------------------------------------------------------------

OdbcCursor::OdbcCursor(std::shared_ptr<OdbcConnection> connection, const QString& sql, const Params& params)
    : m_stmt(std::make_unique<OdbcStatement>(std::move(connection)))
{
    const SQLHSTMT stmt = m_stmt->handle();
    m_paramText.reserve(params.size());
    m_paramIndicators.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i];
        const bool isNull = !v.isValid() || v.isNull();
        const QString text = isNull ? QString() : v.toString();
        m_paramText.emplace_back(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
        std::u16string& buffer = m_paramText.back();
        m_paramIndicators[i] = isNull ? SQL_NULL_DATA : SQLLEN(buffer.size() * sizeof(SQLWCHAR));
        SQLRETURN rc
            = SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                               std::max<SQLULEN>(1, buffer.size()), 0, buffer.empty() ? nullptr : buffer.data(),
                               SQLLEN(buffer.size() * sizeof(SQLWCHAR)), &m_paramIndicators[i]);
        if (!SQL_SUCCEEDED(rc))
            throw failure(QStringLiteral("Cannot pass parameter %1 to the query").arg(i + 1));
    }

    std::u16string text(reinterpret_cast<const char16_t*>(sql.utf16()), std::size_t(sql.size()));
    SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQLINTEGER(text.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        throw failure(QStringLiteral("The database could not run the query"));
    describe();
}

OdbcCursor::~OdbcCursor()
{
    if (m_stmt)
        SQLCloseCursor(m_stmt->handle());
}

DataError OdbcCursor::failure(const QString& what) const
{
    QString state;
    odbcDiagnostics(SQL_HANDLE_STMT, m_stmt->handle(), &state);
    return DataError(failureKind(state, m_stmt->connection().cancelRequested()), {m_stmt->target()},
                     odbcFailure(what, SQL_HANDLE_STMT, m_stmt->handle()));
}

DataError::Kind failureKind(const QString& sqlState, bool cancelRequested)
{
    // HY008: cancelled. 08S01, 08003, 08007 (and the rest of class 08): the link to the server
    // failed; 57P01 to 57P03: PostgreSQL ended the session (a shutdown or restart).
    if (sqlState == QLatin1String("HY008") || cancelRequested)
        return DataError::Kind::Cancelled;
    if (sqlState.startsWith(QLatin1String("08")) || sqlState == QLatin1String("57P01")
        || sqlState == QLatin1String("57P02") || sqlState == QLatin1String("57P03"))
        return DataError::Kind::ConnectionLost;
    return DataError::Kind::QueryFailed;
}

void OdbcCursor::describe()
{
    const SQLHSTMT stmt = m_stmt->handle();
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count)))
        throw failure(QStringLiteral("Cannot read the columns of the result"));
    if (count <= 0)
        throw DataError(DataError::Kind::QueryFailed, {m_stmt->target()},
                        QStringLiteral("The query returned no result to show."));

    std::vector<SQLLEN> widths;
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
        SQLWCHAR name[512];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, c, name, SQLSMALLINT(sizeof name / sizeof name[0]), &nameLength, &type,
                                           &size, &digits, &nullable)))
            throw failure(QStringLiteral("Cannot describe column %1 of the result").arg(c));
        m_names.append(fromWide(name, std::min<SQLSMALLINT>(nameLength, SQLSMALLINT(511))));
        m_types.push_back(columnTypeOf(type));

        SQLLEN display = 0;
        SQLColAttributeW(stmt, c, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
        SQLLEN width = 0; // UTF-16 units of the longest text, without terminator
        if (isLongType(type) || size == 0)
            width = -1;
        else if (isCharType(type))
            width = SQLLEN(size) * 2; // a character outside the BMP takes two units
        else if (isBinaryType(type))
            width = SQLLEN(size) * 2; // two hexadecimal digits per byte
        else
            width = std::max<SQLLEN>(std::max<SQLLEN>(display, SQLLEN(size) + 2), 40);
        if (width < 0 || width + 1 > MaxBoundWidth)
            m_rowAtATime = true;
        widths.push_back(width + 1);
    }

    if (m_rowAtATime)
        return;

    std::size_t rowBytes = 0;
    for (SQLLEN w : widths)
        rowBytes += std::size_t(w) * sizeof(SQLWCHAR) + sizeof(SQLLEN);
    m_blockRows = SQLULEN(std::clamp<std::size_t>(BlockBytes / std::max<std::size_t>(rowBytes, 1), 1, MaxBlockRows));
    if (!SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0))
        || !SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m_blockRows), 0))) {
        // A driver without block cursors is read a row at a time.
        m_rowAtATime = true;
        return;
    }
    m_arrayRows = m_blockRows;
    m_rowStatus.resize(m_blockRows);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, m_rowStatus.data(), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched, 0);

    m_columns.resize(widths.size());
    for (std::size_t c = 0; c < widths.size(); ++c) {
        Column& col = m_columns[c];
        col.width = widths[c];
        col.buffer.assign(std::size_t(col.width) * m_blockRows, 0);
        col.indicators.assign(m_blockRows, 0);
        if (!SQL_SUCCEEDED(SQLBindCol(stmt, SQLUSMALLINT(c + 1), SQL_C_WCHAR, col.buffer.data(),
                                      col.width * SQLLEN(sizeof(SQLWCHAR)), col.indicators.data())))
            throw failure(QStringLiteral("Cannot bind column %1 of the result").arg(c + 1));
    }
}

bool OdbcCursor::fetchBlock(std::size_t wanted)
{
    m_fetched = 0;
    m_position = 0;
    if (!m_rowAtATime) {
        // No more rows than asked for: the first screen of a large table needs a few dozen,
        // and the driver converts every row of the array, asked for or not.
        const SQLULEN rows = SQLULEN(std::clamp<std::size_t>(wanted, 1, m_blockRows));
        if (rows != m_arrayRows
            && SQL_SUCCEEDED(
                SQLSetStmtAttr(m_stmt->handle(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)))
            m_arrayRows = rows;
    }
    SQLRETURN rc = SQLFetch(m_stmt->handle());
    if (rc == SQL_NO_DATA) {
        m_done = true;
        return false;
    }
    if (!SQL_SUCCEEDED(rc))
        throw failure(QStringLiteral("Cannot read the rows of the result"));
    if (m_rowAtATime)
        m_fetched = 1;
    // A short block is the last one.
    if (!m_rowAtATime && m_fetched < m_arrayRows)
        m_done = true;
    return m_fetched > 0;
}

QVariant OdbcCursor::blockValue(std::size_t column, std::size_t row)
{
    const Column& col = m_columns[column];
    const SQLLEN indicator = col.indicators[row];
    if (indicator == SQL_NULL_DATA)
        return QVariant();
    const SQLWCHAR* text = col.buffer.data() + row * std::size_t(col.width);
    const SQLLEN capacity = col.width - 1;
    if (indicator == SQL_NO_TOTAL || indicator / SQLLEN(sizeof(SQLWCHAR)) > capacity) {
        // Longer than the driver described it: read the whole value from its row.
        if (SQL_SUCCEEDED(SQLSetPos(m_stmt->handle(), SQLSETPOSIROW(row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
            QVariant whole = readColumnText(m_stmt->handle(), SQLUSMALLINT(column + 1));
            if (whole.isValid())
                return whole;
        }
        throw DataError(DataError::Kind::QueryFailed, {m_stmt->target()},
                        QStringLiteral("A value of column \"%1\" is longer than the driver reported "
                                       "(%2 characters), and the driver cannot give it whole.")
                            .arg(m_names.value(int(column)))
                            .arg(capacity / 2));
    }
    return fromWide(text, indicator / SQLLEN(sizeof(SQLWCHAR)));
}

ColumnType OdbcCursor::columnType(int column) const
{
    return column >= 0 && std::size_t(column) < m_types.size() ? m_types[std::size_t(column)] : ColumnType::Text;
}

bool OdbcCursor::fetch(std::size_t maxRows, std::vector<Row>& out)
{
    std::size_t added = 0;
    while (added < maxRows) {
        if (m_position >= m_fetched) {
            if (m_done || !fetchBlock(maxRows - added))
                return false;
        }
        Row row;
        row.values.reserve(std::size_t(m_names.size()));
        if (m_rowAtATime) {
            for (int c = 0; c < m_names.size(); ++c)
                row.values.push_back(readColumnText(m_stmt->handle(), SQLUSMALLINT(c + 1)));
        } else {
            const SQLUSMALLINT status = m_rowStatus[m_position];
            if (status == SQL_ROW_ERROR)
                throw failure(QStringLiteral("Cannot read row %1 of the block").arg(m_position + 1));
            for (std::size_t c = 0; c < m_columns.size(); ++c)
                row.values.push_back(blockValue(c, m_position));
        }
        ++m_position;
        out.push_back(std::move(row));
        ++added;
    }
    return !(m_done && m_position >= m_fetched);
}

} // namespace platform
