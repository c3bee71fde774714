#include "Connection.h"
#include "ConnectionString.h"
#include "DataError.h"

namespace platform {

Connection::Connection(QObject* parent)
    : QObject(parent)
{
}

Connection::~Connection() = default;

void Connection::setConnectionString(const QString& cs)
{
    close();
    m_connectionString = cs;
}

void Connection::open()
{
    if (m_session)
        return;
    m_session = openSession(ConnectionString(m_connectionString));
}

void Connection::close() { m_session.reset(); }

QStringList Connection::tableNames()
{
    open();
    return m_session->tableNames();
}

QString asciiUpper(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

bool tableListHas(const QStringList& tables, const QString& name)
{
    const QString wanted = asciiUpper(name);
    for (const QString& t : tables)
        if (asciiUpper(t) == wanted)
            return true;
    return false;
}

} // namespace platform
