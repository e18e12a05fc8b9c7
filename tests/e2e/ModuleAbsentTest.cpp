// Every module function of the interface when no module is attached: each
// gives its failure result after its request's timeout, and nothing breaks.
#include <cstring>
#include <ostream>
#include <string>

#include "E2eSupport.h"
#include "StdoutCapture.h"

namespace {

using e2e::elapsedMs;

// One row of the table below. The lower bound shows that the call really waited for a reply, the
// upper one that it gave up in time; a lower bound of 0 leaves open whether it waits at all.
struct AbsentCase {
    const char* name;
    bool (*call)();  // true when the result is the documented one
    long minMs;
    long maxMs;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

// The motor calls return true even with no module to answer, so their result says nothing about
// whether a motion took place.
bool rotateGivesTrue() { return Rotate(30); }
bool rotateZeroGivesTrue() { return Rotate(0); }
bool limitResetGivesTrue() { return LimitReset(); }
bool updatePresetGivesFalse() { return !UpdatePreset(1, 2, "AB12"); }
bool hasPresetGivesFalse() { return !HasPreset(); }
bool offsetXGivesZero() { return GetPresetOffsetX() == 0; }
bool offsetYGivesZero() { return GetPresetOffsetY() == 0; }
bool presetSerialWritesNothing() {
    char buffer[32];
    // A filler other than zero tells an untouched buffer from one that was given an empty string.
    memset(buffer, 0x5A, sizeof buffer);
    GetPresetSerial(buffer);
    return buffer[0] == 0x5A;
}
bool versionWritesNothing() {
    char buffer[32];
    memset(buffer, 0x5A, sizeof buffer);
    // The timeout message is part of the expected result, so stdout is captured around the
    // request.
    StdoutCapture capture;
    GetTCMVersion(buffer);
    const std::string out = capture.text();
    return buffer[0] == 0x5A && out == "askVersion timeout\n";
}
bool softResetGivesFalse() { return !SoftResetTCM(); }
// The offsets start at 0, so 107 and 104 can only come from the call, which supplies these
// defaults when the module gives none.
bool calibrationFallsBack() {
    int offsets[2] = {0, 0};
    GetDefaultCalibration(offsets);
    return offsets[0] == 107 && offsets[1] == 104;
}

class ModuleAbsent : public ::testing::TestWithParam<AbsentCase> {
protected:
    // With no camera and a path that does not exist, Start has nothing to open and must fail in
    // the second pass of each case.
    void SetUp() override {
        magsim_set_camera_count(0);
        SetModulePort("/dev/does-not-exist");
    }
};

TEST_P(ModuleAbsent, GivesTheFailureResultAfterItsTimeout) {
    const AbsentCase& c = GetParam();
    // The pass without Start has to come first, because the other one calls Start and nothing here
    // calls Stop. The results and time limits are the same for both.
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "after a Start that found no module" : "before Start");
        if (started) {
            EXPECT_FALSE(Start());
        }
        bool documented = false;
        const long ms = elapsedMs([&] { documented = c.call(); });
        EXPECT_TRUE(documented);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
    }
}

// Limits follow the wait of each request: Rotate(0) sends nothing and must return within 50 ms, a
// version request waits at least 180 ms, a soft reset 450 ms and a limit reset 950 ms.
INSTANTIATE_TEST_SUITE_P(
    Interface, ModuleAbsent,
    ::testing::Values(AbsentCase{"Rotate", rotateGivesTrue, 80, 600},
                      AbsentCase{"RotateZero", rotateZeroGivesTrue, 0, 50},
                      AbsentCase{"LimitReset", limitResetGivesTrue, 950, 1600},
                      AbsentCase{"UpdatePreset", updatePresetGivesFalse, 180, 700},
                      AbsentCase{"HasPreset", hasPresetGivesFalse, 180, 700},
                      AbsentCase{"GetPresetOffsetX", offsetXGivesZero, 0, 700},
                      AbsentCase{"GetPresetOffsetY", offsetYGivesZero, 0, 700},
                      AbsentCase{"GetPresetSerial", presetSerialWritesNothing, 0, 700},
                      AbsentCase{"GetTCMVersion", versionWritesNothing, 180, 700},
                      AbsentCase{"SoftResetTCM", softResetGivesFalse, 450, 1000},
                      AbsentCase{"GetDefaultCalibration", calibrationFallsBack, 0, 700}),
    [](const auto& info) { return std::string(info.param.name); });

using Report = std::pair<bool, int>;
e2e::Recorder<Report> g_reports;
void recordUpdate(bool success, int progress) { g_reports.add({success, progress}); }

// StartUpdate needs no earlier Start to report. The begin request goes unanswered, which gives the
// single report {false, 1}, and no packet progress follows.
TEST(ModuleAbsentUpdate, ReportsTheFailedBeginAfterItsTimeout) {
    magsim_set_camera_count(0);
    SetModulePort("/dev/does-not-exist");
    SetUpdateCallback(&recordUpdate);
    const unsigned char image[300] = {1, 2, 3};
    SetFirmwareData(image, sizeof image);
    StartUpdate();
    EXPECT_TRUE(g_reports.waitForCount(1, 5000));
    EXPECT_EQ(g_reports.values(), (std::vector<Report>{{false, 1}}));
}

// An empty image fails at progress 0, which sets it apart from a begin that was tried and failed
// at 1.
TEST(ModuleAbsentUpdate, EmptyImageReportsFailureAtZero) {
    magsim_set_camera_count(0);
    SetUpdateCallback(&recordUpdate);
    SetFirmwareData(nullptr, 0);
    StartUpdate();
    EXPECT_TRUE(g_reports.waitForCount(1, 2000));
    EXPECT_EQ(g_reports.values(), (std::vector<Report>{{false, 0}}));
}

// Start returns false and leaves all three state flags false, unlike a Start that lacks only the
// camera, after which IsTCMOpen is true.
TEST(ModuleAbsentCamera, NeitherCameraNorModuleOpensNothing) {
    magsim_set_camera_count(0);
    SetModulePort("/dev/does-not-exist");
    EXPECT_FALSE(Start());
    EXPECT_FALSE(IsWorking());
    EXPECT_FALSE(IsTCMOpen());
    EXPECT_FALSE(IsIROpen());
}

}  // namespace
