// Several copies of a program on one store, each a process of its own, started and ended in
// the order a clerk's day gives: no saved row is lost, no two rows share an id, and the
// write-ahead log stays in place while any copy runs.
#include "StoreTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>

using namespace platform;
using namespace storetest;

namespace {

// One copy of the program, driven by store_client.
class Copy {
public:
    Copy(const QString& kind, const QString& store, const QString& password)
    {
        QStringList args{kind, store};
        if (!password.isNull())
            args << password;
        m_process.start(QStringLiteral(STORE_CLIENT), args);
    }
    ~Copy()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    // Sends one command and gives its answer line.
    QString run(const QString& command)
    {
        m_process.write(command.toUtf8() + '\n');
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return QStringLiteral("<no answer: %1>").arg(QString::fromUtf8(m_process.readAllStandardError()));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    qint64 pid() const { return m_process.processId(); }

    bool quit()
    {
        const QString bye = run(QStringLiteral("quit"));
        return bye == QLatin1String("bye") && m_process.waitForFinished(60000)
            && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
};

// The inode of a file, 0 when it does not exist.
ino_t inodeOf(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Whether /proc/locks lists a lock that process `pid` holds on the file; nullopt where the
// system does not tell.
std::optional<bool> holdsLock(qint64 pid, const QString& path)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray inode = QByteArray::number(static_cast<qulonglong>(inodeOf(path)));
    // "1: POSIX  ADVISORY  READ 1234 08:01:5678 128 128": the pid, then device and inode.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        for (int i = 0; i + 1 < fields.size(); ++i)
            if (fields.at(i) == QByteArray::number(pid) && fields.at(i + 1).endsWith(':' + inode))
                return true;
    }
    return false;
}

struct StoreKind {
    const char* name;
    const char* kind;     // store_client's program
    const char* file;     // the store's file name
    const char* password; // nullptr: none
    const char* list;     // the list's select
};

void PrintTo(const StoreKind& k, std::ostream* os) { *os << k.name; }

class StoreProcesses : public ::testing::TestWithParam<StoreKind> { };

} // namespace

// Copy A and copy B open the store; A ends; C opens; B and C each add a row. Today's stores in
// write-ahead mode share the log between copies: the copy that ends must not take itself for
// the last one while B still has the store open.
TEST_P(StoreProcesses, ACopyThatEndsLeavesTheOthersTheirLogAndRows)
{
    const StoreKind& k = GetParam();
    QTemporaryDir dir;
    const QString store = dir.filePath(QString::fromUtf8(k.file));
    const QString wal = store + QStringLiteral("-wal");
    const QString password = k.password ? QString::fromUtf8(k.password) : QString();

    Copy a(QString::fromUtf8(k.kind), store, password);
    ASSERT_TRUE(a.run(QStringLiteral("open")).startsWith(QLatin1String("opened")));
    Copy b(QString::fromUtf8(k.kind), store, password);
    ASSERT_TRUE(b.run(QStringLiteral("open")).startsWith(QLatin1String("opened")));
    // Each look-up opens and closes further connections inside B.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(b.run(QStringLiteral("lookup")).startsWith(QLatin1String("looked")));

    const ino_t log = inodeOf(wal);
    ASSERT_NE(log, 0u) << "the store is not in write-ahead mode";
    if (const std::optional<bool> locked = holdsLock(b.pid(), store)) {
        EXPECT_TRUE(*locked) << "copy B holds no lock on the store it has open";
    }

    ASSERT_TRUE(a.quit());
    EXPECT_EQ(inodeOf(wal), log) << "the log was removed while copy B runs";

    Copy c(QString::fromUtf8(k.kind), store, password);
    ASSERT_TRUE(c.run(QStringLiteral("open")).startsWith(QLatin1String("opened")));
    ASSERT_TRUE(c.run(QStringLiteral("lookup")).startsWith(QLatin1String("looked")));
    EXPECT_EQ(inodeOf(wal), log);

    const QString addedByB = b.run(QStringLiteral("add from B"));
    const QString addedByC = c.run(QStringLiteral("add from C"));
    ASSERT_TRUE(addedByB.startsWith(QLatin1String("added "))) << addedByB.toStdString();
    ASSERT_TRUE(addedByC.startsWith(QLatin1String("added "))) << addedByC.toStdString();
    EXPECT_NE(addedByB, addedByC) << "both rows were given the same id";
    // Each copy sees the other's row through a fresh connection.
    EXPECT_EQ(b.run(QStringLiteral("lookup")), QStringLiteral("looked 2"));
    EXPECT_EQ(inodeOf(wal), log);

    ASSERT_TRUE(b.quit());
    ASSERT_TRUE(c.quit());

    auto session = openStoreSession(openString(store, password));
    std::set<QString> texts;
    std::set<qint64> ids;
    for (const Row& r : readAll(*session, QString::fromUtf8(k.list))) {
        texts.insert(r.values.front().toString());
        ids.insert(r.values.back().toLongLong());
    }
    EXPECT_EQ(texts, (std::set<QString>{QStringLiteral("from B"), QStringLiteral("from C")}));
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids, (std::set<qint64>{addedByB.mid(6).toLongLong(), addedByC.mid(6).toLongLong()}));
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, StoreProcesses,
    ::testing::Values(
        StoreKind{"ysdw", "ysdw", "ysdw.mdb", "8056",
                  "select 替换单位编码,替换单位名称,新单位编码,新单位名称,id from thdwlb order by 替换单位编码"},
        StoreKind{"table", "tablecy", "table.mdb", nullptr, "select 常用数据表,id from tablecy  order by 常用数据表"}),
    [](const ::testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });
