#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <vector>
#include <functional>
#include <memory>

class QObject;
namespace platform {
class Worker;
}

// The row count of the shown table, asked for by the user: a count statement run on a thread
// of its own, through its own session (a count over a large table can take a while, and the
// window stays usable meanwhile). The answer is handed to the window on the GUI thread.
class RowCountRun {
public:
    // Called on `receiver`'s thread: the count, or -1 and why it failed.
    using Done = std::function<void(qint64 count, const QString& error)>;

    RowCountRun();
    ~RowCountRun(); // stops a count under way and waits for it
    RowCountRun(const RowCountRun&) = delete;
    RowCountRun& operator=(const RowCountRun&) = delete;

    void start(const QString& connectionString, const QString& sql, const std::vector<QVariant>& params,
               QObject* receiver, Done done);
    bool isRunning() const;
    // Cancels the statement at the database and waits for the count to end; no answer is handed
    // over.
    void stopAndWait();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<platform::Worker> m_worker;
};
