#pragma once

#include <QString>

// The statements the browser sends to Oracle. Owner and table names become part of the
// statement only as quoted identifiers, so no character of a name can end the quoting;
// values (the owner in the table list) are bound parameters.
namespace schemaviewer::browsersql {

// "SELECT username as 用户 FROM ALL_USERS  order by 用户"
QString userListQuery();
// The users whose names contain `filter` (ASCII case ignored), its pattern (likePattern) the
// one parameter; the statement above when the filter is empty.
QString userListQuery(const QString& filter);

// The tables of one owner under the alias 用户表; the owner is the single '?' parameter.
QString tableListQuery();
// Only the tables whose names contain `filter`: the owner, then the filter's pattern, as
// parameters; the statement above when the filter is empty.
QString tableListQuery(const QString& filter);

// The LIKE pattern for names containing `filter`: '%', '_' and the escape character '!'
// stand for themselves.
QString likePattern(const QString& filter);

// The name enclosed in double quotes, an embedded double quote doubled.
QString quotedIdentifier(const QString& name);

// All columns of OWNER.TABLE, each part quoted.
QString rowsQuery(const QString& owner, const QString& table);

// All columns of a frequent-list entry "OWNER.TABLE": split at the first dot; an entry
// without a dot is one quoted identifier.
QString rowsQueryForEntry(const QString& entry);

// A table as the row grid shows it: owner and table, or one name (a frequent-list entry
// without a dot).
struct TableRef {
    QString owner;
    QString table;
    bool hasOwner = true;
    QString name() const; // as captions show it: OWNER.TABLE
};
TableRef tableRef(const QString& owner, const QString& table);
TableRef tableRefOfEntry(const QString& entry); // split at the first dot

// Why the table cannot be opened before asking the database (an empty owner or table name),
// or an empty text.
QString nameProblem(const TableRef& ref);

// All columns, in the order of one column when `orderColumn` is given (a result column name,
// written as a quoted identifier).
QString rowsQuery(const TableRef& ref, const QString& orderColumn = QString(), bool descending = false);
// The number of rows of the table.
QString countQuery(const TableRef& ref);

// The caption of the row group box for a shown table: "数据表：" + name as stored.
QString rowsCaption(const QString& qualifiedName);

} // namespace schemaviewer::browsersql
