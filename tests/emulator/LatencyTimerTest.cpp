/*
 * Checks how long an adapter buffer holds back bytes from the line: full packets of 62 bytes pass
 * at once, and a shorter rest waits until the latency timer runs out. The first half drives
 * AdapterBuffer alone with times passed in, so it needs no waiting and is exact to the
 * millisecond. The second half sends a request through a running emulator and measures real time,
 * so its bounds are wide.
 */
#include <chrono>
#include <string>

#include "AdapterBuffer.h"
#include "EmulatorFixture.h"

namespace {

using namespace emutest;
using std::chrono::milliseconds;

// --- The adapter's buffer on its own, on a made-up clock ------------------------

struct BufferCase {
    const char* szName;
    std::vector<std::pair<int, size_t>> vecArrivals;  // (ms, bytes) off the line
    // Totals since the start, not new bytes: the test takes nothing out of the buffer.
    std::vector<std::pair<int, size_t>> vecPassed;    // (ms, bytes passed on by then)
};

void PrintTo(const BufferCase& c, std::ostream* pOut) { *pOut << c.szName; }

class AdapterBufferTiming : public testing::TestWithParam<BufferCase> {};

TEST_P(AdapterBufferTiming, PassesFullPacketsAtOnceAndPartOnesWhenTheTimerRunsOut) {
    sim::AdapterBuffer buffer(milliseconds(16));
    const sim::TimePoint t0{};
    size_t nArrival = 0;
    for (const auto& [nMs, nExpected] : GetParam().vecPassed) {
        const sim::TimePoint now = t0 + milliseconds(nMs);
        // Arrivals due by now are pushed in order with their own times before the check. nArrival
        // runs on across checks, so each is pushed once; both lists must be sorted by time.
        for (; nArrival < GetParam().vecArrivals.size() &&
               GetParam().vecArrivals[nArrival].first <= nMs;
             ++nArrival) {
            const auto& [nAt, nBytes] = GetParam().vecArrivals[nArrival];
            const std::vector<uint8_t> vecBytes(nBytes, 0x55);
            buffer.push(vecBytes.data(), nBytes, t0 + milliseconds(nAt));
        }
        EXPECT_EQ(buffer.passed(now), nExpected) << "at " << nMs << " ms";
    }
}

// In RemainderWaitsFromThePacketSent, 30 and 40 bytes make 70 at 10 ms: 62 pass and 8 wait until
// 10 + 16 = 26. In LongFrameInPacketsAndARest, 137 is two packets, 124, and a rest of 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterBufferTiming,
    testing::Values(
        BufferCase{"ShortReplyWaitsForTheTimer", {{0, 10}}, {{0, 0}, {15, 0}, {16, 10}}},
        BufferCase{"FullPacketPassesAtOnce", {{0, 62}}, {{0, 62}}},
        BufferCase{
            "RemainderWaitsFromThePacketSent", {{0, 30}, {10, 40}}, {{10, 62}, {25, 62}, {26, 70}}},
        BufferCase{"TimerCountsFromTheFirstWaitingByte", {{0, 5}, {8, 5}}, {{8, 0}, {16, 10}}},
        BufferCase{"LongFrameInPacketsAndARest", {{0, 137}}, {{0, 124}, {16, 137}}}),
    [](const testing::TestParamInfo<BufferCase>& info) { return info.param.szName; });

TEST(AdapterBuffer, WithTheTimerOffEveryBytePassesAtOnce) {
    sim::AdapterBuffer buffer(milliseconds(0));
    const uint8_t bytes[3] = {1, 2, 3};
    buffer.push(bytes, 3, sim::TimePoint{});
    EXPECT_EQ(buffer.passed(sim::TimePoint{}), 3u);
    buffer.take(2);
    EXPECT_EQ(buffer.passed(sim::TimePoint{}), 1u);
    EXPECT_EQ(buffer.passedData()[0], 3);
    // With nothing waiting on the timer there is no due time, shown as max.
    EXPECT_EQ(buffer.due(), sim::TimePoint::max());
}

// --- Through the emulator ---------------------------------------------------------

struct ReplyHoldCase {
    const char* szName;
    size_t nReplyBytes;
    bool bHeld;
};

void PrintTo(const ReplyHoldCase& c, std::ostream* pOut) { *pOut << c.szName; }

class EmulatorLatencyTimer : public EmulatorTest,
                             public testing::WithParamInterface<ReplyHoldCase> {};

// A version reply of the case's size (9 frame bytes around the text). The
// bounds are loose: a held reply comes no sooner than the timer allows, one
// that is not held well within half of it.
TEST_P(EmulatorLatencyTimer, HoldsARepliesPartPacketUntilTheTimerRunsOut) {
    constexpr int kTimerMs = 500;
    ModuleEmulator::Options options = quietOptions();
    options.latencyTimerMs = kTimerMs;
    // The version text fills the reply to the wanted size, which must be at least 9, or the
    // unsigned subtraction wraps.
    options.version = std::string(GetParam().nReplyBytes - 9, 'v');
    start(options);
    const auto tStart = std::chrono::steady_clock::now();
    link().write(hex("7E 00 05 83 02 04 00 01 07"));
    const Bytes vecReply = nextFrame(5000);
    const auto elapsed = std::chrono::steady_clock::now() - tStart;
    ASSERT_EQ(vecReply.size(), GetParam().nReplyBytes);
    if (GetParam().bHeld)
        EXPECT_GE(elapsed, milliseconds(kTimerMs * 9 / 10));
    else
        EXPECT_LT(elapsed, milliseconds(kTimerMs / 2));
}

// 63 is one packet and one byte: the frame is complete only with that last byte, so the whole
// reply counts as held.
INSTANTIATE_TEST_SUITE_P(Replies, EmulatorLatencyTimer,
                         testing::Values(ReplyHoldCase{"TenBytesHeld", 10, true},
                                         ReplyHoldCase{"OnePacketNotHeld", 62, false},
                                         ReplyHoldCase{"OneByteOverHeld", 63, true},
                                         ReplyHoldCase{"TwoPacketsNotHeld", 124, false}),
                         [](const testing::TestParamInfo<ReplyHoldCase>& info) {
                             return info.param.szName;
                         });

}  // namespace
