// StatusBoard: the kiosk's state as the JSON of GET /api/status, written by
// the main thread every tick and read by the server's threads (each holds
// the lock for one string copy).
#ifndef THERMAL_SCREEN_STATUSBOARD_H
#define THERMAL_SCREEN_STATUSBOARD_H

#include <Mutex.h>

#include <string>

namespace screen {

class StatusBoard {
public:
    void set(std::string json) EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        m_json.swap(json);
    }
    std::string get() EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        return m_json;
    }

private:
    Mutex m_mutex;
    std::string m_json GUARDED_BY(m_mutex) = "{}";
};

}  // namespace screen

#endif
