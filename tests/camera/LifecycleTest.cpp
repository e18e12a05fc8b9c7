// Creation of the controller, the camera channels it takes, and Start / Stop
// without a module. Every test runs in a process of its own.
#include <gtest/gtest.h>

#include <ostream>

#include "MagsimLog.h"
#include "ThermalSDK.h"

namespace {

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override { magsim_set_auto_frames(0); }
};

// Holds only while GetSDKVersion is the first SDK call: a query such as IsWorking before it would
// already log the channel calls.
TEST_F(Lifecycle, VersionCreatesNoController) {
    EXPECT_EQ(GetSDKVersion(), THERMAL_SDK_VERSION);
    EXPECT_EQ(magsimlog::count("MAG_NewChannel"), 0u);
    EXPECT_EQ(magsimlog::count("MAG_Initialize"), 0u);
}

// IsWorking creates the controller; the two queries after it must add no channel, so the log still
// has two entries, channel 1 first and then 0.
TEST_F(Lifecycle, FirstCallTakesChannelOneThenTheServiceChannelOnce) {
    EXPECT_FALSE(IsWorking());
    EXPECT_FALSE(IsTCMOpen());
    EXPECT_FALSE(IsIROpen());
    const auto created = magsimlog::calls("MAG_NewChannel");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].arg[0], 1);
    EXPECT_EQ(created[1].arg[0], 0);
    const auto initialised = magsimlog::calls("MAG_Initialize");
    ASSERT_EQ(initialised.size(), 2u);
    EXPECT_EQ(initialised[0].arg[0], 1);
    EXPECT_EQ(initialised[1].arg[0], 0);
}

TEST_F(Lifecycle, ChannelSearchSkipsTakenChannels) {
    magsim_take_channels(1, 5);
    IsWorking();
    const auto created = magsimlog::calls("MAG_NewChannel");
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created[0].arg[0], 6);
}

// The service channel 0 may still be initialised, so the loop rules out other channels and not the
// call itself. Trigger answers true although no MAG_TriggerFFC goes out.
TEST_F(Lifecycle, AllChannelsTakenLeavesTheCameraUninitialised) {
    magsim_take_channels(1, 128);
    char serial[64] = {};
    EXPECT_FALSE(Start());
    EXPECT_FALSE(IsIROpen());
    for (const MagsimCall& call : magsimlog::calls("MAG_Initialize")) EXPECT_EQ(call.arg[0], 0);
    EXPECT_TRUE(Trigger());
    EXPECT_EQ(magsimlog::count("MAG_TriggerFFC"), 0u);
    EXPECT_EQ(magsimlog::count("MAG_LinkCamera"), 0u);
    GetInnerIRCameraSerial(serial);
    EXPECT_EQ(serial[0], 0);
}

TEST_F(Lifecycle, StartWithCameraAndNoModuleOpensTheCameraOnly) {
    EXPECT_FALSE(Start());
    EXPECT_TRUE(IsIROpen());
    EXPECT_FALSE(IsTCMOpen());
    EXPECT_FALSE(IsWorking());
    Stop();
    EXPECT_FALSE(IsIROpen());
    EXPECT_EQ(magsimlog::count("MAG_StopProcessImage"), 1u);
    EXPECT_EQ(magsimlog::count("MAG_DisLinkCamera"), 1u);
}

