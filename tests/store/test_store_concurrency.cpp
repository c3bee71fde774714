// Several connections of one program, and a second program, on one store at once.
#include "StoreTestSupport.h"
#include "store/StoreDb.h"

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <set>
#include <thread>

using namespace platform;
using namespace storetest;

namespace {

// Sets up a password-protected store in a temporary folder and uses it from several sessions,
// threads and processes at once. SetUp() creates the file and its table through a short-lived
// session; each test then opens sessions of its own with openSession(). Writers add rows through
// writerFor(), and separate sessions read the table back to see whether every write arrived. The
// waiting test depends on a strict order between its threads, kept by promises, and the last test
// exchanges ready and go lines with a helper process.
class StoreConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.filePath(QStringLiteral("ysdw.mdb"));
        createStore(createString(m_path, QStringLiteral("8056")));
        // The session is a temporary that closes at the end of this statement, so a test starts
        // with the table in place and no connection open.
        openSession()->execute(CreateThdwlb, {});
    }
    std::unique_ptr<Session> openSession() const
    {
        return openStoreSession(openString(m_path, QStringLiteral("8056")));
    }

    // Sessions are locals of the test body and are gone before this member is destroyed, so the
    // folder is removed only after they have closed.
    QTemporaryDir m_dir;
    QString m_path;
};

// The column order matters: the tests read the code at index 0 and the text changed by the other
// connection at index 1.
const QString ListSql = QStringLiteral("select 替换单位编码,新单位编码,id from thdwlb order by 替换单位编码");

// Being a set, it drops repeats, so its size counts distinct codes.
std::set<QString> codes(Session& s)
{
    std::set<QString> out;
    for (const Row& r : readAll(s, ListSql))
        out.insert(r.values[0].toString());
    return out;
}

} // namespace

TEST_F(StoreConcurrency, ConnectionsOfOneProgramInterleaveWritesAndReads)
{
    auto a = openSession();
    auto b = openSession();
    auto c = openSession(); // open throughout, reads only
    auto wa = a->writerFor(ListSql, a->select(ListSql, {})->fieldNames());
    auto wb = b->writerFor(ListSql, b->select(ListSql, {})->fieldNames());
    ASSERT_TRUE(wa && wb);
    for (int i = 0; i < 40; ++i) {
        // The number is padded to two digits, so i = 7 gives a07. The returned row is what the
        // other connection uses below to address it.
        const Row ra
            = wa->insert({QStringLiteral("替换单位编码")}, {QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0'))});
        const Row rb
            = wb->insert({QStringLiteral("替换单位编码")}, {QStringLiteral("b%1").arg(i, 2, 10, QLatin1Char('0'))});
        // Each connection changes the other's row and sees the other's writes at once.
        wb->update(ra, {QStringLiteral("新单位编码")}, {QStringLiteral("by b")});
        wa->update(rb, {QStringLiteral("新单位编码")}, {QStringLiteral("by a")});
        // Two rows are added per round, so both sessions must see 2 after the first round and 80
        // after the last.
        EXPECT_EQ(readAll(*a, ListSql).size(), static_cast<std::size_t>(2 * (i + 1)));
        EXPECT_EQ(readAll(*c, ListSql).size(), static_cast<std::size_t>(2 * (i + 1)));
    }
    for (const Row& r : readAll(*c, ListSql))
        EXPECT_EQ(r.values[1].toString(),
                  r.values[0].toString().startsWith('a') ? QStringLiteral("by b") : QStringLiteral("by a"));
}

TEST_F(StoreConcurrency, AWriterWaitsForAnotherToFinishInsteadOfFailing)
{
    auto a = openSession();
    auto b = openSession();
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write, and the
        // lock is held until COMMIT.
        b->execute(QStringLiteral("BEGIN IMMEDIATE"), {});
        b->execute(QStringLiteral("insert into thdwlb (替换单位编码) values ('held')"), {});
        // Signalled only after the insert, so the main thread goes on when the lock is certainly
        // held.
        locked.set_value();
        release.get_future().wait();
        b->execute(QStringLiteral("COMMIT"), {});
    });
    locked.get_future().wait();
    // The holder lets go once this write has begun to wait for it, and not before: a write that
    // never waited would leave `waiting` unset and fail below.
    struct Waiting {
        std::promise<void> started;
        std::atomic<bool> told{false};
    } waiting;
    // Fetched before the hook is installed, so the future is ready before anything can signal it.
    std::future<void> waited = waiting.started.get_future();
    store::setBusyWaitHook(
        [](void* p) {
            auto* w = static_cast<Waiting*>(p);
            // The hook may be called repeatedly during one wait, and setting a promise twice
            // throws. The exchange lets only the first call through.
            if (!w->told.exchange(true))
                w->started.set_value();
        },
        &waiting);
    std::thread releaser([&] {
        // The limit keeps a missing wait from hanging the test: after two minutes the check fails,
        // but the holder is still released and the threads can be joined.
        const bool sawWait = waited.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        EXPECT_TRUE(sawWait) << "the second write never waited for the first";
        release.set_value();
    });
    // Runs on the main thread and blocks until the holder commits; the result 1 is the number of
    // rows inserted.
    EXPECT_EQ(a->execute(QStringLiteral("insert into thdwlb (替换单位编码) values ('waited')"), {}), 1);
    releaser.join();
    holder.join();
    // The hook points at a local object, so it is removed before that object goes out of scope.
    store::setBusyWaitHook(nullptr, nullptr);
    EXPECT_EQ(codes(*a), (std::set<QString>{"held", "waited"}));
}

TEST_F(StoreConcurrency, TwoProgramsWriteTheSameStore)
{
    constexpr int Rows = 150;
    auto mine = openSession();
    auto reader = openSession();
    auto writer = mine->writerFor(ListSql, mine->select(ListSql, {})->fieldNames());
    ASSERT_TRUE(writer);

    QProcess helper;
    helper.start(QStringLiteral(STORE_HELPER),
                 {m_path, QStringLiteral("8056"), QString::number(Rows), QStringLiteral("other")});
    ASSERT_TRUE(helper.waitForStarted(10000));
    // The helper prints ready once its session and writer are open, and then waits for a line.
    // Start-up time therefore does not eat into the period in which both programs write.
    ASSERT_TRUE(helper.waitForReadyRead(30000)) << helper.readAllStandardError().toStdString();
    ASSERT_EQ(helper.readLine().trimmed(), QByteArray("ready"));
    helper.write("go\n");

    for (int i = 0; i < Rows; ++i) {
        writer->insert({QStringLiteral("替换单位编码")}, {QStringLiteral("mine%1").arg(i)});
        // Reading after each insert, as the helper does too, mixes reads from one process with
        // writes from the other.
        readAll(*reader, ListSql);
    }
    ASSERT_TRUE(helper.waitForFinished(120000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    // The helper exits with 1 on a DataError, so a write or read that failed on its side shows up
    // here with its message.
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();

    const std::set<QString> all = codes(*reader);
    // Both programs add 150 rows with their own prefix, so 300 distinct codes mean that no insert
    // was lost.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(2 * Rows));
    for (int i = 0; i < Rows; ++i) {
        EXPECT_EQ(all.count(QStringLiteral("mine%1").arg(i)), 1u);
        EXPECT_EQ(all.count(QStringLiteral("other%1").arg(i)), 1u);
    }
}
