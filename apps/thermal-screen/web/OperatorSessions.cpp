/*
 * Keeps a map from session id to the time of its last action, shared by the server threads under
 * m_mutex. open() adds an entry, touch() renews it, and close() or an expired check in live()
 * removes it. idIn() and cookie() translate between an id and the HTTP headers and use no shared
 * state.
 */
#include "web/OperatorSessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace screen {

std::string OperatorSessions::open(Clock::time_point now) {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw std::runtime_error("no random bytes for an operator session");
    std::string id;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        id += digits;
    }
    MutexLock lock(m_mutex);
    // Expired sessions stay in the map until live() is asked about them, so they count towards the
    // limit; the one with the oldest action goes first.
    if (m_lastAction.size() >= kMaxSessions)
        m_lastAction.erase(
            std::min_element(m_lastAction.begin(), m_lastAction.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
    m_lastAction[id] = now;
    return id;
}

bool OperatorSessions::live(const std::string& id, Clock::time_point now) {
    MutexLock lock(m_mutex);
    const auto found = m_lastAction.find(id);
    if (found == m_lastAction.end()) return false;
    // live() does not renew the time: asking alone never prolongs a session. One idle for exactly
    // m_idle has ended.
    if (now - found->second < m_idle) return true;
    m_lastAction.erase(found);
    return false;
}

bool OperatorSessions::touch(const std::string& id, Clock::time_point now) {
    if (!live(id, now)) return false;
    MutexLock lock(m_mutex);
    // live() has released the lock, so another thread may have removed the session since; it is
    // looked up again.
    const auto found = m_lastAction.find(id);
    if (found == m_lastAction.end()) return false;
    found->second = now;
    return true;
}

void OperatorSessions::close(const std::string& id) {
    MutexLock lock(m_mutex);
    m_lastAction.erase(id);
}

std::string OperatorSessions::idIn(const std::string& cookieHeader) {
    const std::string name = std::string(kCookie) + "=";
    for (size_t at = 0; at < cookieHeader.size();) {
        const size_t end = std::min(cookieHeader.find(';', at), cookieHeader.size());
        const size_t start = cookieHeader.find_first_not_of(' ', at);
        // In "a=1; thermal_operator=ab" the second round starts behind the semicolon, skips the
        // space and returns "ab". The name holds no semicolon, so a match ends by end and the
        // length cannot go below zero.
        if (start < end && cookieHeader.compare(start, name.size(), name) == 0)
            return cookieHeader.substr(start + name.size(), end - start - name.size());
        at = end + 1;
    }
    return {};
}

std::string OperatorSessions::cookie(const std::string& id, bool tls) {
    return std::string(kCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "") + (id.empty() ? "; Max-Age=0" : "");
}

}  // namespace screen
