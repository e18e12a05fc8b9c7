/*
 * Decides which connections are taken, with a count and a token bucket per client and a total for
 * all. admit() only decides, and may evict; opened() does the counting, and closed() undoes it
 * unless an eviction already has. An evicted connection stays in the table, marked shut, until
 * closed() removes it.
 */
#include "web/ConnectionTable.h"

#include <sys/socket.h>

#include <algorithm>

namespace screen {

bool ConnectionTable::admit(const std::string& client, bool local, Clock::time_point now) {
    MutexLock lock(m_mutex);
    // Done before the reference below is taken, since erasing that client's entry would leave it
    // dangling.
    if (m_clients.size() > kRememberedClients) forgetIdleClients(now);
    Client& record = m_clients[client];
    // A client at its connection limit is refused before the rate check, so that attempt costs no
    // token.
    if (record.connections >= m_maxPerClient || (!local && !withinRate(record, now))) return false;
    // A newcomer holding 2 connections needs a client with at least 3 to evict from, so equals do
    // not displace each other.
    return m_open < m_maxTotal || evictBusiest(record.connections + 1);
}

bool ConnectionTable::withinRate(Client& client, Clock::time_point now) {
    const double burst = 2.0 * m_maxPerClient;
    // A new client starts with a full bucket: with 8 connections allowed, 16 connects at once,
    // then 20 a second.
    if (client.refilled == Clock::time_point{}) client.connects = burst;
    const double elapsed = std::chrono::duration<double>(now - client.refilled).count();
    client.connects = std::min(burst, client.connects + elapsed * kConnectsPerSecond);
    client.refilled = now;
    if (client.connects < 1.0) return false;
    client.connects -= 1.0;
    return true;
}

bool ConnectionTable::evictBusiest(unsigned than) {
    Connection* victim = nullptr;
    unsigned most = 0;
    for (auto& [key, connection] : m_connections) {
        if (connection.shut || connection.answering) continue;
        const unsigned count = m_clients[connection.client].connections;
        if (count > most || (count == most && victim && connection.opened < victim->opened)) {
            most = count;
            victim = &connection;
        }
    }
    if (!victim || most < than) return false;
    shutdown(victim->fd, SHUT_RDWR);
    victim->shut = true;
    // Uncounted here, as the newcomer needs the place before closed() is called for this one.
    --m_clients[victim->client].connections;
    --m_open;
    return true;
}

void ConnectionTable::forgetIdleClients(Clock::time_point now) {
    // After this long without a connect an empty bucket is full again, so forgetting the client
    // loses nothing.
    const auto refilledBy =
        std::chrono::duration<double>(2.0 * m_maxPerClient / kConnectsPerSecond);
    for (auto client = m_clients.begin(); client != m_clients.end();)
        client = client->second.connections == 0 && now - client->second.refilled > refilledBy
                     ? m_clients.erase(client)
                     : std::next(client);
}

void ConnectionTable::opened(const void* key, const std::string& client, int fd,
                             Clock::time_point now) {
    MutexLock lock(m_mutex);
    m_connections[key] = Connection{client, fd, now};
    ++m_clients[client].connections;
    ++m_open;
}

void ConnectionTable::answering(const void* key, bool busy) {
    MutexLock lock(m_mutex);
    if (const auto found = m_connections.find(key); found != m_connections.end())
        found->second.answering = busy;
}

void ConnectionTable::closed(const void* key) {
    MutexLock lock(m_mutex);
    const auto found = m_connections.find(key);
    if (found == m_connections.end()) return;
    if (!found->second.shut) {
        --m_clients[found->second.client].connections;
        --m_open;
    }
    m_connections.erase(found);
}

}  // namespace screen
