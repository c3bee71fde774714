#pragma once

#include "data/Backend.h"

#include <mutex>

// The database session a worker thread is using, as the GUI thread sees it: stop() cancels
// what the session is doing at the database (a select being run, a fetch waiting for rows), so
// a worker blocked there returns with an error and can be joined. The worker attaches its
// session while it uses it (Attached), and checks its own cancel flag after attaching, so a
// stop() that came before the session existed is not lost.
class SessionStop {
public:
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_session)
            m_session->cancel();
    }

    class Attached {
    public:
        Attached(SessionStop& stop, platform::Session* session)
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
    platform::Session* m_session = nullptr;
};
