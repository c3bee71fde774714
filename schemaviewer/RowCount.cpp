#include "RowCount.h"

#include "data/SessionStop.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "prompts/FailureText.h"
#include "work/Worker.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>

namespace {

// How often a stop is repeated while waiting for the thread to end.
constexpr int StopRepeatMs = 100;

} // namespace

struct RowCountRun::State {
    platform::SessionStop database;
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable endedCv;
    bool ended = false;
};

RowCountRun::RowCountRun()
    : m_worker(std::make_unique<platform::Worker>())
{
}

RowCountRun::~RowCountRun() { stopAndWait(); }

bool RowCountRun::isRunning() const
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return !m_state->ended;
}

void RowCountRun::start(const QString& connectionString, const QString& sql, const std::vector<QVariant>& params,
                        QObject* receiver, Done done)
{
    stopAndWait();
    m_state = std::make_shared<State>();
    QPointer<QObject> target(receiver);
    m_worker->post([state = m_state, connectionString, sql, params, target, done = std::move(done)] {
        qint64 count = -1;
        QString error;
        try {
            auto session = platform::openSession(platform::ConnectionString(connectionString));
            platform::SessionStop::Attached attached(state->database, session.get());
            if (!state->stopped) {
                auto cursor = session->select(sql, params);
                std::vector<platform::Row> rows;
                cursor->fetch(1, rows);
                bool ok = false;
                if (!rows.empty() && !rows.front().values.empty())
                    count = rows.front().values.front().toString().toLongLong(&ok);
                if (!ok) {
                    count = -1;
                    error = QStringLiteral("数据库没有给出行数。");
                }
            }
        } catch (const std::exception& e) {
            // One line below the rows.
            error = platform::failureReason(e).replace(QStringLiteral("\n\n"), QStringLiteral(" ")).simplified();
        }
        if (!state->stopped && target) {
            QMetaObject::invokeMethod(
                target.data(), [done, count, error] { done(count, error); }, Qt::QueuedConnection);
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ended = true;
        }
        state->endedCv.notify_all();
    });
}

void RowCountRun::stopAndWait()
{
    if (!m_state)
        return;
    m_state->stopped = true;
    // Repeated while waiting: a statement begun just after a stop is cancelled as well.
    for (;;) {
        m_state->database.stop();
        std::unique_lock<std::mutex> lock(m_state->mutex);
        if (m_state->endedCv.wait_for(lock, std::chrono::milliseconds(StopRepeatMs), [this] { return m_state->ended; }))
            break;
    }
    m_state.reset();
}
