// Line noise between and inside the module's frames: random bytes before
// every frame, frames split across writes, frames with a wrong body sum, and
// false frame starts. Every good frame still arrives, in order.
#include "FaultSupport.h"

namespace {

constexpr int kReports = 300;
constexpr int kCorruptEvery = 7;   // every 7th report is sent with a wrong body sum
constexpr int kJunkEvery = 10;     // false frame starts before every 10th report
constexpr int kRequestEvery = 50;  // requests between the reports

// Sync bytes with a failing header sum, a header announcing a frame too short
// to hold a command, and a good header of a 10-byte frame whose body sum fails.
const sim::Bytes kJunk = {0x7E, 0x7E, 0x00, 0x13, 0x7E, 0x00, 0x02, 0x80, 0x7E,
                          0x00, 0x06, 0x84, 0x02, 0x78, 0x00, 0x01, 0x00, 0x05};

class Noise : public e2e::WithModule {};

TEST_F(Noise, EveryGoodReportArrivesInOrderAndRequestsGetTheirReplies) {
    faults::recordDistances();
    m_module.garbageBetweenFrames(true);
    m_module.splitFrames(5);
    std::vector<int> expected;
    for (int i = 1; i <= kReports; ++i) {
        if (i % kJunkEvery == 0) m_module.sendRaw(kJunk);
        if (i % kCorruptEvery == 0) {
            m_module.corruptNextFrames(1);
        } else {
            expected.push_back(i);
        }
        m_module.sendDistance(1, i);
        if (i % kRequestEvery == 0) {
            // The emulator sends each split frame's second part a few ms
            // after its first: the reply to a request sent now would queue
            // behind the reports of this round, 50 pauses that take most of
            // the request's 200 ms. Once the round's last report is in, the
            // reply waits for its own pause only.
            ASSERT_TRUE(faults::distances().waitFor(faults::including(i)));
            EXPECT_TRUE(UpdatePreset(i, -i, "NOISE"));
            EXPECT_TRUE(HasPreset());
            EXPECT_EQ(GetPresetOffsetX(), i);
            EXPECT_EQ(faults::tcmVersion(), "1.0.5");
        }
    }
    // The last report is good: once it is in, everything before it is.
    ASSERT_EQ(expected.back(), kReports);
    ASSERT_TRUE(faults::distances().waitFor(faults::including(kReports)));
    EXPECT_EQ(faults::distancesWithout(-1), expected);
}

}  // namespace
