#include "PgServer.h"
#include "data/Backend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "odbc/DataSources.h"
#include "registry/Registry.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform;
using testsupport::PgServer;

namespace {

std::unique_ptr<Session> openServer()
{
    return openOdbcSession(ConnectionString(PgServer::shared().connectionString()));
}

std::vector<Row> readAll(ResultCursor& cursor, std::size_t block = 1000)
{
    std::vector<Row> rows;
    while (cursor.fetch(block, rows)) {
    }
    return rows;
}

QStringList column(const std::vector<Row>& rows, std::size_t c)
{
    QStringList out;
    for (const Row& r : rows)
        out.append(r.values.at(c).isValid() ? r.values.at(c).toString() : QStringLiteral("<null>"));
    return out;
}

} // namespace

TEST(OdbcBackend, UserListWithChineseAlias)
{
    REQUIRE_PG_SERVER();
    auto session = openServer();
    auto cursor = session->select(QStringLiteral("SELECT username as 用户 FROM ALL_USERS  order by 用户"), {});
    EXPECT_EQ(cursor->fieldNames(), QStringList{QStringLiteral("用户")});
    auto rows = readAll(*cursor);
    EXPECT_EQ(column(rows, 0), (QStringList{"BUDGETCORE", "EMPTYOWNER", "LEDGERMAIN"}));
}
