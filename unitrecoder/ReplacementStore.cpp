#include "ReplacementStore.h"

#include "CodeExtraction.h"
#include "Unit1Names.h"

#include "data/DataError.h"
#include "data/Query.h"
#include "workbook/ReplacementList.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace unitrecoder {

namespace {

const QString Table = QStringLiteral("thdwlb");

void run(platform::Query& q, const QString& sql, const platform::Params& params = {})
{
    q.setSql(sql);
    q.setParams(params);
    q.execute();
}

} // namespace

QString codeKey(const QString& code)
{
    const std::optional<std::string> key = workbook::codeKeyOfText(code.toStdString());
    return key ? QString::fromStdString(*key) : trimBlanks(code);
}

ReplacementStore::ReplacementStore(QString connectionString)
    : m_connectionString(std::move(connectionString))
{
}

std::vector<StoredReplacement> ReplacementStore::allRows() const
{
    platform::Query q;
    q.setConnectionString(m_connectionString);
    q.setSql(QStringLiteral("select id,替换单位编码,替换单位名称,新单位编码,新单位名称 from thdwlb order by id"));
    q.open();
    std::vector<StoredReplacement> rows;
    for (q.first(); !q.eof(); q.next())
        rows.push_back(
            {q.value(ReplacementKey).toLongLong(), q.text(OldCode), q.text(OldName), q.text(NewCode), q.text(NewName)});
    return rows;
}

std::vector<StoredReplacement> ReplacementStore::rowsFor(const QString& oldCode) const
{
    const QString key = codeKey(oldCode);
    std::vector<StoredReplacement> rows = allRows();
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const StoredReplacement& r) { return codeKey(r.oldCode) != key; }),
               rows.end());
    return rows;
}

qint64 ReplacementStore::save(const StoredReplacement& row, const std::vector<qint64>& replacing) const
{
    // One connection for the whole transaction: the check sees what the write replaces.
    platform::Query q;
    q.setConnectionString(m_connectionString);
    run(q, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        const QString key = codeKey(row.oldCode);
        q.setSql(QStringLiteral("select id,替换单位编码 from thdwlb order by id"));
        q.open();
        std::vector<qint64> now;
        for (q.first(); !q.eof(); q.next())
            if (codeKey(q.text(OldCode)) == key)
                now.push_back(q.value(ReplacementKey).toLongLong());
        q.close();
        std::vector<qint64> expected = replacing;
        std::sort(expected.begin(), expected.end());
        if (now != expected)
            throw platform::DataError(platform::DataError::Kind::Duplicate, {QString(), Table, trimBlanks(row.oldCode)},
                                      QStringLiteral("Another row for the old code %1 was saved or removed meanwhile; "
                                                     "nothing was written.")
                                          .arg(row.oldCode));
        const platform::Params values{row.oldCode, row.oldName, row.newCode, row.newName};
        qint64 id = -1;
        if (now.empty()) {
            run(q,
                QStringLiteral("insert into thdwlb (替换单位编码,替换单位名称,新单位编码,新单位名称) values (?,?,?,?)"),
                values);
            q.setSql(QStringLiteral("select max(id) as id from thdwlb"));
            q.setParams({});
            q.open();
            id = q.value(ReplacementKey).toLongLong();
            q.close();
        } else {
            id = now.front();
            platform::Params withId = values;
            withId.push_back(id);
            run(q,
                QStringLiteral("update thdwlb set 替换单位编码=?,替换单位名称=?,新单位编码=?,新单位名称=? where id=?"),
                withId);
            for (std::size_t i = 1; i < now.size(); ++i)
                run(q, QStringLiteral("delete from thdwlb where id=?"), {now[i]});
        }
        run(q, QStringLiteral("COMMIT"));
        return id;
    } catch (...) {
        try {
            run(q, QStringLiteral("ROLLBACK"));
        } catch (const platform::DataError&) {
            // The failure that got here is the one to report; closing the connection ends the transaction.
        }
        throw;
    }
}

qint64 ReplacementStore::saveOver(const StoredReplacement& row, const std::vector<qint64>& others) const
{
    platform::Query q;
    q.setConnectionString(m_connectionString);
    run(q, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        const QString key = codeKey(row.oldCode);
        q.setSql(QStringLiteral("select id,替换单位编码 from thdwlb order by id"));
        q.open();
        std::vector<qint64> now;
        for (q.first(); !q.eof(); q.next()) {
            const qint64 id = q.value(ReplacementKey).toLongLong();
            if (id != row.id && codeKey(q.text(OldCode)) == key)
                now.push_back(id);
        }
        q.close();
        std::vector<qint64> expected = others;
        std::sort(expected.begin(), expected.end());
        if (now != expected)
            throw platform::DataError(platform::DataError::Kind::Duplicate, {QString(), Table, trimBlanks(row.oldCode)},
                                      QStringLiteral("Another row for the old code %1 was saved or removed meanwhile; "
                                                     "nothing was written.")
                                          .arg(row.oldCode));
        const platform::Params values{row.oldCode, row.oldName, row.newCode, row.newName};
        qint64 id = row.id;
        if (id < 0) {
            run(q,
                QStringLiteral("insert into thdwlb (替换单位编码,替换单位名称,新单位编码,新单位名称) values (?,?,?,?)"),
                values);
            q.setSql(QStringLiteral("select max(id) as id from thdwlb"));
            q.setParams({});
            q.open();
            id = q.value(ReplacementKey).toLongLong();
            q.close();
        } else {
            platform::Params withId = values;
            withId.push_back(id);
            run(q,
                QStringLiteral("update thdwlb set 替换单位编码=?,替换单位名称=?,新单位编码=?,新单位名称=? where id=?"),
                withId);
        }
        for (qint64 other : now)
            run(q, QStringLiteral("delete from thdwlb where id=?"), {other});
        run(q, QStringLiteral("COMMIT"));
        return id;
    } catch (...) {
        try {
            run(q, QStringLiteral("ROLLBACK"));
        } catch (const platform::DataError&) {
            // The failure that got here is the one to report; closing the connection ends the transaction.
        }
        throw;
    }
}

QList<std::vector<StoredReplacement>> ReplacementStore::duplicates() const
{
    QHash<QString, int> groupOf;
    QList<std::vector<StoredReplacement>> groups;
    for (StoredReplacement& r : allRows()) {
        const QString key = codeKey(r.oldCode);
        const auto it = groupOf.constFind(key);
        if (it == groupOf.constEnd()) {
            groupOf.insert(key, groups.size());
            groups.append({std::move(r)});
        } else {
            groups[*it].push_back(std::move(r));
        }
    }
    QList<std::vector<StoredReplacement>> out;
    for (auto& g : groups)
        if (g.size() > 1)
            out.append(std::move(g));
    return out;
}

} // namespace unitrecoder
