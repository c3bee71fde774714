#include "StoreTables.h"

#include "Catalog.h"
#include "CodeExtraction.h"
#include "Unit1Names.h"

#include "data/DataError.h"
#include "data/Query.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace unitrecoder {

namespace {

struct TableShape {
    QString name;
    QStringList codeColumns;
    QStringList columns; // all but ID, in order
    QString (*create)(const QString& name);
};

QString budgetTable(const QString& name)
{
    return QStringLiteral(
               "Create table %1 (ID  Counter,预算单位编码 varchar(%2),预算单位名称 varchar(26),primary key (id))")
        .arg(name)
        .arg(MaxCodeDigits);
}

QString replacementTable(const QString& name)
{
    return QStringLiteral("Create table %1 (ID  Counter,替换单位编码 varchar(%2),替换单位名称 varchar(%3),"
                          "新单位编码 varchar(%2),新单位名称 varchar(%3),primary key (id))")
        .arg(name)
        .arg(MaxCodeDigits)
        .arg(MaxUnitNameLength);
}

const TableShape Tables[] = {
    {QStringLiteral("ysdw"), {BudgetCode}, {BudgetCode, BudgetName}, &budgetTable},
    {QStringLiteral("thdwlb"), {OldCode, NewCode}, {OldCode, OldName, NewCode, NewName}, &replacementTable},
};

void run(platform::Query& q, const QString& sql)
{
    q.setSql(sql);
    q.setParams({});
    q.execute();
}

QString tableSql(platform::Query& q, const QString& table)
{
    q.setSql(QStringLiteral("select sql from sqlite_master where type='table' and lower(name)=lower(?)"));
    q.setParams({table});
    q.open();
    const QString sql = q.eof() ? QString() : q.text(QStringLiteral("sql"));
    q.close();
    return sql;
}

// The store writes a width limit as a named constraint: CONSTRAINT "<column> varchar(<n>)".
int widthIn(const QString& createSql, const QString& column)
{
    const QRegularExpression re(QStringLiteral("CONSTRAINT \"%1 varchar\\((\\d+)\\)\"")
                                    .arg(QRegularExpression::escape(column)),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(createSql);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

bool narrow(const QString& createSql, const TableShape& t)
{
    for (const QString& c : t.codeColumns) {
        const int width = widthIn(createSql, c);
        if (width >= 0 && width < MaxCodeDigits)
            return true;
    }
    return false;
}

} // namespace

QString createBudgetTable() { return budgetTable(QStringLiteral("ysdw")); }
QString createReplacementTable() { return replacementTable(QStringLiteral("thdwlb")); }

void createMissingTables(platform::Connection& catalog, platform::Query& runner)
{
    for (const TableShape& t : Tables) {
        if (HasTable(catalog, t.name))
            continue;
        runner.setSql(t.create(t.name));
        runner.execute();
    }
}

int storedColumnWidth(const QString& connectionString, const QString& table, const QString& column)
{
    platform::Query q;
    q.setConnectionString(connectionString);
    return widthIn(tableSql(q, table), column);
}

bool widenCodeColumns(const QString& storePath, const QString& connectionString)
{
    // One connection for the whole transaction; the check sees what the change replaces.
    platform::Query q;
    q.setConnectionString(connectionString);
    bool any = false;
    for (const TableShape& t : Tables)
        any = any || narrow(tableSql(q, t.name), t);
    if (!any)
        return false;

    run(q, QStringLiteral("BEGIN IMMEDIATE"));
    // Under the write lock nobody else writes: the file and its log are one consistent store.
    const QString kept = storePath + QStringLiteral(".widening");
    const QStringList parts{QString(), QStringLiteral("-wal")};
    auto removeKept = [&] {
        for (const QString& part : parts)
            QFile::remove(kept + part);
    };
    removeKept(); // a copy a killed start left; the store it came from is still the store
    bool widened = false;
    try {
        for (const QString& part : parts) {
            if (QFile::exists(storePath + part) && !QFile::copy(storePath + part, kept + part))
                throw platform::DataError(platform::DataError::Kind::StoreIo, {storePath},
                                          QStringLiteral("Cannot keep a copy of the store beside it as %1.")
                                              .arg(kept + part));
        }
        for (const TableShape& t : Tables) {
            if (!narrow(tableSql(q, t.name), t))
                continue;
            const QString wide = t.name + QStringLiteral("_widened");
            run(q, t.create(wide));
            const QString columns = QStringLiteral("id,") + t.columns.join(QLatin1Char(','));
            run(q, QStringLiteral("insert into %1 (%2) select %2 from %3").arg(wide, columns, t.name));
            run(q, QStringLiteral("drop table %1").arg(t.name));
            run(q, QStringLiteral("alter table %1 rename to %2").arg(wide, t.name));
        }
        run(q, QStringLiteral("COMMIT"));
        widened = true;
    } catch (...) {
        bool rolledBack = false;
        try {
            run(q, QStringLiteral("ROLLBACK"));
            rolledBack = true;
        } catch (const platform::DataError&) {
            // The failure that got here is the one to report; the copy stays beside the store.
        }
        if (rolledBack)
            removeKept();
        throw;
    }
    q.close();
    removeKept();
    return widened;
}

} // namespace unitrecoder
