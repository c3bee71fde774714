#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// tnsnames.ora in the program folder: the one entry the login writes, and the login window's
// reading of host, port and SID back from it.
namespace schemaviewer::tnsnames {

QString fileName(); // "tnsnames.ora"

// The twelve lines of the entry, each ended by CR LF, in GBK. The field texts go in exactly
// as typed.
QByteArray entryBytes(const QString& sid, const QString& host, const QString& port);

// Replaces `path` whole with the entry (a temporary file renamed over it, so a failed write
// leaves the old file as it was). Empty when written; else what to tell the user, naming the
// file, with the system's words below.
QString write(const QString& path, const QString& sid, const QString& host, const QString& port);

struct Fields {
    QString host;
    QString port;
    QString sid;
};

// The file's lines as GBK bytes, split at CR, LF or CR LF (a UTF-8 file is taken as UTF-8).
QList<QByteArray> lines(const QByteArray& fileBytes);

// The login window's reading of one line: keywords found as whole words in the upper-cased
// line (HOST inside LOCALHOST is none), values between "=" and ")". Every matching line
// overwrites the fields it sets.
void readLine(const QByteArray& line, Fields& fields);

// All lines in order, the last match winning.
void read(const QByteArray& fileBytes, Fields& fields);

} // namespace schemaviewer::tnsnames
