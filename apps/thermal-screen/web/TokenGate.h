// TokenGate: the operator token of the kiosk screen's operator routes
// ("Authorization: Bearer <token>"), with a back-off for guessers: after
// kFailures wrong tokens within kFailureWindow from one client address,
// that address is refused (429) for kFirstBlock, twice as long at each
// further block (at most kLongestBlock), whatever token it sends. An
// address without a wrong token for kForget starts over.
#ifndef THERMAL_SCREEN_TOKENGATE_H
#define THERMAL_SCREEN_TOKENGATE_H

#include <Mutex.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>

namespace screen {

class TokenGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFailures = 5;
    static constexpr auto kFailureWindow = std::chrono::seconds(60);
    static constexpr auto kFirstBlock = std::chrono::seconds(1);
    static constexpr auto kLongestBlock = std::chrono::seconds(900);
    static constexpr auto kForget = std::chrono::seconds(1800);
    // Addresses remembered at once; beyond, the quiet ones are forgotten.
    static constexpr size_t kMaxAddresses = 4096;

    explicit TokenGate(std::string token) : m_token(std::move(token)) {}

    enum class Verdict { Pass, Missing, Wrong, Blocked };
    struct Answer {
        Verdict verdict;
        std::chrono::seconds retryAfter{0};  // Blocked: how long yet
    };
    // Server threads: the verdict on the Authorization header of a request
    // from address, at now.
    Answer check(const std::string& address, const std::string& authorization,
                 Clock::time_point now) EXCLUDES(m_mutex);

    const std::string& token() const { return m_token; }

private:
    struct Record {
        std::deque<Clock::time_point> failures;  // within kFailureWindow
        Clock::time_point blockedUntil{};
        Clock::time_point lastFailure{};
        int blocks = 0;
    };
    void fail(Record& record, Clock::time_point now) REQUIRES(m_mutex);
    void forgetQuiet(Clock::time_point now) REQUIRES(m_mutex);

    const std::string m_token;
    Mutex m_mutex;
    std::map<std::string, Record> m_records GUARDED_BY(m_mutex);
};

}  // namespace screen

#endif
