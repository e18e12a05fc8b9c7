#include "web/EventLog.h"

#include <nlohmann/json.hpp>

namespace screen {

std::string LoggedEvent::json() const {
    return nlohmann::json{
        {"id", id}, {"time", timeS}, {"subject", subject}, {"event", event}, {"details", details}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void EventLog::onLine(double timeS, const std::string& subject, const std::string& event,
                      const std::string& details) {
    MutexLock lock(m_mutex);
    m_events.push_back({++m_lastId, timeS, subject, event, details});
    if (m_events.size() > kCapacity) m_events.pop_front();
    m_added.notify_all();
    if (m_listener) m_listener->changed();
}

void EventLog::setListener(ChangeListener* listener) {
    MutexLock lock(m_mutex);
    m_listener = listener;
}

std::vector<LoggedEvent> EventLog::after(uint64_t after, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(m_mutex);
    // An id never given out was seen on an earlier run of the program: this
    // log is new to the client.
    if (after > m_lastId) after = 0;
    while (timeout.count() > 0 && !m_closed && m_lastId <= after) {
        if (m_added.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    if (m_closed || m_lastId <= after) return {};
    // Ids are consecutive: the first wanted one sits at a known place.
    const uint64_t firstKept = m_events.front().id;
    const size_t from = after < firstKept ? 0 : static_cast<size_t>(after + 1 - firstKept);
    return {m_events.begin() + static_cast<std::ptrdiff_t>(from), m_events.end()};
}

void EventLog::close() {
    MutexLock lock(m_mutex);
    m_closed = true;
    m_added.notify_all();
    if (m_listener) m_listener->changed();
}

bool EventLog::closed() {
    MutexLock lock(m_mutex);
    return m_closed;
}

}  // namespace screen
