#include "web/TokenGate.h"

#include <algorithm>

namespace screen {

namespace {

// Compares in time that depends on the given text's length only, never on
// how much of the token it matches.
bool sameSecret(const std::string& given, const std::string& token) {
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return difference == 0;
}

}  // namespace

TokenGate::Answer TokenGate::check(const std::string& address, const std::string& authorization,
                                   Clock::time_point now) {
    MutexLock lock(m_mutex);
    if (m_records.size() >= kMaxAddresses) forgetQuiet(now);
    const auto known = m_records.find(address);
    if (known != m_records.end() && known->second.blockedUntil > now)
        return {Verdict::Blocked,
                std::chrono::ceil<std::chrono::seconds>(known->second.blockedUntil - now)};
    static const std::string kScheme = "Bearer ";
    if (authorization.compare(0, kScheme.size(), kScheme) != 0) return {Verdict::Missing};
    if (sameSecret(authorization.substr(kScheme.size()), m_token)) {
        if (known != m_records.end()) known->second.failures.clear();
        return {Verdict::Pass};
    }
    if (m_records.size() < kMaxAddresses) fail(m_records[address], now);
    return {Verdict::Wrong};
}

void TokenGate::fail(Record& record, Clock::time_point now) {
    if (now - record.lastFailure > kForget) record.blocks = 0;
    record.lastFailure = now;
    while (!record.failures.empty() && now - record.failures.front() > kFailureWindow)
        record.failures.pop_front();
    record.failures.push_back(now);
    if (static_cast<int>(record.failures.size()) < kFailures) return;
    record.failures.clear();
    const auto block = kFirstBlock * (1LL << std::min(record.blocks, 20));
    record.blockedUntil = now + std::min<std::chrono::seconds>(block, kLongestBlock);
    ++record.blocks;
}

void TokenGate::forgetQuiet(Clock::time_point now) {
    for (auto record = m_records.begin(); record != m_records.end();)
        record =
            record->second.blockedUntil <= now && now - record->second.lastFailure > kFailureWindow
                ? m_records.erase(record)
                : std::next(record);
}

}  // namespace screen
