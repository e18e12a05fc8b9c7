// StatusBoard: the kiosk's state as two JSON texts, written by the main
// thread every tick and read by the server's threads (each holds the lock
// for one string copy):
//   public    GET /api/status and the `status` events of /api/events: only
//             the live state of the person in front;
//   operator  GET /api/operator/status and /api/operator/events: the rest.
// One version number counts the changes of either text; an unchanged text
// set again is no change, so the event streams stay quiet between changes.
#ifndef THERMAL_SCREEN_STATUSBOARD_H
#define THERMAL_SCREEN_STATUSBOARD_H

#include <Mutex.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>

namespace screen {

class StatusBoard {
public:
    // Main thread.
    void setPublic(std::string json) EXCLUDES(m_mutex) { replace(false, std::move(json)); }
    void setOperator(std::string json) EXCLUDES(m_mutex) { replace(true, std::move(json)); }

    // Server threads.
    std::string publicJson() EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        return m_public;
    }
    std::string operatorJson() EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        return m_operator;
    }
    // Waits up to timeout for a version above afterVersion; returns the
    // current version (afterVersion itself on timeout).
    uint64_t waitChange(uint64_t afterVersion, std::chrono::milliseconds timeout)
        EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        m_changed.wait_for(m_mutex, timeout,
                           [&]() REQUIRES(m_mutex) { return m_version > afterVersion; });
        return m_version;
    }

private:
    void replace(bool operatorText, std::string json) EXCLUDES(m_mutex) {
        {
            MutexLock lock(m_mutex);
            std::string& text = operatorText ? m_operator : m_public;
            if (text == json) return;
            text.swap(json);
            ++m_version;
        }
        m_changed.notify_all();
    }

    Mutex m_mutex;
    std::condition_variable_any m_changed;
    std::string m_public GUARDED_BY(m_mutex) = "{}";
    std::string m_operator GUARDED_BY(m_mutex) = "{}";
    uint64_t m_version GUARDED_BY(m_mutex) = 0;
};

}  // namespace screen

#endif
