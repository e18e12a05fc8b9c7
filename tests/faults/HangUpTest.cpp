// The line hung up at chosen moments: during Start, in the middle of each kind
// of request, in the middle of a firmware update, while reports stream. The
// SDK gives the failure result of whatever was under way, stops promptly and
// works again on a fresh line.
#include <thread>

#include "FaultSupport.h"

namespace {

using faults::SUB_READ;
using faults::SUB_ROTATE;
using faults::SUB_SOFTRESET;
using faults::SUB_TRANSMIT;
using faults::SUB_VERSION;
using faults::SUB_WRITE;

struct HangUpCase {
    const char* name;
    // Arms or performs the hang-up and runs what it interrupts; param is the
    // case's own figure (a delay, a sub command, a packet count).
    void (*run)(sim::ModuleEmulator& module, int param);
    int param;
};

// A hang-up param ms into a Start, before, while or after it opens the
// module link: the camera opens all the same, and the module's requests fail
// (the link goes with the line, so a Start that comes later opens nothing).
void duringStart(sim::ModuleEmulator& module, int delayMs) {
    std::thread hangUp([&module, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        module.hangUp();
    });
    Start();
    hangUp.join();
    EXPECT_TRUE(IsIROpen());
    EXPECT_FALSE(HasPreset());
    EXPECT_EQ(faults::tcmVersion(), "");
}

// The request's frame reaches the module, which hangs up instead of replying.
void midRequest(sim::ModuleEmulator& module, int sub) {
    module.hangUpAfterFrames(sub, 1);
    switch (sub) {
        case SUB_READ:
            EXPECT_FALSE(HasPreset());
            break;
        case SUB_WRITE:
            EXPECT_FALSE(UpdatePreset(1, 2, "CUT"));
            break;
        case SUB_VERSION:
            EXPECT_EQ(faults::tcmVersion(), "");
            break;
        case SUB_SOFTRESET:
            EXPECT_FALSE(SoftResetTCM());
            break;
        case SUB_ROTATE:
            EXPECT_TRUE(Rotate(20));  // documented: true whatever happened
            break;
        default:
            FAIL() << "no request for sub " << sub;
    }
    EXPECT_TRUE(module.waitForFrames(static_cast<uint8_t>(sub), 1, 1000));
    EXPECT_FALSE(module.isRunning());
}

// The module hangs up on the packet-th packet of a 16-packet update: the
// update ends with a failure report below 100 and does not hang.
void midUpdate(sim::ModuleEmulator& module, int packet) {
    module.hangUpAfterFrames(SUB_TRANSMIT, packet);
    faults::startUpdate(16 * 128);
    ASSERT_TRUE(faults::updateReports().waitFor(faults::updateFinished, 10000));
    const faults::Report last = faults::updateReports().values().back();
    EXPECT_FALSE(last.first);
    EXPECT_LT(last.second, 100);
    EXPECT_EQ(module.updatesCompleted(), 0);
}

// Reports stream at param per second; the line goes after the first 50.
void whileReportsStream(sim::ModuleEmulator& module, int perSecond) {
    faults::recordDistances();
    module.setPerson(sim::Presence::Distance, 900);
    module.setReportStorm(perSecond);
    ASSERT_TRUE(faults::distances().waitForCount(50));
    module.hangUp();
    module.setReportStorm(0);
    EXPECT_FALSE(HasPreset());
}

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class HangUp : public e2e::WithModule, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, FailsWhatWasUnderWayAndWorksAgainOnAFreshLine) {
    GetParam().run(m_module, GetParam().param);
    faults::expectWorksOnFreshLine(m_module);
}

INSTANTIATE_TEST_SUITE_P(Moments, HangUp,
                         ::testing::Values(HangUpCase{"StartBegins", duringStart, 0},
                                           HangUpCase{"StartEnumeratesCamera", duringStart, 100},
                                           HangUpCase{"StartOpensModule", duringStart, 200},
                                           HangUpCase{"PresetRead", midRequest, SUB_READ},
                                           HangUpCase{"PresetWrite", midRequest, SUB_WRITE},
                                           HangUpCase{"Version", midRequest, SUB_VERSION},
                                           HangUpCase{"SoftReset", midRequest, SUB_SOFTRESET},
                                           HangUpCase{"Rotate", midRequest, SUB_ROTATE},
                                           HangUpCase{"UpdateFirstPacket", midUpdate, 1},
                                           HangUpCase{"UpdateLastPacket", midUpdate, 16},
                                           HangUpCase{"ReportStream", whileReportsStream, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame cut off by the hang-up must not stay in front of the next line's
// bytes: here a header that announces 4 KiB, which would hold back every
// frame of the fresh line until that much had arrived.
class CutFrame : public e2e::WithModule {};

TEST_F(CutFrame, IsNotInheritedByTheFreshLine) {
    faults::recordDistances();
    m_module.sendRaw({0x7E, 0x10, 0x00, 0x8E, 0x02, 0x78});
    m_module.sendDistance(1, 77);  // swallowed by the announced frame
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the line carry them
    m_module.hangUp();
    faults::expectWorksOnFreshLine(m_module);
}

}  // namespace
