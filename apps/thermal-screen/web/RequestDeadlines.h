// RequestDeadlines: the total time a client may take to send one request
// (from its connection, or the end of its previous answer, to the answer
// being queued), however it trickles the bytes. The HTTP library's own
// timeout counts only the silence between two reads; a watchdog thread
// here answers a connection over its deadline with the given text (408)
// and shuts its socket, which ends the library's wait on it at once.
#ifndef THERMAL_SCREEN_REQUESTDEADLINES_H
#define THERMAL_SCREEN_REQUESTDEADLINES_H

#include <Mutex.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace screen {

class RequestDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    // expiredAnswer: sent before the shut-down (empty: nothing, as on TLS).
    RequestDeadlines(std::chrono::milliseconds limit, std::string expiredAnswer);
    ~RequestDeadlines();  // stop()
    RequestDeadlines(const RequestDeadlines&) = delete;
    RequestDeadlines& operator=(const RequestDeadlines&) = delete;

    void start();
    void stop() EXCLUDES(m_mutex);

    // Server threads, per connection (key: any pointer unique to it while
    // open): it opened on socket fd and its first request begins;
    void opened(const void* key, int fd) EXCLUDES(m_mutex);
    // its request got an answer (a stream may run as long as it likes);
    void answered(const void* key) EXCLUDES(m_mutex);
    // its answer ended and the next request begins;
    void restarted(const void* key) EXCLUDES(m_mutex);
    // it closed (its socket is not touched after this returns).
    void closed(const void* key) EXCLUDES(m_mutex);

private:
    struct Connection {
        int fd;
        std::optional<Clock::time_point> deadline;
    };
    void run() EXCLUDES(m_mutex);
    void setDeadline(const void* key, std::optional<Clock::time_point> deadline) EXCLUDES(m_mutex);

    const std::chrono::milliseconds m_limit;
    const std::string m_expiredAnswer;
    Mutex m_mutex;
    std::condition_variable_any m_wake;
    std::map<const void*, Connection> m_connections GUARDED_BY(m_mutex);
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

}  // namespace screen

#endif
