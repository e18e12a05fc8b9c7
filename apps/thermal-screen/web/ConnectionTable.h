// ConnectionTable: which connections the kiosk screen's server takes. At
// most maxTotal connections in all and maxPerClient from one client (an
// address or an IPv6 /64: ClientAddress). When every connection is taken, a
// newcomer from a client with fewer connections than the busiest one still
// gets in: the busiest client's oldest connection that is not being
// answered is shut (its socket; the HTTP library then closes it). So a few
// addresses holding every connection cost a good client one reconnect of
// theirs, never its service. A client also opens at most kConnectsPerSecond
// connections a second (in bursts of up to twice maxPerClient), which bounds the
// churn of one that reopens what it loses; this machine itself (127.0.0.1,
// ::1: the kiosk's own browser and tools) is not bounded in rate.
//
// The server's thread calls everything (the HTTP library's callbacks); the
// lock makes it safe from any thread all the same. Nothing blocks.
#ifndef THERMAL_SCREEN_CONNECTIONTABLE_H
#define THERMAL_SCREEN_CONNECTIONTABLE_H

#include <Mutex.h>

#include <chrono>
#include <map>
#include <string>
#include <unordered_map>

namespace screen {

class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kConnectsPerSecond = 20.0;
    // Clients whose connect rate is remembered beyond those connected.
    static constexpr size_t kRememberedClients = 4096;

    ConnectionTable(unsigned maxTotal, unsigned maxPerClient)
        : m_maxTotal(maxTotal), m_maxPerClient(maxPerClient) {}

    // Whether a connection from client (its clientKey(); `local`: this
    // machine's own address) is taken at now; may shut another client's
    // connection to make room.
    bool admit(const std::string& client, bool local, Clock::time_point now) EXCLUDES(m_mutex);
    // Key: any pointer unique to the connection while open. It opened on
    // socket fd at now;
    void opened(const void* key, const std::string& client, int fd, Clock::time_point now)
        EXCLUDES(m_mutex);
    // its request is being answered (true) or the answer ended (false);
    void answering(const void* key, bool busy) EXCLUDES(m_mutex);
    // it closed.
    void closed(const void* key) EXCLUDES(m_mutex);

private:
    struct Connection {
        std::string client;
        int fd;
        Clock::time_point opened;
        bool answering = false;
        bool shut = false;  // by an eviction: counts no more
    };
    struct Client {
        unsigned connections = 0;
        double connects = 0;  // a token bucket of connects
        Clock::time_point refilled{};
    };
    bool withinRate(Client& client, Clock::time_point now) REQUIRES(m_mutex);
    // Shuts the busiest client's oldest connection not being answered when
    // that client has more than `than`; false when there is none.
    bool evictBusiest(unsigned than) REQUIRES(m_mutex);
    void forgetIdleClients(Clock::time_point now) REQUIRES(m_mutex);

    const unsigned m_maxTotal;
    const unsigned m_maxPerClient;
    Mutex m_mutex;
    std::map<const void*, Connection> m_connections GUARDED_BY(m_mutex);
    std::unordered_map<std::string, Client> m_clients GUARDED_BY(m_mutex);
    unsigned m_open GUARDED_BY(m_mutex) = 0;  // counted, not yet shut by an eviction
};

}  // namespace screen

#endif
