#include "RewriteHistory.h"

#include "ConnectionStrings.h"

#include "data/Connection.h"
#include "data/ConnectionString.h"
#include "data/Query.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace unitrecoder {

namespace {

const QString Label = QStringLiteral("替换前");
const QString RecordTable = QStringLiteral("thjl");
const QString CreateRecordTable
    = QStringLiteral("Create table thjl (ID  Counter,时间 varchar(19),文件 text,备份 text,替换前摘要 varchar(64),"
                     "替换后摘要 varchar(64),各条数目 text,已撤销 varchar(1),primary key (id))");
const QString SelectRecords
    = QStringLiteral("select id,时间,文件,备份,替换前摘要,替换后摘要,各条数目,已撤销 from thjl order by id desc");

// The parts of a workbook's name a backup is made of.
struct NameParts {
    QString folder, stem, extension;
};
NameParts partsOf(const QString& workbook)
{
    const QFileInfo info(workbook);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0;
    return {info.absolutePath(), hasExtension ? name.left(dot) : name, hasExtension ? name.mid(dot) : QString()};
}

bool tableExists(const QString& cs)
{
    platform::Connection c;
    c.setConnectionString(cs);
    return platform::tableListHas(c.tableNames(), RecordTable);
}

RewriteRecord recordAt(const platform::Query& q)
{
    return {q.value(QStringLiteral("id")).toLongLong(),
            q.text(QStringLiteral("时间")),
            q.text(QStringLiteral("文件")),
            q.text(QStringLiteral("备份")),
            q.text(QStringLiteral("替换前摘要")),
            q.text(QStringLiteral("替换后摘要")),
            q.text(QStringLiteral("各条数目")),
            q.text(QStringLiteral("已撤销")) == QLatin1String("1")};
}

} // namespace

QString newBackupPath(const QString& workbook, const QDateTime& at)
{
    const NameParts p = partsOf(workbook);
    const QString stamp = at.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1;; ++n) {
        const QString label
            = n == 1 ? QStringLiteral("%1 %2").arg(Label, stamp) : QStringLiteral("%1 %2-%3").arg(Label, stamp).arg(n);
        const QString candidate = QDir(p.folder).filePath(QStringLiteral("%1(%2)%3").arg(p.stem, label, p.extension));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QStringList backupsOf(const QString& workbook)
{
    const NameParts p = partsOf(workbook);
    const QRegularExpression shape(QStringLiteral("^%1\\(%2 \\d{8}-\\d{6}(-\\d+)?\\)%3$")
                                       .arg(QRegularExpression::escape(p.stem), QRegularExpression::escape(Label),
                                            QRegularExpression::escape(p.extension)));
    QStringList found;
    const QDir folder(p.folder);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        if (shape.match(name).hasMatch())
            found << name;
    // The time in the name sorts as text.
    std::sort(found.begin(), found.end());
    for (QString& name : found)
        name = folder.filePath(name);
    return found;
}

QStringList pruneBackups(const QString& workbook, int keep)
{
    QStringList left;
    const QStringList all = backupsOf(workbook);
    for (int i = 0; i + qMax(keep, 1) < all.size(); ++i)
        if (!QFile::remove(all[i]))
            left << all[i];
    return left;
}

void addRewriteRecord(const QString& cs, const RewriteRecord& r)
{
    platform::Query q;
    q.setConnectionString(cs);
    if (!tableExists(cs)) {
        q.setSql(CreateRecordTable);
        q.execute();
    }
    q.setSql(QStringLiteral(
        "insert into thjl (时间,文件,备份,替换前摘要,替换后摘要,各条数目,已撤销) values (?,?,?,?,?,?,?)"));
    q.setParams({r.time, r.file, r.backup, r.digestBefore, r.digestAfter, r.counts, QStringLiteral("0")});
    q.execute();
}

QList<RewriteRecord> rewriteRecords(const QString& cs, int max)
{
    QList<RewriteRecord> out;
    if (!tableExists(cs))
        return out;
    platform::Query q;
    q.setConnectionString(cs);
    q.setSql(SelectRecords);
    q.open();
    for (q.first(); !q.eof() && out.size() < max; q.next())
        out << recordAt(q);
    return out;
}

std::optional<RewriteRecord> lastRewriteOf(const QString& cs, const QString& file)
{
    if (!tableExists(cs))
        return std::nullopt;
    platform::Query q;
    q.setConnectionString(cs);
    q.setSql(SelectRecords);
    q.open();
    for (q.first(); !q.eof(); q.next())
        if (q.text(QStringLiteral("文件")) == file)
            return recordAt(q);
    return std::nullopt;
}

void markUndone(const QString& cs, qint64 id)
{
    platform::Query q;
    q.setConnectionString(cs);
    q.setSql(QStringLiteral("update thjl set 已撤销='1' where id=?"));
    q.setParams({id});
    q.execute();
}

} // namespace unitrecoder
