#pragma once

#include "Backend.h"
#include <QObject>
#include <QString>
#include <memory>

namespace platform {

// Stands in for the ADO connection component: only table-list questions go through it.
class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    void setConnectionString(const QString& cs); // closes the connection first
    QString connectionString() const { return m_connectionString; }

    void open(); // throws DataError
    void close();
    bool isOpen() const { return m_session != nullptr; }
    QStringList tableNames(); // opens the connection when it is closed

private:
    QString m_connectionString;
    std::unique_ptr<Session> m_session;
};

// The catalog routines of both programs: an entry of the table list compared with `name`,
// only ASCII letters folded to upper case (bytes of other characters compared as they are).
bool tableListHas(const QStringList& tables, const QString& name);
QString asciiUpper(const QString& s);

} // namespace platform
