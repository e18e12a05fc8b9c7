// The kiosk screen server's rules on their own, on a made-up clock: the
// back-off of wrong operator tokens, the controls' budget, the Host rule,
// the clients' keys and the connection table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "web/ClientAddress.h"
#include "web/ConnectionTable.h"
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
    EXPECT_EQ(gate.check("10.0.0.1", "Bear", now).verdict, TokenGate::Verdict::Missing);
    EXPECT_EQ(verdict("10.0.0.1", "operator-secret-123"), TokenGate::Verdict::Pass);
    // The scheme's name is case-insensitive.
    for (const char* scheme : {"bearer ", "BEARER ", "bEaReR "})
        EXPECT_EQ(gate.check("10.0.0.1", std::string(scheme) + "operator-secret-123", now).verdict,
                  TokenGate::Verdict::Pass)
            << scheme;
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

// An attacker blocked, then guessing on from more addresses than the gate
// remembers, and on from its first one once a second.
TEST(TokenGate, AFullTableForgetsTheQuietAndBoundsTheUnknown) {
    TokenGate gate("operator-secret-123");
    auto now = TokenGate::Clock::time_point{} + 1h;
    const auto wrong = [&](const std::string& client) {
        return gate.check(client, "Bearer guess", now);
    };
    for (int i = 0; i < TokenGate::kFailures; ++i) wrong("10.9.9.9");
    ASSERT_EQ(wrong("10.9.9.9").retryAfter, TokenGate::kFirstBlock);
    // 4097 other addresses, a hundred a second.
    int refusedUnknown = 0;
    for (size_t i = 0; i <= TokenGate::kMaxClients; ++i) {
        if (i % 100 == 0) {
            now += 1s;
            wrong("10.9.9.9");
        }
        const std::string client =
            "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        refusedUnknown += wrong(client).verdict == TokenGate::Verdict::Blocked;
    }
    EXPECT_EQ(refusedUnknown, 0);  // the table had room, or pushed out the quiet ones
    // Full now: the unknown get kUnknownPerSecond wrong tokens a second among them.
    now += 1s;
    std::vector<TokenGate::Verdict> verdicts;
    for (int i = 0; i < 3 * TokenGate::kUnknownPerSecond; ++i)
        verdicts.push_back(wrong("10.2.0." + std::to_string(i)).verdict);
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), TokenGate::Verdict::Wrong),
              TokenGate::kUnknownPerSecond);
    EXPECT_EQ(wrong("10.2.0.99").retryAfter, 1s);
    EXPECT_EQ(gate.check("10.2.0.0", "Bearer operator-secret-123", now).verdict,
              TokenGate::Verdict::Pass);
    now += 1s;
    EXPECT_EQ(wrong("10.2.0.50").verdict, TokenGate::Verdict::Wrong);
    // The attacker was never forgotten: it was blocked again and again, longer each time.
    TokenGate::Answer attacker{TokenGate::Verdict::Wrong};
    for (int i = 0; i <= TokenGate::kFailures && attacker.verdict != TokenGate::Verdict::Blocked;
         ++i)
        attacker = wrong("10.9.9.9");
    EXPECT_EQ(attacker.verdict, TokenGate::Verdict::Blocked);
    EXPECT_GT(attacker.retryAfter, 2 * TokenGate::kFirstBlock);
}

TEST(ControlBudget, TenASecondAndTwoHundredFiftyMotorUnitsAMinute) {
    ControlBudget budget;
    auto now = ControlBudget::Clock::time_point{} + 1h;
    std::string why;
    for (int i = 0; i < ControlBudget::kPerSecond; ++i) EXPECT_TRUE(budget.admit(0, now, why));
    // Asked 999 ms after the burst, just inside its second; now itself does not move.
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
    // It is now 50 + 12 = 62 s since the first step, which no longer counts, so there is room for
    // 10 units again.
    EXPECT_TRUE(budget.admit(-10, now, why));
}

// Builds the local address of a connection from text, trying IPv4 first and IPv6 when that does
// not parse. The port stays 0, since HostRule is given its port separately.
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
    for (const auto& c : cases) {
        const sockaddr_storage local = address(c.local);
        EXPECT_EQ(plain.allows(c.host, reinterpret_cast<const sockaddr*>(&local)), c.allowed)
            << c.host << " on " << c.local;
    }
    const HostRule standardPort({}, 443, true);
    const sockaddr_storage loopback = address("127.0.0.1");
    const auto* local = reinterpret_cast<const sockaddr*>(&loopback);
    EXPECT_TRUE(standardPort.allows("localhost", local));
    EXPECT_TRUE(standardPort.allows("localhost:443", local));
    EXPECT_FALSE(standardPort.allows("localhost:80", local));
}

