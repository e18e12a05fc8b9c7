/*
 * Judges each request's operator token and slows down clients that guess. check() looks up the
 * client's record, refuses it while blocked, then compares the token; a wrong one goes through
 * admitUnknown(), if the client has no record, to fail(), which counts it and sets the block.
 * m_records keeps the order of last use and m_byClient points into it, so the two must change
 * together under m_mutex.
 */
#include "web/TokenGate.h"

#include <strings.h>

#include <algorithm>

namespace screen {

namespace {

// Compares in time that depends on the given text's length only, never on
// how much of the token it matches.
bool sameSecret(const std::string& given, const std::string& token) {
    // A length mismatch is noted up front, and the index wraps round the token so that a longer
    // text is still walked to its end.
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return difference == 0;
}

constexpr char kScheme[] = "bearer ";
constexpr size_t kSchemeLength = sizeof kScheme - 1;

}  // namespace

TokenGate::Answer TokenGate::check(const std::string& client, const std::string& authorization,
                                   Clock::time_point now) {
    MutexLock lock(m_mutex);
    Record* record = nullptr;
    if (const auto known = m_byClient.find(client); known != m_byClient.end()) {
        // Moving a list node leaves its iterator valid, so m_byClient needs no update.
        m_records.splice(m_records.begin(), m_records, known->second);  // seen now
        record = &*known->second;
        if (record->blockedUntil > now)
            return {Verdict::Blocked,
                    std::chrono::ceil<std::chrono::seconds>(record->blockedUntil - now)};
    }
    // A request without a bearer token is no guess: it neither counts as a failure nor makes a
    // record.
    if (authorization.size() < kSchemeLength ||
        strncasecmp(authorization.c_str(), kScheme, kSchemeLength) != 0)
        return {Verdict::Missing};
    if (sameSecret(authorization.substr(kSchemeLength), m_token)) {
        // The count of blocks stays, so a later block is still longer than the last one until it
        // reaches the limit.
        if (record) record->failures.clear();
        return {Verdict::Pass};
    }
    if (!record) record = admitUnknown(client, now);
    if (!record) return {Verdict::Blocked, std::chrono::seconds(1)};
    fail(*record, now);
    return {Verdict::Wrong};
}

TokenGate::Record* TokenGate::admitUnknown(const std::string& client, Clock::time_point now) {
    if (m_records.size() >= kMaxClients) {
        while (!m_unknownFailures.empty() &&
               now - m_unknownFailures.front() >= std::chrono::seconds(1))
            m_unknownFailures.pop_front();
        if (static_cast<int>(m_unknownFailures.size()) >= kUnknownPerSecond) return nullptr;
        m_unknownFailures.push_back(now);
        // The map entry goes first, because its key is read from the record that is then removed.
        m_byClient.erase(m_records.back().client);
        m_records.pop_back();
    }
    m_records.push_front(Record{client, {}, {}, {}, 0});
    m_byClient[client] = m_records.begin();
    return &m_records.front();
}

void TokenGate::fail(Record& record, Clock::time_point now) {
    if (now - record.lastFailure > kForget) record.blocks = 0;
    record.lastFailure = now;
    while (!record.failures.empty() && now - record.failures.front() > kFailureWindow)
        record.failures.pop_front();
    record.failures.push_back(now);
    if (static_cast<int>(record.failures.size()) < kFailures) return;
    // After a block, five new failures are needed for the next. The failure that sets the block is
    // itself still answered Wrong.
    record.failures.clear();
    // Blocks last 1, 2, 4 seconds and so on; the tenth lasts 512, and the eleventh would last 1024
    // but is cut to 900. Bounding the shift at 20 keeps it from overflowing as blocks grows.
    const auto block = kFirstBlock * (1LL << std::min(record.blocks, 20));
    record.blockedUntil = now + std::min<std::chrono::seconds>(block, kLongestBlock);
    ++record.blocks;
}

}  // namespace screen
