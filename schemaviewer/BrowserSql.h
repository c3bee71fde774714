#pragma once

#include <QString>

// The statements the browser sends to Oracle. Owner and table names become part of the
// statement only as quoted identifiers, so no character of a name can end the quoting;
// values (the owner in the table list) are bound parameters.
namespace browsersql {

// "SELECT username as 用户 FROM ALL_USERS  order by 用户"
QString userListQuery();

// The tables of one owner under the alias 用户表; the owner is the single '?' parameter.
QString tableListQuery();

// The name enclosed in double quotes, an embedded double quote doubled.
QString quotedIdentifier(const QString& name);

// All columns of OWNER.TABLE, each part quoted.
QString rowsQuery(const QString& owner, const QString& table);

// All columns of a frequent-list entry "OWNER.TABLE": split at the first dot; an entry
// without a dot is one quoted identifier.
QString rowsQueryForEntry(const QString& entry);

// The caption of the row group box for a shown table: "数据表：" + name as stored.
QString rowsCaption(const QString& qualifiedName);

} // namespace browsersql
