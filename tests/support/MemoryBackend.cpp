#include "MemoryBackend.h"

#include "data/ConnectionString.h"
#include "data/DataError.h"

#include <QHash>
#include <algorithm>

namespace testsupport {
namespace {

QHash<QString, std::shared_ptr<MemoryTable>>& tables()
{
    static QHash<QString, std::shared_ptr<MemoryTable>> map;
    return map;
}

class MemoryCursor : public platform::ResultCursor {
public:
    explicit MemoryCursor(std::shared_ptr<MemoryTable> t)
        : m_table(std::move(t))
        , m_rows(m_table->rows)
    {
    }
    QStringList fieldNames() const override { return m_table->fields; }
    bool fetch(std::size_t maxRows, std::vector<platform::Row>& out) override
    {
        ++m_table->fetchCalls;
        std::size_t n = std::min(maxRows, m_rows.size() - m_pos);
        out.insert(out.end(), m_rows.begin() + static_cast<long>(m_pos), m_rows.begin() + static_cast<long>(m_pos + n));
        m_pos += n;
        m_table->rowsHandedOut += n;
        return m_pos < m_rows.size();
    }

private:
    std::shared_ptr<MemoryTable> m_table;
    std::vector<platform::Row> m_rows; // a snapshot, as a static cursor sees it
    std::size_t m_pos = 0;
};

class MemoryWriter : public platform::RowWriter {
public:
    explicit MemoryWriter(std::shared_ptr<MemoryTable> t)
        : m_table(std::move(t))
    {
    }

    platform::Row insert(const QStringList& fields, const std::vector<QVariant>& values) override
    {
        check();
        platform::Row row;
        row.values.assign(static_cast<std::size_t>(m_table->fields.size()), QVariant());
        row.key = m_table->nextKey++;
        assign(row, fields, values);
        int idCol = m_table->fields.indexOf(QStringLiteral("id"));
        if (idCol >= 0 && row.values[static_cast<std::size_t>(idCol)].isNull())
            row.values[static_cast<std::size_t>(idCol)] = row.key;
        m_table->rows.push_back(row);
        return row;
    }
    platform::Row update(const platform::Row& original, const QStringList& fields,
                         const std::vector<QVariant>& values) override
    {
        check();
        auto it = find(original);
        assign(*it, fields, values);
        return *it;
    }
    void remove(const platform::Row& original) override
    {
        check();
        m_table->rows.erase(find(original));
    }

private:
    void check()
    {
        if (m_table->failWrites)
            throw platform::DataError(QStringLiteral("The memory table refuses writes."));
    }
    std::vector<platform::Row>::iterator find(const platform::Row& r)
    {
        auto it = std::find_if(m_table->rows.begin(), m_table->rows.end(),
                               [&](const platform::Row& x) { return x.key == r.key; });
        if (it == m_table->rows.end())
            throw platform::DataError(QStringLiteral("The row no longer exists."));
        return it;
    }
    void assign(platform::Row& row, const QStringList& fields, const std::vector<QVariant>& values)
    {
        for (int i = 0; i < fields.size(); ++i) {
            int col = m_table->fields.indexOf(fields.at(i));
            if (col < 0)
                throw platform::DataError(QStringLiteral("No column %1.").arg(fields.at(i)));
            row.values[static_cast<std::size_t>(col)] = values[static_cast<std::size_t>(i)];
        }
    }
    std::shared_ptr<MemoryTable> m_table;
};

class MemorySession : public platform::Session {
public:
    explicit MemorySession(std::shared_ptr<MemoryTable> t)
        : m_table(std::move(t))
    {
    }
    QStringList tableNames() override { return tables().keys(); }
    std::unique_ptr<platform::ResultCursor> select(const QString&, const platform::Params&) override
    {
        return std::make_unique<MemoryCursor>(m_table);
    }
    qint64 execute(const QString&, const platform::Params&) override { return 0; }
    std::unique_ptr<platform::RowWriter> writerFor(const QString&, const QStringList&) override
    {
        if (m_table->readOnly)
            return nullptr;
        return std::make_unique<MemoryWriter>(m_table);
    }

private:
    std::shared_ptr<MemoryTable> m_table;
};

} // namespace

void MemoryTable::addRow(const std::vector<QVariant>& values)
{
    platform::Row row;
    row.values = values;
    row.values.resize(static_cast<std::size_t>(fields.size()));
    row.key = nextKey++;
    rows.push_back(std::move(row));
}

std::shared_ptr<MemoryTable> makeMemoryTable(const QString& name, const QStringList& fields)
{
    static bool registered = false;
    if (!registered) {
        platform::registerProvider(QStringLiteral("Memory"), [](const platform::ConnectionString& cs) {
            auto t = tables().value(cs.value(QStringLiteral("Data Source")));
            if (!t)
                throw platform::DataError(
                    QStringLiteral("No memory table %1.").arg(cs.value(QStringLiteral("Data Source"))));
            return std::unique_ptr<platform::Session>(new MemorySession(t));
        });
        registered = true;
    }
    auto t = std::make_shared<MemoryTable>();
    t->fields = fields;
    tables().insert(name, t);
    return t;
}

QString memoryConnectionString(const QString& name)
{
    return QStringLiteral("Provider=Memory;Data Source=%1;").arg(name);
}

} // namespace testsupport