TEST_F(Lifecycle, StartOpensTheStreamInOrder) {
    // Creates the controller first, so that its channel calls are cleared from the log and the
    // list below holds the calls of Start alone.
    IsWorking();
    magsim_log_clear();
    Start();
    // Compared as a whole: an added, missing or moved call fails the test.
    const std::vector<std::string> expected = {"MAG_EnumCameras",
                                               "MAG_GetTerminalList",
                                               "MAG_GetTerminalList",
                                               "MAG_LinkCamera",
                                               "MAG_GetCamInfo",
                                               "MAG_GetFixPara",
                                               "MAG_SetFixPara",
                                               "MAG_SetEnvTempEstimateMode",
                                               "MAG_StartProcessImage",
                                               "MAG_SetColorPalette",
                                               "MAG_SetEstimateUnderArmTempMode"};
    EXPECT_EQ(magsimlog::actions(), expected);

    const auto lists = magsimlog::calls("MAG_GetTerminalList");
    EXPECT_EQ(lists[0].arg[0], 0);       // (NULL, 0) asks for the count
    EXPECT_EQ(lists[1].arg[1], 2 * 60);  // room for one camera more than found
    const MagsimCall fix = magsimlog::calls("MAG_SetFixPara")[0];
    EXPECT_FLOAT_EQ(static_cast<float>(fix.farg[0]), 0.65f);
    EXPECT_FLOAT_EQ(static_cast<float>(fix.farg[1]), 0.98f);
    EXPECT_EQ(fix.arg[1], 2);
    const MagsimCall env = magsimlog::calls("MAG_SetEnvTempEstimateMode")[0];
    EXPECT_EQ(env.arg[1], -12000);
    EXPECT_EQ(env.arg[2], 0);
    const MagsimCall start = magsimlog::calls("MAG_StartProcessImage")[0];
    EXPECT_EQ(start.arg[3], 160);  // OutputPara words 2 and 3: the image size
    EXPECT_EQ(start.arg[4], 120);
    EXPECT_EQ(start.arg[5], 4);  // words 4 and 5 for size arguments 0 and 0
    EXPECT_EQ(start.arg[6], 4);
    EXPECT_EQ(start.arg[7], 2);
    EXPECT_EQ(magsimlog::calls("MAG_SetColorPalette")[0].arg[1], 2);
    EXPECT_EQ(magsimlog::calls("MAG_SetEstimateUnderArmTempMode")[0].arg[1], 1);
}

struct StartFailure {
    const char* name;
    void (*script)();
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StartFailure; without it a failure prints the struct's raw bytes.
void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

bool linkSucceeded() {
    for (const MagsimCall& call : magsimlog::calls("MAG_LinkCamera"))
        if (call.result) return true;
    return false;
}

class StartFailures : public ::testing::TestWithParam<StartFailure> {
protected:
    void SetUp() override { magsim_set_auto_frames(0); }
};

// Start returning false proves nothing without a module, so the other checks carry the test. A
// link that was made must be undone exactly once, as when processing fails after it; with no link
// there must be no unlink. The refused frame shows that no stream is left running.
TEST_P(StartFailures, LeaveTheCameraClosedAndUnlinked) {
    GetParam().script();
    EXPECT_FALSE(Start());
    EXPECT_FALSE(IsIROpen());
    EXPECT_EQ(magsimlog::count("MAG_DisLinkCamera"), linkSucceeded() ? 1u : 0u);
    EXPECT_EQ(magsim_deliver_frame(0, 2), 0);
}

// The names become test name suffixes, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Camera, StartFailures,
    ::testing::Values(
        StartFailure{"NoCamera", [] { magsim_set_camera_count(0); }},
        StartFailure{"EnumerationFails", [] { magsim_fail("MAG_EnumCameras", 1); }},
        StartFailure{"TerminalListFails", [] { magsim_fail("MAG_GetTerminalList", 1); }},
        StartFailure{"LinkFails", [] { magsim_fail("MAG_LinkCamera", 1); }},
        StartFailure{"ProcessingFails", [] { magsim_fail("MAG_StartProcessImage", 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A second Start does not return early on an open camera: it links and starts processing again,
// hence the counts of 2.
TEST_F(Lifecycle, StartTwiceRunsTheOpeningAgain) {
    Start();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(IsIROpen());
    EXPECT_EQ(magsimlog::count("MAG_LinkCamera"), 2u);
    EXPECT_EQ(magsimlog::count("MAG_StartProcessImage"), 2u);
}

// The first Stop is also the first SDK call of the process; the second covers a repeated one.
TEST_F(Lifecycle, StopWithoutStartIsHarmless) {
    Stop();
    Stop();
    EXPECT_FALSE(IsWorking());
}

}  // namespace
