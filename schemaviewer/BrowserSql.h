#pragma once

#include <QString>
#include <QVariant>

#include <vector>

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

// A condition on the rows of the condition bar: one column, an operator and what the user typed,
// which reaches the database only as bound parameters.
struct RowCondition {
    enum class Op { Contains, Equals, Range };
    QString column; // empty: no condition
    Op op = Op::Contains;
    QString value;        // Range: from (empty: no lower bound)
    QString upTo;         // Range: to (empty: no upper bound)
    bool numeric = false; // the column holds numbers: compared as numbers
    bool isEmpty() const { return column.isEmpty(); }
};
// The words of the operators, as the bar offers them.
QString operatorText(RowCondition::Op op);
// Why the condition cannot be used (a number that is none, a range without bounds), or empty.
QString conditionProblem(const RowCondition& condition);

// All columns, in the order of one column when `orderColumn` is given (a result column name,
// written as a quoted identifier).
QString rowsQuery(const TableRef& ref, const QString& orderColumn = QString(), bool descending = false);
// Only the rows that meet `condition` (its parameters: conditionParams), in that order.
QString rowsQuery(const TableRef& ref, const RowCondition& condition, const QString& orderColumn, bool descending);
std::vector<QVariant> conditionParams(const RowCondition& condition);
// The number of rows of the table (that meet the condition).
QString countQuery(const TableRef& ref, const RowCondition& condition = RowCondition());

// The columns of a table as the dictionary describes them (SYS.ALL_TAB_COLUMNS): name, type,
// length, nullable, in the table's order; owner and table are the parameters.
QString columnInfoQuery();

// The caption of the row group box for a shown table: "数据表：" + name as stored.
QString rowsCaption(const QString& qualifiedName);

} // namespace schemaviewer::browsersql
