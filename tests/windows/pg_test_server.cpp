// Linux side of the Windows tests: starts the PostgreSQL test server (PgServer), prints where it
// is (one "NAME=value" line each: the folder, the port, the ODBC folder) and keeps it until its
// standard input is closed; then stops it and removes its folder. scripts/windows/test.sh
// starts this, hands the values to the tests under wine, and closes the pipe at the end.
#include "PgServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testsupport::PgServer& pg = testsupport::PgServer::shared();
    if (!pg.ok()) {
        std::cerr << "pg_test_server: " << pg.error().toStdString() << "\n";
        return 1;
    }
    std::cout << "FINANCETOOLS_TEST_PG_ROOT=" << pg.socketDir().chopped(5).toStdString() << "\n"
              << "FINANCETOOLS_TEST_PG_PORT=" << pg.port() << "\n"
              << "ODBCSYSINI=" << pg.odbcDir().toStdString() << "\n"
              << "ODBCINI=" << pg.odbcDir().toStdString() << "/odbc.ini\n"
              << "READY" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) { }
    pg.stop();
    return 0;
}
