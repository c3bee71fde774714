#include "BrowserSql.h"

#include <QStringList>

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
    return rowsQuery(ref, RowCondition(), orderColumn, descending);
}

QString operatorText(RowCondition::Op op)
{
    switch (op) {
    case RowCondition::Op::Contains:
        return QStringLiteral("包含");
    case RowCondition::Op::Equals:
        return QStringLiteral("等于");
    case RowCondition::Op::Range:
        return QStringLiteral("从…到");
    }
    return QString();
}

static bool isNumber(const QString& text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

QString conditionProblem(const RowCondition& c)
{
    if (c.isEmpty())
        return QString();
    const bool range = c.op == RowCondition::Op::Range;
    if (range && c.value.trimmed().isEmpty() && c.upTo.trimmed().isEmpty())
        return QStringLiteral("请填写范围的起点或终点（或两者）。");
    if (c.numeric && c.op != RowCondition::Op::Contains) {
        const QStringList bounds = range ? QStringList{c.value, c.upTo} : QStringList{c.value};
        for (const QString& bound : bounds) {
            if (range && bound.trimmed().isEmpty())
                continue;
            if (!isNumber(bound))
                return QStringLiteral("“%1”列是数字列，“%2”不是数字。请填写数字，或改用“包含”。")
                    .arg(c.column, bound.trimmed());
        }
    }
    return QString();
}

// The condition's WHERE clause, or empty. The column is a quoted identifier; every value a
// parameter. Text compared as the database compares it; numbers as numbers; "contains" on the
// column's text, ASCII case ignored.
static QString whereClause(const RowCondition& c)
{
    if (c.isEmpty())
        return QString();
    const QString column = quotedIdentifier(c.column);
    const QString asText = QStringLiteral("CAST(%1 AS VARCHAR(4000))").arg(column);
    const QString param = c.numeric ? QStringLiteral("CAST(? AS NUMERIC)") : QStringLiteral("?");
    const QString compared = c.numeric ? column : asText;
    switch (c.op) {
    case RowCondition::Op::Contains:
        return QStringLiteral(" where UPPER(%1) LIKE UPPER(?) ESCAPE '!'").arg(asText);
    case RowCondition::Op::Equals:
        return QStringLiteral(" where %1 = %2").arg(compared, param);
    case RowCondition::Op::Range: {
        QStringList parts;
        if (!c.value.trimmed().isEmpty())
            parts << QStringLiteral("%1 >= %2").arg(compared, param);
        if (!c.upTo.trimmed().isEmpty())
            parts << QStringLiteral("%1 <= %2").arg(compared, param);
        return parts.isEmpty() ? QString() : QStringLiteral(" where ") + parts.join(QStringLiteral(" AND "));
    }
    }
    return QString();
}

std::vector<QVariant> conditionParams(const RowCondition& c)
{
    std::vector<QVariant> params;
    if (c.isEmpty())
        return params;
    const auto value = [&c](const QString& text) { return QVariant(c.numeric ? text.trimmed() : text); };
    switch (c.op) {
    case RowCondition::Op::Contains:
        params.push_back(likePattern(c.value));
        break;
    case RowCondition::Op::Equals:
        params.push_back(value(c.value));
        break;
    case RowCondition::Op::Range:
        if (!c.value.trimmed().isEmpty())
            params.push_back(value(c.value));
        if (!c.upTo.trimmed().isEmpty())
            params.push_back(value(c.upTo));
        break;
    }
    return params;
}

QString rowsQuery(const TableRef& ref, const RowCondition& condition, const QString& orderColumn, bool descending)
{
    QString sql = QStringLiteral("select * from ") + fromClause(ref) + whereClause(condition);
    if (!orderColumn.isEmpty())
        sql += QStringLiteral(" order by ") + quotedIdentifier(orderColumn)
            + (descending ? QStringLiteral(" desc") : QString());
    return sql;
}

QString countQuery(const TableRef& ref, const RowCondition& condition)
{
    return QStringLiteral("select count(*) from ") + fromClause(ref) + whereClause(condition);
}

QString columnInfoQuery()
{
    return QStringLiteral("SELECT COLUMN_NAME as 列名, DATA_TYPE as 类型, DATA_LENGTH as 长度, "
                          "DATA_PRECISION as 精度, DATA_SCALE as 小数位, NULLABLE as 可为空 "
                          "FROM SYS.ALL_TAB_COLUMNS WHERE OWNER = ? AND TABLE_NAME = ? ORDER BY COLUMN_ID");
}

QString rowsCaption(const QString& qualifiedName) { return QStringLiteral("数据表：") + qualifiedName; }

} // namespace schemaviewer::browsersql
