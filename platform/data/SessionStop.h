#pragma once

#include "Backend.h"

#include <atomic>
#include <mutex>

namespace platform {

// The database session a worker thread is using, as the GUI thread sees it: stop() cancels
// what the session is doing at the database (a select being run, a fetch waiting for rows), so
// a worker blocked there returns with an error and can be joined. The worker attaches its
// session while it uses it (Attached), and checks stopped() after attaching, so a stop() that
// came before the session existed is not lost.
class SessionStop {
public:
    void stop()
    {
        m_stopped = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_session)
            m_session->cancel();
    }
    bool stopped() const { return m_stopped; }

    class Attached {
    public:
        Attached(SessionStop& stop, Session* session)
            : m_stop(stop)
        {
            std::lock_guard<std::mutex> lock(m_stop.m_mutex);
            m_stop.m_session = session;
        }
        ~Attached()
        {
            std::lock_guard<std::mutex> lock(m_stop.m_mutex);
            m_stop.m_session = nullptr;
        }
        Attached(const Attached&) = delete;
        Attached& operator=(const Attached&) = delete;

    private:
        SessionStop& m_stop;
    };

private:
    std::mutex m_mutex; // held while cancelling, so the session is not destroyed meanwhile
    Session* m_session = nullptr;
    std::atomic<bool> m_stopped{false};
};

} // namespace platform