TEST(HostRule, TheMachinesOwnNamesAreItsNames) {
    const std::vector<std::string> names = machineNames();
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], name);
    if (std::string(name).find('.') == std::string::npos) {
        EXPECT_NE(std::find(names.begin(), names.end(), std::string(name) + ".local"), names.end());
    }
}

TEST(ClientAddress, IPv4MappedIsIPv4AndIPv6CountsBySlash64) {
    const struct {
        const char* address;
        const char* text;
        const char* key;
        bool loopback;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20", "192.168.1.20", false},
        {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1", true},
        {"::ffff:192.168.1.20", "192.168.1.20", "192.168.1.20", false},
        {"::1", "[::1]", "[::]/64", true},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "[2001:db8:1:2:aaaa:bbbb:cccc:dddd]",
         "[2001:db8:1:2::]/64", false},
        {"2001:db8:1:2::7", "[2001:db8:1:2::7]", "[2001:db8:1:2::]/64", false},
        {"2001:db8:1:3::7", "[2001:db8:1:3::7]", "[2001:db8:1:3::]/64", false},
    };
    for (const auto& c : cases) {
        const sockaddr_storage given = address(c.address);
        const auto* raw = reinterpret_cast<const sockaddr*>(&given);
        const sockaddr_storage plain = unmapped(raw);
        EXPECT_EQ(addressText(plain), c.text) << c.address;
        EXPECT_EQ(clientKey(raw), c.key) << c.address;
        EXPECT_EQ(isLoopback(plain), c.loopback) << c.address;
    }
    EXPECT_EQ(bracketed("::1"), "[::1]");
    EXPECT_EQ(bracketed("0.0.0.0"), "0.0.0.0");
}

// Sockets whose shut-down the table may order: a pair each, the far end
// reads the end when it is shut.
class ConnectionTableTest : public ::testing::Test {
protected:
    ConnectionTable table{4, 3};
    ConnectionTable::Clock::time_point now = ConnectionTable::Clock::time_point{} + 1h;
    std::vector<std::array<int, 2>> pairs;

    ~ConnectionTableTest() override {
        for (auto& pair : pairs) close(pair[0]), close(pair[1]);
    }
    // Admits and opens a connection from client; its index, or -1.
    int connect(const std::string& client) {
        if (!table.admit(client, false, now)) return -1;
        std::array<int, 2> pair{};
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data());
        pairs.push_back(pair);
        table.opened(key(pairs.size() - 1), client, pair[0], now);
        now += 1ms;
        return static_cast<int>(pairs.size() - 1);
    }
    static const void* key(size_t index) { return reinterpret_cast<const void*>(index + 1); }
    bool shut(int index) {
        char byte;
        return recv(pairs[index][1], &byte, 1, MSG_DONTWAIT) == 0;
    }
};

TEST_F(ConnectionTableTest, ABusierClientsIdleConnectionMakesRoom) {
    const int a0 = connect("10.0.0.1"), a1 = connect("10.0.0.1"), a2 = connect("10.0.0.1");
    EXPECT_EQ(connect("10.0.0.1"), -1);  // its 3
    const int b0 = connect("10.0.0.2");  // the 4th in all
    table.answering(key(a0), true);      // a0 is being answered: not taken
    const int c0 = connect("10.0.0.3");  // full: the busiest client's oldest idle one goes
    EXPECT_GE(c0, 0);
    EXPECT_FALSE(shut(a0));
    EXPECT_TRUE(shut(a1));
    EXPECT_FALSE(shut(a2));
    EXPECT_FALSE(shut(b0));
    table.closed(key(a1));
    // Now 10.0.0.1 has 2, the others 1: a client with 1 takes from the one with 2.
    EXPECT_GE(connect("10.0.0.2"), 0);
    EXPECT_TRUE(shut(a2));
    // All at 1 or 2 with 10.0.0.2 at 2: a client with as many gets nothing.
    EXPECT_EQ(connect("10.0.0.2"), -1);
    EXPECT_GE(connect("10.0.0.4"), 0);
}

TEST_F(ConnectionTableTest, ReconnectsAreBoundedInRate) {
    ConnectionTable wide(1000, 3);  // bursts of 6
    int admitted = 0;
    for (int i = 0; i < 100; ++i, now += 10ms) {  // a second of 100 connects, each closed at once
        const bool in = wide.admit("10.0.0.1", false, now);
        admitted += in;
        if (!in) continue;
        wide.opened(key(0), "10.0.0.1", -1, now);  // never shut: no socket needed
        wide.closed(key(0));
    }
    // The burst and 20 a second.
    EXPECT_GE(admitted, 6 + 19);
    EXPECT_LE(admitted, 6 + 21);
    EXPECT_TRUE(wide.admit("10.0.0.2", false, now));
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(wide.admit("127.0.0.1", true, now)) << i;
}

}  // namespace
