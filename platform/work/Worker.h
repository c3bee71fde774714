#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// A thread for the programs' background work (reading a table's rows, counting them, an
// export, a workbook's rewrite), so the window goes on answering meanwhile. Jobs run on it one
// at a time, in the order they were posted: whatever one database session or file a worker's
// jobs share is never used by two threads at once. The thread starts with the first job.
//
// A job reports back with deliver() to an object on the GUI thread that outlives it, usually
// the one that owns the Worker: destroying the Worker drops the jobs not yet begun and waits
// for the one under way (cancel it first, e.g. through its database session, so the wait is
// short).
class Worker {
public:
    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> job);
    // No job under way or waiting.
    bool isIdle() const;
    // Waits until every job posted so far has run; false when `timeoutMs` passed first
    // (-1 waits as long as it takes).
    bool waitIdle(int timeoutMs = -1) const;

private:
    void run();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Runs `call` on `receiver`'s thread, after the events already waiting there. Called from a
// job, with a receiver that outlives the job (see Worker); a receiver destroyed before the
// call's turn drops it.
void deliver(QObject* receiver, std::function<void()> call);

} // namespace platform
