// Linked like the programs (platform_core, no test support) and naming no back end: each
// back end's own registration must have survived the link, and each kind of connection string
// reaches its back end.
#include "data/Backend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::ConnectionString;

namespace {

QString openError(const QString& text)
{
    try {
        platform::openSession(ConnectionString(text));
    } catch (const platform::DataError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST(BackendRegistration, EveryBackEndRegisteredItself)
{
    EXPECT_EQ(platform::registeredBackends(),
              (QList<ConnectionString::Kind>{ConnectionString::Kind::Store, ConnectionString::Kind::Workbook,
                                             ConnectionString::Kind::Odbc}));
}

TEST(BackendRegistration, EachKindOfConnectionStringReachesItsBackEnd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing.mdb")));
    const QString missingBook = QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing.xls")));
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"the store", QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(missing)},
        {"the workbook",
         QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Extended Properties=Excel 8.0;")
             .arg(missingBook)},
        {"ODBC", QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=/nonexistent/driver.so;\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = openError(c.text);
        // Each back end fails in its own words; none is "not available".
        EXPECT_FALSE(message.isEmpty());
        EXPECT_FALSE(message.contains(QStringLiteral("is not available"))) << message.toStdString();
    }
    EXPECT_TRUE(openError(QStringLiteral("Provider=NoSuch.1;")).contains(QStringLiteral("is not available")));
}
