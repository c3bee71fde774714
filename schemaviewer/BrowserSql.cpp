#include "BrowserSql.h"

namespace browsersql {

QString userListQuery() { return QStringLiteral("SELECT username as 用户 FROM ALL_USERS  order by 用户"); }

QString tableListQuery()
{
    return QStringLiteral("SELECT TABLE_NAME as 用户表 FROM SYS.ALL_TABLES WHERE OWNER = ? order by 用户表");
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

QString rowsCaption(const QString& qualifiedName) { return QStringLiteral("数据表：") + qualifiedName; }

} // namespace browsersql
