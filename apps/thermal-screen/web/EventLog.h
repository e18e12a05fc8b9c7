// EventLog: the kiosk's event lines (the same as on the terminal) for the
// kiosk screen and for other programs (server-sent events).
//
// The main thread appends through the Console's LineListener; client threads
// read the events after the one they saw last. The log keeps the newest
// kCapacity events: a client that fell further behind continues with the
// oldest one kept.
#ifndef THERMAL_SCREEN_EVENTLOG_H
#define THERMAL_SCREEN_EVENTLOG_H

#include <Mutex.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/Console.h"
#include "web/ChangeListener.h"

namespace screen {

struct LoggedEvent {
    uint64_t id = 0;  // 1, 2, ... in order
    double timeS = 0.0;
    std::string subject, event, details;
    std::string json() const;  // {"id":..,"time":..,"subject":..,"event":..,"details":..}
};

class EventLog : public LineListener {
public:
    static constexpr size_t kCapacity = 500;

    // Main thread (through the Console).
    void onLine(double timeS, const std::string& subject, const std::string& event,
                const std::string& details) override EXCLUDES(m_mutex);

    // Client threads: the events with an id above `after` (all, when
    // `after` is above every id given out), oldest first; waits up to
    // timeout for one when there is none. Empty on timeout or once closed.
    std::vector<LoggedEvent> after(uint64_t after, std::chrono::milliseconds timeout)
        EXCLUDES(m_mutex);
    // Any thread: the listener told of each new event and of the close from
    // now on (nullptr: none); it must outlive its time here.
    void setListener(ChangeListener* listener) EXCLUDES(m_mutex);
    // Ends every wait in after(), now and later.
    void close() EXCLUDES(m_mutex);
    bool closed() EXCLUDES(m_mutex);

private:
    Mutex m_mutex;
    std::condition_variable_any m_added;
    std::deque<LoggedEvent> m_events GUARDED_BY(m_mutex);
    uint64_t m_lastId GUARDED_BY(m_mutex) = 0;
    bool m_closed GUARDED_BY(m_mutex) = false;
    ChangeListener* m_listener GUARDED_BY(m_mutex) = nullptr;
};

}  // namespace screen

#endif
