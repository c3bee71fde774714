#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace platform {

// An ODBC connection string ("DSN=x;UID=y;PWD={a;b};") as an ordered list of attributes.
// Keys compare without case. A value in braces keeps its ';' ("}}" stands for "}").
class OdbcAttributes {
public:
    OdbcAttributes() = default;
    static OdbcAttributes parse(const QString& text);

    bool contains(const QString& key) const;
    QString value(const QString& key) const; // empty when absent
    // Replaces the value of an existing key in place, or appends the key.
    void set(const QString& key, const QString& value);
    void remove(const QString& key);
    // Every attribute of `other` set over this one (later sources win, first position kept).
    void merge(const OdbcAttributes& other);

    const QList<QPair<QString, QString>>& items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }

    // The connection string again; values that need it are braced.
    QString toString() const;

private:
    QList<QPair<QString, QString>> m_items;
};

} // namespace platform
