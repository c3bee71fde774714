/*
 * Gives the store tests the programs' SQL and connection strings, plus small helpers for reading
 * results and capturing failures. A test creates a store with createString(), opens it with
 * openString(), runs the Create and Select texts on a session and collects rows with readAll().
 * messageOf() and userTextOf() run a piece of code and turn a DataError into text that can be
 * compared.
 */
#pragma once

#include "data/Backend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "prompts/FailureText.h"
#include "store/StoreBackend.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace storetest {

// The statements and strings the programs use, as they write them.
inline const QString CreateYsdw = QStringLiteral(
    "Create table ysdw (ID  Counter,预算单位编码 varchar(10),预算单位名称 varchar(26),primary key (id))");
inline const QString CreateThdwlb = QStringLiteral(
    "Create table thdwlb (ID  Counter,替换单位编码 varchar(10),替换单位名称 varchar(26),新单位编码 varchar(10),"
    "新单位名称 varchar(26),primary key (id))");
inline const QString CreateTablecy
    = QStringLiteral("Create table tablecy (ID  Counter,常用数据表 varchar(200),primary key (id))");
inline const QString SelectYsdw
    = QStringLiteral("select 预算单位编码,预算单位名称,id from ysdw  order by 预算单位编码");
inline const QString SelectThdwlb
    = QStringLiteral("select 替换单位编码,替换单位名称,新单位编码,新单位名称,id from thdwlb order by 替换单位编码");
inline const QString SelectTablecy = QStringLiteral("select 常用数据表,id from tablecy  order by 常用数据表");

// A null password leaves the password clause out, while an empty but non-null one still adds the
// clause with nothing after it. A test picks a store without a password by passing QString().
inline platform::ConnectionString createString(const QString& path, const QString& password)
{
    QString s = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(path);
    if (!password.isNull())
        s += QStringLiteral("Jet OLEDB:Database Password=") + password;
    return platform::ConnectionString(s);
}

// Follows the same rule for a null password as createString(), and adds the access mode used for
// opening.
inline platform::ConnectionString openString(const QString& path, const QString& password)
{
    QString s
        = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=ReadWrite;Persist Security Info=false;")
              .arg(path);
    if (!password.isNull())
        s += QStringLiteral("Jet OLEDB:Database Password=") + password;
    return platform::ConnectionString(s);
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every row of a select, read through a session of its own.
inline std::vector<platform::Row> readAll(platform::Session& s, const QString& sql, const platform::Params& p = {})
{
    std::vector<platform::Row> rows;
    auto cursor = s.select(sql, p);
    // The work is done in the condition. The vector is not cleared between calls, so the batches
    // collect in it until fetch() returns false.
    while (cursor->fetch(100, rows)) { }
    return rows;
}

// An empty result means that no DataError was thrown. Exceptions of other types are not caught
// here and reach the test.
inline QString messageOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const platform::DataError& e) {
        return e.message();
    }
    return QString();
}

// What the user reads about the failure: the words for its kind, then its own message.
inline QString userTextOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const platform::DataError& e) {
        // Takes the text from failureText(), so it covers the wording shown to the user, whereas
        // messageOf() returns the bare message.
        return platform::failureText(e).toString();
    }
    return QString();
}

} // namespace storetest
