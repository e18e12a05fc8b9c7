/*
 * Cuts off connections whose request takes too long. Server threads keep each open connection's
 * socket and deadline in a map, and the thread made by start() scans that map, shuts the sockets
 * that are past their time and sleeps on m_wake until the next one is due. All of them meet at
 * m_mutex, which the scan holds while it sends and shuts, so closed() cannot return in the middle
 * of that.
 */
#include "web/RequestDeadlines.h"

#include <pthread.h>
#include <sys/socket.h>

namespace screen {

RequestDeadlines::RequestDeadlines(std::chrono::milliseconds limit, std::string expiredAnswer)
    : m_limit(limit), m_expiredAnswer(std::move(expiredAnswer)) {}

RequestDeadlines::~RequestDeadlines() { stop(); }

void RequestDeadlines::start() {
    {
        // Cleared before the thread exists: after an earlier stop(), run() would otherwise leave
        // its loop at once.
        MutexLock lock(m_mutex);
        m_stopping = false;
    }
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), "kiosk-deadline");  // for top and benchmarks
}

void RequestDeadlines::stop() {
    {
        MutexLock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void RequestDeadlines::opened(const void* key, int fd) {
    {
        MutexLock lock(m_mutex);
        m_connections[key] = {fd, Clock::now() + m_limit};
    }
    m_wake.notify_all();  // the watchdog may sleep with no deadline at all
}

// No wake-up here: the watchdog at worst wakes at the old deadline, finds nothing due and sleeps
// again.
void RequestDeadlines::answered(const void* key) { setDeadline(key, std::nullopt); }

void RequestDeadlines::restarted(const void* key) {
    setDeadline(key, Clock::now() + m_limit);
    m_wake.notify_all();
}

void RequestDeadlines::closed(const void* key) {
    MutexLock lock(m_mutex);
    m_connections.erase(key);
}

void RequestDeadlines::setDeadline(const void* key, std::optional<Clock::time_point> deadline) {
    MutexLock lock(m_mutex);
    const auto connection = m_connections.find(key);
    // A key that is not in the map is ignored, so a late call cannot bring back a closed
    // connection.
    if (connection != m_connections.end()) connection->second.deadline = deadline;
}

// Sleeps until the nearest deadline (with none, until a request begins),
// so an idle server costs no wake-ups.
void RequestDeadlines::run() {
    MutexLock lock(m_mutex);
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> nearest;
        for (auto& [key, connection] : m_connections) {
            if (!connection.deadline) continue;
            if (*connection.deadline > now) {
                if (!nearest || *connection.deadline < *nearest) nearest = connection.deadline;
                continue;
            }
            // Cleared so that the next pass does not answer and shut this socket again; the entry
            // itself stays until closed().
            connection.deadline.reset();
            if (!m_expiredAnswer.empty())
                send(connection.fd, m_expiredAnswer.data(), m_expiredAnswer.size(),
                     MSG_NOSIGNAL | MSG_DONTWAIT);
            shutdown(connection.fd, SHUT_RDWR);
        }
        if (nearest)
            m_wake.wait_until(m_mutex, *nearest);
        else
            m_wake.wait(m_mutex);
    }
}

}  // namespace screen
