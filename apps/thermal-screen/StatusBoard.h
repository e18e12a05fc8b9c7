// StatusBoard: the kiosk's state as two JSON texts, the public one (the
// person in front) and the operator's, written by the main thread and read
// by the server's threads (each holds the lock for one string copy). A
// version number grows on every change of either, so that an event stream
// can wait for the next change.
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
    void setPublic(std::string json) EXCLUDES(m_mutex) { set(true, std::move(json)); }
    void setOperator(std::string json) EXCLUDES(m_mutex) { set(false, std::move(json)); }

    // Server threads.
    std::string publicJson() EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        return m_public;
    }
    std::string operatorJson() EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        return m_operator;
    }
    // Waits up to timeout for a version above afterVersion; the current one.
    uint64_t waitChange(uint64_t afterVersion, std::chrono::milliseconds timeout)
        EXCLUDES(m_mutex) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        MutexLock lock(m_mutex);
        while (m_version <= afterVersion &&
               m_changed.wait_until(lock, deadline) == std::cv_status::no_timeout) {
        }
        return m_version;
    }

private:
    void set(bool isPublic, std::string json) EXCLUDES(m_mutex) {
        {
            MutexLock lock(m_mutex);
            std::string& text = isPublic ? m_public : m_operator;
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
    uint64_t m_version GUARDED_BY(m_mutex) = 1;
};

}  // namespace screen

#endif
