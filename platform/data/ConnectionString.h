#pragma once

#include <QString>
#include <QList>
#include <QPair>

namespace platform {

// How a value protects the ';' inside it: ADO wraps it in double or single quotes (a doubled
// quote inside stands for one), ODBC in braces ("}}" inside stands for "}"). Neither reads the
// other's marks, so a password may begin with a quote under ODBC or a brace under ADO.
enum class ValueQuoting { AdoQuotes, OdbcBraces };

// The pairs of "key=value;key=value" text in order, keys and plain values trimmed. A word
// without '=' is a key with an empty value; what follows a closing quote up to the next ';' is
// dropped.
QList<QPair<QString, QString>> splitKeyValuePairs(const QString& text, ValueQuoting quoting);

// A value written into a connection string so that the reader above gives it back exactly,
// whatever it holds (';', quotes, braces, blanks at either end): as it is when nothing in it
// needs protecting, else in double quotes (ADO) or braces (ODBC).
QString quotedValue(const QString& value, ValueQuoting quoting);

// "Key=Value;Key=Value;" as ADO writes it. Values may be wrapped in double quotes
// (Extended Properties="DSN=x;UID=y;"), which protects the ';' inside them.
// Keys are compared without case; the first occurrence of a key wins, as in ADO.
class ConnectionString {
public:
    ConnectionString() = default;
    explicit ConnectionString(const QString& text);

    QString value(const QString& key) const; // empty when absent
    bool contains(const QString& key) const;
    const QString& text() const { return m_text; }

    // Which back end the provider named in the string selects.
    enum class Kind { Store, Workbook, Odbc, Unknown };
    Kind kind() const;

    // The file or data source the string names, as messages show it (empty when none).
    QString sourceName() const;

private:
    QString m_text;
    QList<QPair<QString, QString>> m_pairs;
};

} // namespace platform
