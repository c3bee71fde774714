#include "Query.h"
#include "Connection.h"
#include "ConnectionString.h"
#include "DataError.h"

#include <QSignalBlocker>

#include <algorithm>
#include <climits>

namespace platform {

Query::Query(QObject* parent)
    : QObject(parent)
{
}

Query::~Query() = default;

void Query::setConnectionString(const QString& cs)
{
    close();
    if (cs != m_connectionString)
        m_session.reset();
    m_connectionString = cs;
}

void Query::setSql(const QString& sql)
{
    close();
    m_sql = sql;
}

void Query::setParams(const Params& params) { m_params = params; }

void Query::ensureSession()
{
    if (!m_session)
        m_session = openSession(ConnectionString(m_connectionString));
}

void Query::open()
{
    close();
    if (m_sql.trimmed().isEmpty())
        throw DataError(DataError::Kind::Internal, {}, QStringLiteral("The query has no statement to open."));
    ensureSession();
    std::unique_ptr<ResultCursor> cursor = m_session->select(m_sql, m_params);
    QStringList names = cursor->fieldNames();
    std::unique_ptr<RowWriter> writer = m_session->writerFor(m_sql, names);

    std::vector<bool> numeric;
    for (int c = 0; c < names.size(); ++c)
        numeric.push_back(cursor->isNumericColumn(c));

    m_cursor = std::move(cursor);
    m_writer = std::move(writer);
    m_byPosition = m_cursor->readsByPosition() && !m_writer;
    m_fieldNames = names;
    m_numericFields = std::move(numeric);
    m_readFailure.clear();
    m_rows.clear();
    m_state = State::Browse;
    if (!m_byPosition) {
        // Listeners learn of the first block through opened(), not as added rows.
        const QSignalBlocker quiet(this);
        int added = 0;
        const QString failure = readRows(m_openRows, &added);
        if (!failure.isEmpty()) {
            // Nothing was shown of this result: the query stays closed, as if open() never ran.
            const std::exception_ptr error = m_readError;
            m_readFailure.clear();
            close();
            std::rethrow_exception(error);
        }
    }
    m_current = heldRows() == 0 ? -1 : 0;
    m_eof = heldRows() == 0;
    m_bof = true;
    emit opened();
    emit currentChanged(m_current);
    emit stateChanged();
}

void Query::close()
{
    if (m_state == State::Inactive && !m_cursor && m_rows.empty() && m_fieldNames.isEmpty())
        return;
    m_cursor.reset();
    m_byPosition = false;
    m_writer.reset();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_fieldNames.clear();
    m_numericFields.clear();
    m_readFailure.clear();
    m_pending = Row();
    m_modified.clear();
    m_current = -1;
    m_eof = m_bof = true;
    m_state = State::Inactive;
    emit closed();
    emit stateChanged();
}

qint64 Query::execute()
{
    if (m_sql.trimmed().isEmpty())
        throw DataError(DataError::Kind::Internal, {}, QStringLiteral("The query has no statement to execute."));
    ensureSession();
    return m_session->execute(m_sql, m_params);
}

void Query::requireOpen() const
{
    if (m_state == State::Inactive)
        throw DataError(DataError::Kind::NotOpen, {sourceName()},
                        QStringLiteral("Cannot perform this operation on a closed dataset."));
}

void Query::requireRow() const
{
    requireOpen();
    if (m_state == State::Insert)
        return;
    if (m_current < 0 || m_current >= heldRows())
        throw DataError(DataError::Kind::NoRow, {sourceName()},
                        QStringLiteral("Cannot perform this operation on an empty dataset."));
}

int Query::heldRows() const
{
    return m_byPosition ? static_cast<int>(std::min<std::size_t>(m_cursor->rowCount(), INT_MAX))
                        : static_cast<int>(m_rows.size());
}

QString Query::readRows(int maxRows, int* added)
{
    *added = 0;
    if (!m_cursor || m_byPosition || maxRows <= 0)
        return QString();
    std::vector<Row> block;
    bool more = true;
    QString failure;
    try {
        more = m_cursor->fetch(static_cast<std::size_t>(maxRows), block);
    } catch (const DataError& e) {
        failure = e.message();
        m_readError = std::current_exception();
        more = false;
    }
    if (!more) {
        m_cursor.reset();
        // The connection may be what failed: the next open() connects afresh.
        if (!failure.isEmpty())
            m_session.reset();
    }
    if (!block.empty()) {
        const int first = static_cast<int>(m_rows.size());
        m_rows.insert(m_rows.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
        const int last = static_cast<int>(m_rows.size()) - 1;
        *added = last - first + 1;
        emit rowsAdded(first, last);
    }
    if (!failure.isEmpty()) {
        m_readFailure = failure;
        emit readFailed(failure);
    }
    return failure;
}

int Query::fetchMore(int maxRows)
{
    int added = 0;
    const QString failure = readRows(maxRows, &added);
    if (!failure.isEmpty())
        throw DataError::told(DataError::Kind::QueryFailed, {sourceName()},
                              QStringLiteral(
                                  "读取%2第 %1 行之后的数据时出错，其余的行未能读取；已读到的 %1 行仍可查看。"
                                  "请稍后重新打开它再试。")
                                  .arg(m_rows.size())
                                  .arg(sourceName().isEmpty() ? QString() : QStringLiteral("“%1”的").arg(sourceName())),
                              failure);
    return added;
}

bool Query::isNumericField(int column) const
{
    return column >= 0 && static_cast<std::size_t>(column) < m_numericFields.size()
        && m_numericFields[static_cast<std::size_t>(column)];
}

void Query::fetchAll()
{
    while (m_cursor && !m_byPosition)
        fetchMore(BlockSize * 8);
}

bool Query::ensureRow(int index)
{
    if (index < 0)
        return false;
    while (index >= heldRows() && m_cursor && !m_byPosition)
        fetchMore(BlockSize);
    return index < heldRows();
}

void Query::setCurrent(int index)
{
    if (index == m_current)
        return;
    m_current = index;
    emit currentChanged(index);
}

void Query::postIfEditing()
{
    if (m_state == State::Edit || m_state == State::Insert)
        post();
}

void Query::first()
{
    requireOpen();
    postIfEditing();
    m_bof = true;
    if (ensureRow(0)) {
        m_eof = false;
        setCurrent(0);
    } else {
        m_eof = true;
        setCurrent(-1);
    }
}

void Query::next()
{
    requireOpen();
    postIfEditing();
    if (m_current < 0) {
        m_eof = true;
        return;
    }
    if (ensureRow(m_current + 1)) {
        m_bof = false;
        m_eof = false;
        setCurrent(m_current + 1);
    } else {
        // As in a dataset: the last row stays current and the end is flagged.
        m_eof = true;
    }
}

void Query::prior()
{
    requireOpen();
    postIfEditing();
    if (m_current <= 0) {
        m_bof = true;
        return;
    }
    m_eof = false;
    m_bof = false;
    setCurrent(m_current - 1);
}

void Query::last()
{
    requireOpen();
    postIfEditing();
    fetchAll();
    m_eof = false;
    m_bof = heldRows() == 0;
    setCurrent(heldRows() == 0 ? -1 : heldRows() - 1);
    if (heldRows() == 0)
        m_eof = true;
}

bool Query::eof() const { return m_state == State::Inactive || m_eof || (heldRows() == 0 && m_state != State::Insert); }

bool Query::bof() const { return m_state == State::Inactive || m_bof; }

bool Query::isEmpty() const { return rowCount() == 0; }

bool Query::moveTo(int recordNumber)
{
    requireOpen();
    if (m_state != State::Browse && recordNumber - 1 == m_current)
        return true;
    postIfEditing();
    if (!ensureRow(recordNumber - 1))
        return false;
    m_eof = false;
    m_bof = false;
    setCurrent(recordNumber - 1);
    return true;
}

int Query::recordNumber() const
{
    if (m_state == State::Inactive || m_state == State::Insert)
        return -1;
    if (m_current < 0 || m_current >= heldRows())
        return -1;
    return m_current + 1;
}

int Query::fieldIndex(const QString& name) const
{
    const QString wanted = asciiUpper(name);
    for (int i = 0; i < m_fieldNames.size(); ++i)
        if (asciiUpper(m_fieldNames.at(i)) == wanted)
            return i;
    return -1;
}

DataError Query::fieldNotFound(const QString& name) const
{
    return DataError(DataError::Kind::NoSuchField, {sourceName(), name},
                     QStringLiteral("Field \"%1\" not found.").arg(name));
}

QString Query::sourceName() const { return ConnectionString(m_connectionString).sourceName(); }

bool Query::locate(const QString& field, const QString& text)
{
    requireOpen();
    const int col = fieldIndex(field);
    if (col < 0)
        throw fieldNotFound(field);
    postIfEditing();
    for (int i = 0; ensureRow(i); ++i) {
        const QVariant v = valueAt(i, col);
        if (!v.isNull() && v.toString() == text) {
            m_eof = false;
            m_bof = false;
            setCurrent(i);
            return true;
        }
    }
    return false;
}

QVariant Query::value(const QString& name) const
{
    requireRow();
    const int col = fieldIndex(name);
    if (col < 0)
        throw fieldNotFound(name);
    return valueAt(m_state == State::Insert ? static_cast<int>(m_rows.size()) : m_current, col);
}

QString Query::text(const QString& name) const
{
    const QVariant v = value(name);
    return v.isNull() ? QString() : v.toString();
}

void Query::setValue(const QString& name, const QVariant& value)
{
    if (m_state != State::Edit && m_state != State::Insert)
        throw DataError(DataError::Kind::Internal, {}, QStringLiteral("The dataset is not in edit or insert mode."));
    const int col = fieldIndex(name);
    if (col < 0)
        throw fieldNotFound(name);
    m_pending.values[static_cast<std::size_t>(col)] = value;
    m_modified[static_cast<std::size_t>(col)] = true;
    emit rowChanged(m_state == State::Insert ? static_cast<int>(m_rows.size()) : m_current);
}

void Query::requireWriter() const
{
    if (!m_writer)
        throw DataError(DataError::Kind::ReadOnlyResult, {sourceName()},
                        QStringLiteral("This dataset is read-only: its rows cannot be changed."));
}

void Query::append()
{
    requireOpen();
    requireWriter();
    postIfEditing();
    fetchAll();
    m_pending = Row();
    m_pending.values.assign(static_cast<std::size_t>(m_fieldNames.size()), QVariant());
    m_modified.assign(static_cast<std::size_t>(m_fieldNames.size()), false);
    m_state = State::Insert;
    const int row = static_cast<int>(m_rows.size());
    m_eof = false;
    emit rowsAdded(row, row);
    setCurrent(row);
    emit stateChanged();
}

void Query::edit()
{
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    requireRow();
    requireWriter();
    m_pending = m_rows[static_cast<std::size_t>(m_current)];
    m_modified.assign(static_cast<std::size_t>(m_fieldNames.size()), false);
    m_state = State::Edit;
    emit stateChanged();
}

void Query::post()
{
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    QStringList fields;
    std::vector<QVariant> values;
    for (std::size_t i = 0; i < m_modified.size(); ++i) {
        if (m_modified[i]) {
            fields << m_fieldNames.at(static_cast<int>(i));
            values.push_back(m_pending.values[i]);
        }
    }
    // A failing write throws with the row still pending, so nothing typed is lost.
    if (m_state == State::Insert) {
        Row stored = m_writer->insert(fields, values);
        m_rows.push_back(std::move(stored));
        m_state = State::Browse;
        m_pending = Row();
        const int row = static_cast<int>(m_rows.size()) - 1;
        m_current = row;
        emit rowChanged(row);
    } else {
        Row stored = fields.isEmpty() ? m_rows[static_cast<std::size_t>(m_current)]
                                      : m_writer->update(m_rows[static_cast<std::size_t>(m_current)], fields, values);
        m_rows[static_cast<std::size_t>(m_current)] = std::move(stored);
        m_state = State::Browse;
        m_pending = Row();
        emit rowChanged(m_current);
    }
    emit stateChanged();
}

void Query::cancel()
{
    if (m_state == State::Insert) {
        const int row = static_cast<int>(m_rows.size());
        m_state = State::Browse;
        m_pending = Row();
        emit rowRemoved(row);
        m_eof = m_rows.empty();
        setCurrent(m_rows.empty() ? -1 : row - 1);
        emit stateChanged();
    } else if (m_state == State::Edit) {
        m_state = State::Browse;
        m_pending = Row();
        emit rowChanged(m_current);
        emit stateChanged();
    }
}

void Query::remove()
{
    requireOpen();
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    requireRow();
    requireWriter();
    if (m_state == State::Edit)
        cancel();
    const int row = m_current;
    m_writer->remove(m_rows[static_cast<std::size_t>(row)]);
    m_rows.erase(m_rows.begin() + row);
    emit rowRemoved(row);
    m_current = -1;
    if (ensureRow(row)) {
        setCurrent(row);
    } else if (!m_rows.empty()) {
        setCurrent(static_cast<int>(m_rows.size()) - 1);
    } else {
        m_eof = m_bof = true;
        emit currentChanged(-1);
    }
}

int Query::rowCount() const { return heldRows() + (m_state == State::Insert ? 1 : 0); }

QVariant Query::valueAt(int row, int column) const
{
    if (column < 0 || column >= m_fieldNames.size() || row < 0)
        return QVariant();
    const bool pendingRow = (m_state == State::Insert && row == static_cast<int>(m_rows.size()))
        || (m_state == State::Edit && row == m_current);
    if (pendingRow)
        return m_pending.values[static_cast<std::size_t>(column)];
    if (m_byPosition)
        return row < heldRows() ? m_cursor->valueAt(static_cast<std::size_t>(row), column) : QVariant();
    if (row >= static_cast<int>(m_rows.size()))
        return QVariant();
    return m_rows[static_cast<std::size_t>(row)].values[static_cast<std::size_t>(column)];
}

} // namespace platform
