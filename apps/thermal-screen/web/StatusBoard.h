// StatusBoard: the kiosk's state as two JSON texts, written by the main
// thread every tick and read by the server's threads (each holds the lock
// for one string copy):
//   public    GET /api/status and the `status` events of /api/events: only
//             the live state of the person in front;
//   operator  GET /api/operator/status and /api/operator/events: the rest.
// Each text has a version number that counts its changes; an unchanged text
// set again is no change, so the event streams stay quiet between changes.
// A listener (the server's streams) is told of every change.
#ifndef THERMAL_SCREEN_STATUSBOARD_H
#define THERMAL_SCREEN_STATUSBOARD_H

#include <Mutex.h>

#include <cstdint>
#include <string>

#include "web/ChangeListener.h"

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
    // Never blocks: the public or the operator's text and its version.
    std::string text(bool operatorText, uint64_t& version) EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        version = m_versions[operatorText];
        return operatorText ? m_operator : m_public;
    }
    // Any thread: the listener told of each change from now on (nullptr:
    // none); it must outlive its time here.
    void setListener(ChangeListener* listener) EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        m_listener = listener;
    }

private:
    void replace(bool operatorText, std::string json) EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        std::string& text = operatorText ? m_operator : m_public;
        if (text == json) return;
        text.swap(json);
        ++m_versions[operatorText];
        if (m_listener) m_listener->changed();
    }

    Mutex m_mutex;
    std::string m_public GUARDED_BY(m_mutex) = "{}";
    std::string m_operator GUARDED_BY(m_mutex) = "{}";
    uint64_t m_versions[2] GUARDED_BY(m_mutex) = {0, 0};  // public, operator
    ChangeListener* m_listener GUARDED_BY(m_mutex) = nullptr;
};

}  // namespace screen

#endif
