// OperatorSessions: the operator's sessions of the kiosk screen. The page
// exchanges the operator token once for a session, a random id the browser
// keeps in an HttpOnly, SameSite=Strict cookie (Secure under TLS): the token
// itself is never stored in the browser. A session ends when the operator
// logs out or closes the view, after idle without an operator's action
// (touch()), and with the process (nothing is kept on disk). At most
// kMaxSessions live at once; a new one ends the longest idle.
#ifndef THERMAL_SCREEN_WEB_OPERATORSESSIONS_H
#define THERMAL_SCREEN_WEB_OPERATORSESSIONS_H

#include <Mutex.h>

#include <chrono>
#include <map>
#include <string>

namespace screen {

class OperatorSessions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxSessions = 16;
    static constexpr char kCookie[] = "thermal_operator";

    explicit OperatorSessions(std::chrono::seconds idle) : m_idle(idle) {}

    // Server threads; never block but for the lock. A new session's id (32
    // hexadecimal digits from getrandom); throws std::runtime_error without
    // random bytes.
    std::string open(Clock::time_point now) EXCLUDES(m_mutex);
    // Whether id is a live session at now; an idle one ends here.
    bool live(const std::string& id, Clock::time_point now) EXCLUDES(m_mutex);
    // An operator's action: the session's idle time starts again; false
    // when it is not live.
    bool touch(const std::string& id, Clock::time_point now) EXCLUDES(m_mutex);
    void close(const std::string& id) EXCLUDES(m_mutex);

    std::chrono::seconds idle() const { return m_idle; }

    // The session id in a Cookie header; empty when there is none.
    static std::string idIn(const std::string& cookieHeader);
    // The Set-Cookie value that hands id to the page, or (empty id) that
    // makes the browser forget it.
    static std::string cookie(const std::string& id, bool tls);

private:
    const std::chrono::seconds m_idle;
    Mutex m_mutex;
    std::map<std::string, Clock::time_point> m_lastAction GUARDED_BY(m_mutex);
};

}  // namespace screen

#endif
