// The kiosk screen server's rules on their own, on a made-up clock: the
// back-off of wrong operator tokens, the controls' budget, the Host rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "web/ControlBudget.h"
#include "web/HostRule.h"
#include "web/TokenGate.h"

namespace {

using namespace screen;
using namespace std::chrono_literals;

TEST(TokenGate, WrongTokensBlockTheirAddressLongerEachTime) {
    TokenGate gate("operator-secret-123");
    auto now = TokenGate::Clock::time_point{} + 1h;
    const auto verdict = [&](const char* address, const std::string& token) {
        return gate.check(address, token.empty() ? "" : "Bearer " + token, now).verdict;
    };
    EXPECT_EQ(verdict("10.0.0.1", ""), TokenGate::Verdict::Missing);
    EXPECT_EQ(gate.check("10.0.0.1", "Basic abc", now).verdict, TokenGate::Verdict::Missing);
    EXPECT_EQ(verdict("10.0.0.1", "operator-secret-123"), TokenGate::Verdict::Pass);
    // Four wrong ones spread over more than a minute do not block.
    for (int i = 0; i < 4; ++i, now += 30s)
        EXPECT_EQ(verdict("10.0.0.1", "x"), TokenGate::Verdict::Wrong);
    EXPECT_EQ(verdict("10.0.0.1", "operator-secret-123"), TokenGate::Verdict::Pass);

    std::chrono::seconds expected = TokenGate::kFirstBlock;
    for (int block = 0; block < 3; ++block, expected *= 2) {
        for (int i = 0; i < TokenGate::kFailures; ++i)
            EXPECT_EQ(verdict("10.0.0.1", "guess"), TokenGate::Verdict::Wrong);
        const TokenGate::Answer blocked = gate.check("10.0.0.1", "Bearer operator-secret-123", now);
        EXPECT_EQ(blocked.verdict, TokenGate::Verdict::Blocked);
        EXPECT_EQ(blocked.retryAfter, expected);
        EXPECT_EQ(verdict("10.0.0.2", "operator-secret-123"), TokenGate::Verdict::Pass);
        now += expected;
        EXPECT_EQ(verdict("10.0.0.1", "operator-secret-123"), TokenGate::Verdict::Pass);
    }
    // Quiet for long, it starts over.
    now += TokenGate::kForget + 1s;
    for (int i = 0; i < TokenGate::kFailures; ++i) verdict("10.0.0.1", "guess");
    EXPECT_EQ(gate.check("10.0.0.1", "", now).retryAfter, TokenGate::kFirstBlock);
}

TEST(ControlBudget, TenASecondAndTwoHundredFiftyMotorUnitsAMinute) {
    ControlBudget budget;
    auto now = ControlBudget::Clock::time_point{} + 1h;
    std::string why;
    for (int i = 0; i < ControlBudget::kPerSecond; ++i) EXPECT_TRUE(budget.admit(0, now, why));
    EXPECT_FALSE(budget.admit(0, now + 999ms, why));
    EXPECT_EQ(why, "more than 10 controls a second");
    now += 1s;
    // 25 steps of 10 units, up and down alike, within a minute; the 26th is over.
    for (int i = 0; i < 25; ++i, now += 2s)
        EXPECT_TRUE(budget.admit(i % 2 ? -10 : 10, now, why)) << i;
    EXPECT_FALSE(budget.admit(10, now, why));
    EXPECT_EQ(why, "more than 250 motor units a minute");
    EXPECT_TRUE(budget.admit(0, now, why));  // no motion: only the rate counts
    now += 12s;                              // the first steps are more than a minute old now
    EXPECT_TRUE(budget.admit(-10, now, why));
}

sockaddr_storage address(const char* text) {
    sockaddr_storage storage{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(storage).sin_addr) == 1) {
        storage.ss_family = AF_INET;
    } else {
        inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(storage).sin6_addr);
        storage.ss_family = AF_INET6;
    }
    return storage;
}

TEST(HostRule, TheConnectionsAddressLocalhostOnLoopbackAndTheGivenNames) {
    const HostRule plain({"Kiosk.LAN"}, 8080, false);
    const struct {
        const char* host;
        const char* local;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", true},
        {"localhost:8080", "127.0.0.1", true},
        {"localhost:8080", "192.168.1.20", false},  // not bound to loopback
        {"192.168.1.20:8080", "192.168.1.20", true},
        {"192.168.1.21:8080", "192.168.1.20", false},
        {"kiosk.lan:8080", "192.168.1.20", true},
        {"KIOSK.lan:8080", "192.168.1.20", true},
        {"kiosk.lan", "192.168.1.20", false},  // port 80
        {"kiosk.lan:80800", "192.168.1.20", false},
        {"kiosk.lan:", "192.168.1.20", false},
        {"kiosk.lan:+8080", "192.168.1.20", false},
        {"evil.example:8080", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        {":8080", "127.0.0.1", false},
        {"[::1]:8080", "::1", true},
        {"localhost:8080", "::1", true},
        {"[::1]:8080", "127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain.allows(c.host, address(c.local)), c.allowed) << c.host << " on " << c.local;
    const HostRule standardPort({}, 443, true);
    EXPECT_TRUE(standardPort.allows("localhost", address("127.0.0.1")));
    EXPECT_TRUE(standardPort.allows("localhost:443", address("127.0.0.1")));
    EXPECT_FALSE(standardPort.allows("localhost:80", address("127.0.0.1")));
}

}  // namespace
