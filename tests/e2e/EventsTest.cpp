// Reports the module sends on its own, and motor requests, through the
// host's callbacks on the reader thread.
#include <string>

#include "E2eSupport.h"
#include "StdoutCapture.h"

namespace {

e2e::Recorder<float> g_distances;
e2e::Recorder<int> g_errors;
e2e::Recorder<bool> g_limits;

class Events : public e2e::WithModule {
protected:
    void SetUp() override {
        e2e::WithModule::SetUp();
        g_distances.clear();
        g_errors.clear();
        g_limits.clear();
        SetUnitMode(0);
        SetNewDistanceDelegate([](float d) { g_distances.add(d); });
        SetDistanceError([] { g_errors.add(1); });
        SetLimitEventListener([](bool placed) { g_limits.add(placed); });
    }
    static std::vector<int64_t> ffcModes() {
        std::vector<int64_t> modes;
        const int count = magsim_log_count();
        for (int i = 0; i < count; ++i) {
            MagsimCall call;
            if (magsim_log_get(i, &call) && std::string(call.function) == "MAG_SetFFCMode")
                modes.push_back(call.arg[1]);
        }
        return modes;
    }
};

TEST_F(Events, DistanceReportsReachTheHost) {
    m_module.sendDistance(1, 1500);
    m_module.sendDistance(0, 0);
    m_module.sendDistance(2, 0);
    m_module.sendDistance(3, 0);  // unknown status: nothing
    m_module.sendDistance(1, 254);
    ASSERT_TRUE(g_distances.waitForCount(3));
    EXPECT_EQ(g_distances.values(), (std::vector<float>{1500.0f, -1.0f, 254.0f}));
    EXPECT_EQ(g_errors.values().size(), 1u);
    SetUnitMode(1);
    g_distances.clear();
    m_module.sendDistance(1, 254);
    ASSERT_TRUE(g_distances.waitForCount(1));
    EXPECT_FLOAT_EQ(g_distances.values()[0], 10.0f);
}

TEST_F(Events, LimitEventsReachTheHost) {
    m_module.sendLimitEvent(true);
    m_module.sendLimitEvent(false);
    ASSERT_TRUE(g_limits.waitForCount(2));
    EXPECT_EQ(g_limits.values(), (std::vector<bool>{true, false}));
}

TEST_F(Events, RotateHoldsTheCorrectionOffWhileItWaits) {
    magsim_log_clear();
    EXPECT_TRUE(Rotate(300));
    const auto rotations = framesWithSub(0x77);
    ASSERT_EQ(rotations.size(), 1u);
    EXPECT_EQ(sim::frameExtra(rotations[0]), (sim::Bytes{0x00, 0xFA}));
    EXPECT_EQ(ffcModes(), (std::vector<int64_t>{1, 0}));
    // The motion-finished event switches the correction on once more.
    for (int i = 0; i < 200 && ffcModes().size() < 3; ++i) usleep(10000);
    EXPECT_EQ(ffcModes(), (std::vector<int64_t>{1, 0, 0}));
}

TEST_F(Events, RotateZeroSendsNothingButSwitchesTheCorrection) {
    magsim_log_clear();
    EXPECT_TRUE(Rotate(0));
    EXPECT_TRUE(framesWithSub(0x77).empty());
    EXPECT_EQ(ffcModes(), (std::vector<int64_t>{1, 0}));
}

TEST_F(Events, LimitResetReportsThePlaceThenFinishes) {
    EXPECT_TRUE(Rotate(40));  // away from the limit place
    g_limits.clear();
    EXPECT_TRUE(LimitReset());
    // The wait may already have been ended by the earlier rotation's
    // motion-finished event, so the request frame is looked for only once
    // the module has answered it.
    ASSERT_TRUE(
        g_limits.waitFor([](const std::vector<bool>& v) { return !v.empty() && v.back(); }));
    EXPECT_EQ(framesWithSub(0x76).size(), 1u);
    EXPECT_TRUE(m_module.atLimit());
}

TEST_F(Events, RequestFromAReaderThreadCallbackGivesUpAfterItsTimeout) {
    // What the request made from the callback took and what it answered.
    static e2e::Recorder<std::pair<long, std::string>> attempts;
    attempts.clear();
    SetNewDistanceDelegate([](float) {
        char version[THERMAL_TCM_VERSION_MAX + 1] = {};
        const long ms = e2e::elapsedMs([&] { GetTCMVersion(version); });
        attempts.add({ms, version});
        SetNewDistanceDelegate(nullptr);
    });
    StdoutCapture capture;
    m_module.sendDistance(1, 800);
    ASSERT_TRUE(attempts.waitForCount(1));
    const auto [ms, text] = attempts.values()[0];
    EXPECT_GE(ms, 180);
    EXPECT_LE(ms, 700);
    EXPECT_EQ(text, "");
    // The link works on afterwards.
    const std::string version = e2e::tcmVersion();
    capture.text();
    EXPECT_EQ(version, "1.0.5");
}

TEST_F(Events, UnclaimedFramesArePrinted) {
    StdoutCapture capture;
    m_module.sendBeat();
    m_module.sendDistance(1, 500);
    ASSERT_TRUE(g_distances.waitForCount(1));
    const std::string out = capture.text();
    EXPECT_EQ(out.rfind("Unhandled:7E 00 05 83 02 01 ", 0), 0u) << out;
}

}  // namespace
