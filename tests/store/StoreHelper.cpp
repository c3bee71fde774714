// A second program on a store: waits for "go" on its input, then appends rows to thdwlb and
// reads the table back after each, while the test program does the same.
// Arguments: store path, password, number of rows, text prefix.
#include "data/Backend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "store/StoreBackend.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: store_helper <store> <password> <rows> <prefix>\n";
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString password = QString::fromLocal8Bit(argv[2]);
    const int rows = std::atoi(argv[3]);
    const QString prefix = QString::fromLocal8Bit(argv[4]);
    try {
        auto session = platform::openStoreSession(
            platform::ConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=ReadWrite;"
                                                      "Jet OLEDB:Database Password=%2")
                                           .arg(path, password)));
        const QString sql = QStringLiteral("select 替换单位编码,新单位编码,id from thdwlb order by 替换单位编码");
        auto writer = session->writerFor(sql, session->select(sql, {})->fieldNames());
        if (!writer) {
            std::cerr << "no writer\n";
            return 1;
        }
        std::cout << "ready" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        for (int i = 0; i < rows; ++i) {
            writer->insert({QStringLiteral("替换单位编码")}, {prefix + QString::number(i)});
            std::vector<platform::Row> all;
            auto cursor = session->select(sql, {});
            while (cursor->fetch(1000, all)) { }
        }
        std::cout << "done" << std::endl;
    } catch (const platform::DataError& e) {
        std::cerr << e.message().toStdString() << std::endl;
        return 1;
    }
    return 0;
}
