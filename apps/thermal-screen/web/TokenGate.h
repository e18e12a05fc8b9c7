// TokenGate: the operator token of the kiosk screen's operator routes
// ("Authorization: Bearer <token>", the scheme in any case), with a back-off
// for guessers: after kFailures wrong tokens within kFailureWindow from one
// client (an address, or an IPv6 /64: ClientAddress), that client is refused
// (429) for kFirstBlock, twice as long at each further block (at most
// kLongestBlock), whatever token it sends. A client without a wrong token
// for kForget starts over.
//
// It remembers kMaxClients at once; a new one pushes out the one seen
// least recently. While the table is full, wrong tokens from clients it does
// not know are bounded for all of them together (kUnknownPerSecond; 429
// beyond): rotating through more addresses than it remembers buys no more
// guesses than a blocked client gets.
#ifndef THERMAL_SCREEN_TOKENGATE_H
#define THERMAL_SCREEN_TOKENGATE_H

#include <Mutex.h>

#include <chrono>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>

namespace screen {

class TokenGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFailures = 5;
    static constexpr auto kFailureWindow = std::chrono::seconds(60);
    static constexpr auto kFirstBlock = std::chrono::seconds(1);
    static constexpr auto kLongestBlock = std::chrono::seconds(900);
    static constexpr auto kForget = std::chrono::seconds(1800);
    static constexpr size_t kMaxClients = 4096;
    static constexpr int kUnknownPerSecond = 10;

    explicit TokenGate(std::string token) : m_token(std::move(token)) {}

    enum class Verdict { Pass, Missing, Wrong, Blocked };
    struct Answer {
        Verdict verdict;
        std::chrono::seconds retryAfter{0};  // Blocked: how long yet
    };
    // Server thread, never blocks: the verdict on the Authorization header
    // of a request from client (its clientKey()), at now.
    Answer check(const std::string& client, const std::string& authorization, Clock::time_point now)
        EXCLUDES(m_mutex);

    const std::string& token() const { return m_token; }

private:
    struct Record {
        std::string client;
        std::deque<Clock::time_point> failures;  // within kFailureWindow
        Clock::time_point blockedUntil{};
        Clock::time_point lastFailure{};
        int blocks = 0;
    };
    using Records = std::list<Record>;  // the most recently seen first
    void fail(Record& record, Clock::time_point now) REQUIRES(m_mutex);
    // A record for a client not known yet; nullptr while the unknown are
    // over their bound.
    Record* admitUnknown(const std::string& client, Clock::time_point now) REQUIRES(m_mutex);

    const std::string m_token;
    Mutex m_mutex;
    Records m_records GUARDED_BY(m_mutex);
    std::unordered_map<std::string, Records::iterator> m_byClient GUARDED_BY(m_mutex);
    std::deque<Clock::time_point> m_unknownFailures GUARDED_BY(m_mutex);  // within a second
};

}  // namespace screen

#endif
