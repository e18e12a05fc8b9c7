// Replies that come after their request gave up, while the next request, of
// another kind, waits: the waiting request takes only its own reply.
//
// A late reply of the same kind as the request that waits when it arrives
// cannot be told from that request's own reply: the module's replies carry
// the module's frame numbers, not the request's, so nothing in a reply names
// the request it answers. Such a reply is taken by the waiting request; the
// protocol leaves no way to refuse it, and these tests do not try.
#include "FaultSupport.h"

namespace {

using faults::SUB_READ;
using faults::SUB_SOFTRESET;
using faults::SUB_VERSION;
using faults::SUB_WRITE;

constexpr int kX = 31;
constexpr int kY = -17;

bool writeGivesUp() { return !UpdatePreset(kX, kY, "NEXT"); }
bool readGivesUp() { return !HasPreset(); }
bool versionGivesUp() { return faults::tcmVersion().empty(); }
bool softResetGivesUp() { return !SoftResetTCM(); }

bool versionAnswered() { return faults::tcmVersion() == "1.0.5"; }
bool writeAnswered() { return UpdatePreset(kX, kY, "NEXT"); }
bool readAnswered() {
    return HasPreset() && GetPresetOffsetX() == kX && GetPresetOffsetY() == kY &&
           faults::presetSerial() == "NEXT";
}

struct LateCase {
    const char* name;
    uint8_t lateSub;
    int lateDelayMs;   // past the first request's timeout
    bool (*gaveUp)();  // the first request: true when it gave its failure result
    uint8_t nextSub;
    int nextDelayMs;     // the next reply comes after the late one, within its timeout
    bool (*answered)();  // the next request: true when it got its own reply
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateReply : public e2e::WithModule, public ::testing::WithParamInterface<LateCase> {
protected:
    void SetUp() override {
        e2e::WithModule::SetUp();
        // The record that every write stores and every read must come back with.
        ASSERT_TRUE(UpdatePreset(kX, kY, "NEXT"));
    }
};

TEST_P(LateReply, IsNotTakenByTheNextRequestOfAnotherKind) {
    const LateCase& c = GetParam();
    m_module.delayReplies(c.lateSub, c.lateDelayMs, 1);
    m_module.delayReplies(c.nextSub, c.nextDelayMs, 1);
    EXPECT_TRUE(c.gaveUp());
    EXPECT_TRUE(c.answered());
    // Both replies have come; the link goes on as before.
    EXPECT_TRUE(readAnswered());
    EXPECT_TRUE(versionAnswered());
}

// Timeouts: preset and version 200 ms, soft reset 500 ms. Each late reply
// arrives about 60 ms into the next request's wait, 60 ms before that
// request's own reply.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LateReply,
    ::testing::Values(
        LateCase{"WriteReplyDuringVersion", SUB_WRITE, 260, writeGivesUp, SUB_VERSION, 120,
                 versionAnswered},
        LateCase{"VersionReplyDuringRead", SUB_VERSION, 260, versionGivesUp, SUB_READ, 120,
                 readAnswered},
        LateCase{"ReadReplyDuringWrite", SUB_READ, 260, readGivesUp, SUB_WRITE, 120, writeAnswered},
        LateCase{"WriteReplyDuringRead", SUB_WRITE, 260, writeGivesUp, SUB_READ, 120, readAnswered},
        LateCase{"SoftResetReplyDuringVersion", SUB_SOFTRESET, 560, softResetGivesUp, SUB_VERSION,
                 120, versionAnswered}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
