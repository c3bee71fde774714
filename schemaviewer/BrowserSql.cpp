#include "BrowserSql.h"

namespace schemaviewer::browsersql {

QString userListQuery() { return QStringLiteral("SELECT username as 用户 FROM ALL_USERS  order by 用户"); }

QString tableListQuery()
{
    return QStringLiteral("SELECT TABLE_NAME as 用户表 FROM SYS.ALL_TABLES WHERE OWNER = ? order by 用户表");
}

QString userListQuery(const QString& filter)
{
    if (filter.isEmpty())
        return userListQuery();
    return QStringLiteral(
        "SELECT username as 用户 FROM ALL_USERS WHERE UPPER(username) LIKE UPPER(?) ESCAPE '!' order by 用户");
}

QString tableListQuery(const QString& filter)
{
    if (filter.isEmpty())
        return tableListQuery();
    return QStringLiteral("SELECT TABLE_NAME as 用户表 FROM SYS.ALL_TABLES WHERE OWNER = ? AND UPPER(TABLE_NAME) "
                          "LIKE UPPER(?) ESCAPE '!' order by 用户表");
}

QString likePattern(const QString& filter)
{
    QString escaped;
    for (const QChar c : filter) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

QString quotedIdentifier(const QString& name)
{
    QString doubled = name;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString rowsQuery(const QString& owner, const QString& table)
{
    return QStringLiteral("select * from ") + quotedIdentifier(owner) + QLatin1Char('.') + quotedIdentifier(table);
}

QString rowsQueryForEntry(const QString& entry)
{
    const int dot = entry.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("select * from ") + quotedIdentifier(entry);
    return rowsQuery(entry.left(dot), entry.mid(dot + 1));
}

QString TableRef::name() const { return hasOwner ? owner + QLatin1Char('.') + table : table; }

TableRef tableRef(const QString& owner, const QString& table) { return TableRef{owner, table, true}; }

TableRef tableRefOfEntry(const QString& entry)
{
    const int dot = entry.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return TableRef{QString(), entry, false};
    return TableRef{entry.left(dot), entry.mid(dot + 1), true};
}

QString nameProblem(const TableRef& ref)
{
    if (ref.hasOwner && ref.owner.isEmpty() && ref.table.isEmpty())
        return QStringLiteral("没有选中数据表（用户名和表名都是空的）。");
    if (ref.hasOwner && ref.owner.isEmpty())
        return QStringLiteral("用户名是空的，请在“用户列表”中选择用户，或在常用数据表中写成“用户.表名”。");
    if (ref.table.isEmpty())
        return QStringLiteral("表名是空的，请选择一个数据表，或在常用数据表中写成“用户.表名”。");
    return QString();
}

static QString fromClause(const TableRef& ref)
{
    return ref.hasOwner ? quotedIdentifier(ref.owner) + QLatin1Char('.') + quotedIdentifier(ref.table)
                        : quotedIdentifier(ref.table);
}

QString rowsQuery(const TableRef& ref, const QString& orderColumn, bool descending)
{
    QString sql = QStringLiteral("select * from ") + fromClause(ref);
    if (!orderColumn.isEmpty())
        sql += QStringLiteral(" order by ") + quotedIdentifier(orderColumn)
            + (descending ? QStringLiteral(" desc") : QString());
    return sql;
}

QString countQuery(const TableRef& ref) { return QStringLiteral("select count(*) from ") + fromClause(ref); }

QString rowsCaption(const QString& qualifiedName) { return QStringLiteral("数据表：") + qualifiedName; }

} // namespace schemaviewer::browsersql
