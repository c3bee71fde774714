// One running copy of a program on its store, driven line by line from standard input, so a
// test can run several copies at once as separate processes. It reaches the store the way the
// program does: the same strings and statements, one connection per component, a fresh
// connection for each look-up.
//
// Arguments: ysdw|tablecy STORE [PASSWORD]
// Commands (one answer line each): open, lookup, add TEXT, quit.
#include "data/Backend.h"
#include "data/Connection.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "store/StoreBackend.h"

#include <QCoreApplication>
#include <QFile>
#include <iostream>
#include <memory>
#include <string>

namespace {

struct Program {
    QString createString;
    QString openString;
    QString table;
    QString createTable;
    QString list;       // the list the rows are added through
    QString field;      // the field an added row's text goes into
    QString secondList; // a further list open beside it (empty: none)
};

Program programFor(const QString& kind, const QString& path, const QString& password)
{
    Program p;
    if (kind == QLatin1String("ysdw")) {
        // unitrecoder's ysdw.mdb: budget units and replacements, with a password.
        p.createString
            = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Jet OLEDB:Database Password=%2")
                  .arg(path, password);
        p.openString = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=ReadWrite;Persist Security "
                                      "Info=false;Jet OLEDB:Database Password=%2")
                           .arg(path, password);
        p.table = QStringLiteral("thdwlb");
        p.createTable = QStringLiteral("Create table thdwlb (ID  Counter,替换单位编码 varchar(10),替换单位名称 "
                                       "varchar(26),新单位编码 varchar(10),新单位名称 varchar(26),primary key (id))");
        p.list = QStringLiteral(
            "select 替换单位编码,替换单位名称,新单位编码,新单位名称,id from thdwlb order by 替换单位编码");
        p.field = QStringLiteral("替换单位编码");
        p.secondList = QStringLiteral("select name from sqlite_master");
    } else {
        // schemaviewer's table.mdb: the frequent-table list, no password.
        p.createString = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(path);
        p.openString
            = QStringLiteral(
                  "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=ReadWrite;Persist Security Info=false;")
                  .arg(path);
        p.table = QStringLiteral("tablecy");
        p.createTable = QStringLiteral("Create table tablecy (ID  Counter,常用数据表 varchar(200),primary key (id))");
        p.list = QStringLiteral("select 常用数据表,id from tablecy  order by 常用数据表");
        p.field = QStringLiteral("常用数据表");
    }
    return p;
}

void answer(const QString& line) { std::cout << line.toStdString() << std::endl; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::cerr << "usage: store_client ysdw|tablecy STORE [PASSWORD]\n";
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    const Program program
        = programFor(QString::fromLocal8Bit(argv[1]), path, argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());

    platform::Connection con1;
    platform::Query list;
    platform::Query second;
    platform::Query scratch;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString command = QString::fromStdString(line);
        try {
            if (command == QLatin1String("open")) {
                if (!QFile::exists(path))
                    platform::createStore(platform::ConnectionString(program.createString));
                con1.setConnectionString(program.openString);
                list.setConnectionString(program.openString);
                if (!platform::tableListHas(con1.tableNames(), program.table)) {
                    list.setSql(program.createTable);
                    list.execute();
                }
                list.setSql(program.list);
                list.open();
                if (!program.secondList.isEmpty()) {
                    second.setConnectionString(program.openString);
                    second.setSql(program.secondList);
                    second.open();
                }
                answer(QStringLiteral("opened %1").arg(QCoreApplication::applicationPid()));
            } else if (command == QLatin1String("lookup")) {
                scratch.close();
                scratch.setConnectionString(program.openString);
                scratch.setSql(program.list);
                scratch.open();
                con1.close();
                con1.tableNames();
                answer(QStringLiteral("looked %1").arg(scratch.rowCount()));
            } else if (command.startsWith(QLatin1String("add "))) {
                list.append();
                list.setValue(program.field, command.mid(4));
                list.post();
                answer(QStringLiteral("added %1").arg(list.value(QStringLiteral("id")).toLongLong()));
            } else if (command == QLatin1String("quit")) {
                answer(QStringLiteral("bye"));
                return 0;
            } else {
                answer(QStringLiteral("error unknown command"));
            }
        } catch (const platform::DataError& e) {
            answer(QStringLiteral("error ") + e.message().simplified());
        }
    }
    return 0;
}
