// The frame dump switch of the C interface and the exported flag it sets.
#include <atomic>
#include <thread>

#include "E2eSupport.h"
#include "TCMVirtualDevice.h"

namespace {

TEST(FrameLogging, TheExportedFlagFollowsTheSwitch) {
    for (bool on : {true, false, true, false}) {
        SetFrameLogging(on);
        EXPECT_EQ(TCMVirtualDevice::LOG_FTDI_SEND_RECV, on);
    }
}

class FrameLoggingOnALink : public e2e::WithModule {
protected:
    void TearDown() override {
        m_module.setReportStorm(0);
        SetFrameLogging(false);
        SetLogCallback(nullptr);
        e2e::WithModule::TearDown();
    }
};

std::atomic<int> g_lines{0};

// The switch is flipped by a host thread while the reader thread reads it
// for every report (ThreadSanitizer sees any race between the two).
TEST_F(FrameLoggingOnALink, SwitchedWhileTheReaderDumpsReports) {
    g_lines = 0;
    SetLogCallback([](int, const char*) { ++g_lines; });
    m_module.setPerson(sim::Presence::Distance, 500);
    m_module.setReportStorm(500);
    for (int flip = 0; flip < 200; ++flip) {
        SetFrameLogging(flip % 2 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(g_lines.load(), 0);
}

}  // namespace
