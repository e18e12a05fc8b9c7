// The module link through Start and Stop: opening, reopening, hang-ups.
#include <string>

#include "E2eSupport.h"
#include "StdoutCapture.h"

namespace {

class Link : public e2e::WithModule {};

TEST_F(Link, StartOpensCameraAndModule) {
    EXPECT_TRUE(IsWorking());
    EXPECT_TRUE(IsTCMOpen());
    EXPECT_TRUE(IsIROpen());
    Stop();
    EXPECT_FALSE(IsWorking());
    EXPECT_FALSE(IsTCMOpen());
    EXPECT_FALSE(IsIROpen());
}

TEST_F(Link, StartTwiceReopensAndKeepsWorking) {
    EXPECT_TRUE(Start());
    EXPECT_TRUE(IsWorking());
    StdoutCapture capture;
    const std::string version = e2e::tcmVersion();
    capture.text();
    EXPECT_EQ(version, "1.0.5");
}

TEST_F(Link, HangUpIsReportedOnceAndStartWorksOnAFreshLine) {
    StdoutCapture capture;
    m_module.hangUp();
    // A request after the hang-up times out: the link closed itself.
    EXPECT_FALSE(HasPreset());
    const std::string out = capture.text();
    EXPECT_EQ(out, "error");
    EXPECT_TRUE(IsTCMOpen());  // the flag records what Start achieved

    ASSERT_TRUE(m_module.start());
    SetModulePort(m_module.devicePath().c_str());
    EXPECT_TRUE(Start());
    EXPECT_TRUE(UpdatePreset(1, 2, "X"));
}

TEST_F(Link, StopReturnsPromptlyWhileReportsStream) {
    m_module.setReportStorm(2000);
    SetNewDistanceDelegate([](float) {});
    usleep(100000);
    EXPECT_LE(e2e::elapsedMs([] { Stop(); }), 500);
}

}  // namespace
