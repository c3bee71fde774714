#pragma once

// What stays of each rewrite of a salary workbook: a backup of its own beside the workbook,
// named by the date and time of the rewrite (the last few kept, never one replaced by the
// next), and a record in the store (time, file, digests before and after, counts per row)
// from which the last rewrite of a file can be undone and every rewrite looked up.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace unitrecoder {

// "工资数据.xls" rewritten at 2024-05-01 10:30:15 is kept as "工资数据(替换前 20240501-103015).xls";
// a name already taken gets "-2", "-3", ... after the time.
QString newBackupPath(const QString& workbook, const QDateTime& at);
// The backups of `workbook` made this way, oldest first.
QStringList backupsOf(const QString& workbook);
// Removes the oldest backups beyond `keep`; gives the ones it could not remove.
QStringList pruneBackups(const QString& workbook, int keep);

struct RewriteRecord {
    qint64 id = -1;
    QString time; // "yyyy-MM-dd HH:mm:ss", local time
    QString file;
    QString backup;
    QString digestBefore;
    QString digestAfter;
    QString counts; // one line per row of the list: "old → final：n"
    bool undone = false;
};

// The record table, made in the store at the first rewrite.
void addRewriteRecord(const QString& storeConnectionString, const RewriteRecord& record);
// The newest record first; none when the table does not exist yet.
QList<RewriteRecord> rewriteRecords(const QString& storeConnectionString, int max);
std::optional<RewriteRecord> lastRewriteOf(const QString& storeConnectionString, const QString& file);
void markUndone(const QString& storeConnectionString, qint64 id);

} // namespace unitrecoder
