// Device state events and self-recovery: the module unplugged and plugged
// back behind the same symbolic link, the camera unplugged and plugged back.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "E2eSupport.h"

namespace {

using Event = std::pair<int, int>;  // device, state
using Events = std::vector<Event>;

constexpr Event kModuleDown{THERMAL_DEVICE_MODULE, THERMAL_STATE_DOWN};
constexpr Event kModuleUp{THERMAL_DEVICE_MODULE, THERMAL_STATE_UP};
constexpr Event kCameraDown{THERMAL_DEVICE_CAMERA, THERMAL_STATE_DOWN};
constexpr Event kCameraUp{THERMAL_DEVICE_CAMERA, THERMAL_STATE_UP};
constexpr uint8_t SUB_VERSION = 0x04;

e2e::Recorder<Event>& events() {
    static e2e::Recorder<Event> recorder;
    return recorder;
}

e2e::Recorder<float>& distances() {
    static e2e::Recorder<float> recorder;
    return recorder;
}

std::function<bool(const Events&)> are(Events expected) {
    return [expected](const Events& seen) { return seen == expected; };
}

using e2e::moduleLinkPath;

// The SDK started on the module behind a symbolic link, every state event
// recorded from the start on.
class DeviceState : public ::testing::Test {
protected:
    DeviceState() : m_module(e2e::linkedModuleOptions(e2e::quietModuleOptions())) {}

    void SetUp() override {
        magsim_reset();
        magsim_set_auto_frames(0);
        events().clear();
        distances().clear();
        SetDeviceStateDelegate([](int device, int state) { events().add({device, state}); });
        SetNewDistanceDelegate([](float distance) { distances().add(distance); });
        ASSERT_TRUE(m_module.start());
        SetModulePort(moduleLinkPath().c_str());
    }
    void TearDown() override {
        Stop();
        SetAutoReconnect(false);
        SetDeviceStateDelegate(nullptr);
        SetNewDistanceDelegate(nullptr);
        SetUpdateCallback(nullptr);
        SetModulePort(nullptr);
        magsim_reset();
        m_module.stop();
        unlink(moduleLinkPath().c_str());
    }
    // The module gone until plugged back: its link goes with it.
    void unplug() { m_module.unplug(); }
    void startWithModuleUp() {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(events().waitFor(are({kModuleUp})));
        events().clear();
    }
    // A distance report reaches the host again.
    bool reportsFlow() {
        distances().clear();
        m_module.sendDistance(1, 777);
        return distances().waitFor(
            [](const std::vector<float>& v) { return !v.empty() && v.back() == 777.0f; });
    }

    sim::ModuleEmulator m_module;
};

TEST_F(DeviceState, StartReportsTheModuleUpOffTheCallingThread) {
    static std::thread::id s_reporter;
    SetDeviceStateDelegate([](int device, int state) {
        s_reporter = std::this_thread::get_id();
        events().add({device, state});
    });
    ASSERT_TRUE(Start());
    ASSERT_TRUE(events().waitFor(are({kModuleUp})));
    EXPECT_NE(s_reporter, std::this_thread::get_id());
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_UP);
    EXPECT_EQ(GetDeviceState(2), -1);
    EXPECT_EQ(GetDeviceState(-1), -1);
}

TEST_F(DeviceState, StopReportsNothingAndLeavesBothDown) {
    magsim_set_auto_frames(1);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(events().waitForCount(2));
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_CAMERA), THERMAL_STATE_UP);
    Stop();
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_CAMERA), THERMAL_STATE_DOWN);
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_DOWN);
    EXPECT_TRUE(IsIROpen() == false && IsTCMOpen() == false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events().values().size(), 2u);
}

// Like the other callbacks, a report already running is waited for (it takes
// less than Stop's grace here), so none of the stopped devices runs after Stop.
TEST_F(DeviceState, StopWaitsForAReportThatIsRunning) {
    static std::atomic<bool> s_entered{false}, s_left{false};
    s_entered = false;
    s_left = false;
    SetDeviceStateDelegate([](int, int) {
        s_entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s_left = true;
    });
    ASSERT_TRUE(Start());
    for (int i = 0; i < 5000 && !s_entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(s_entered);
    Stop();
    EXPECT_TRUE(s_left);
}

// What runs on the line when the module goes; each scenario checks its own
// outcome once the module is down.
struct Unplug {
    const char* name;
    std::function<void(sim::ModuleEmulator&)> before;
    std::function<void()> whenDown;
};

std::ostream& operator<<(std::ostream& out, const Unplug& unplug) { return out << unplug.name; }

e2e::Recorder<std::pair<bool, int>>& updateReports() {
    static e2e::Recorder<std::pair<bool, int>> recorder;
    return recorder;
}

std::string g_version;  // result of the request cut off by the unplug
std::thread g_request;

const Unplug kUnplugs[] = {
    {"Idle", [](sim::ModuleEmulator&) {}, [] {}},
    {"DuringARequest",
     [](sim::ModuleEmulator& module) {
         module.withholdReplies(SUB_VERSION, 1);
         g_request = std::thread([] { g_version = e2e::tcmVersion(); });
         ASSERT_TRUE(module.waitForFrames(SUB_VERSION, 1, 3000));
     },
     [] {
         g_request.join();
         EXPECT_EQ(g_version, "");
     }},
    {"DuringAnUpdate",
     [](sim::ModuleEmulator& module) {
         updateReports().clear();
         SetUpdateCallback([](bool ok, int progress) { updateReports().add({ok, progress}); });
         std::vector<unsigned char> image(256 * 128, 0x5A);
         SetFirmwareData(image.data(), static_cast<int>(image.size()));
         StartUpdate();
         ASSERT_TRUE(module.waitForFrames(0x07, 2, 3000));
     },
     [] {
         ASSERT_TRUE(updateReports().waitFor([](const std::vector<std::pair<bool, int>>& v) {
             return !v.empty() && !v.back().first;
         }));
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         int failures = 0;
         for (const auto& report : updateReports().values()) failures += report.first ? 0 : 1;
         EXPECT_EQ(failures, 1);
     }},
    {"DuringAReportStream",
     [](sim::ModuleEmulator& module) {
         module.setPerson(sim::Presence::Distance, 640);
         module.setReportStorm(1000);
         ASSERT_TRUE(distances().waitForCount(50));
     },
     [] {}},
};

class ModuleUnplug : public DeviceState, public ::testing::WithParamInterface<Unplug> {};

TEST_P(ModuleUnplug, DownOnceThenUpOnceWhenBackBehindTheSameLink) {
    SetAutoReconnect(true);
    startWithModuleUp();
    GetParam().before(m_module);
    unplug();
    ASSERT_TRUE(events().waitFor(are({kModuleDown}), 1000));
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_DOWN);
    EXPECT_TRUE(IsTCMOpen());  // the flag of the last Start
    GetParam().whenDown();
    m_module.setReportStorm(0);
    m_module.setPerson(sim::Presence::Nobody);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // attempts that find nothing
    EXPECT_EQ(events().values(), Events{kModuleDown});
    ASSERT_TRUE(m_module.plugBack());
    ASSERT_TRUE(events().waitFor(are({kModuleDown, kModuleUp}), 5000));
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_UP);
    EXPECT_EQ(e2e::tcmVersion(), "1.0.5");
    EXPECT_TRUE(reportsFlow());
}

TEST_P(ModuleUnplug, WithoutAutoReconnectOnlyDown) {
    startWithModuleUp();
    GetParam().before(m_module);
    unplug();
    ASSERT_TRUE(events().waitFor(are({kModuleDown}), 1000));
    GetParam().whenDown();
    m_module.setReportStorm(0);
    ASSERT_TRUE(m_module.plugBack());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(events().values(), Events{kModuleDown});
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_DOWN);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleUnplug, ::testing::ValuesIn(kUnplugs),
                         [](const ::testing::TestParamInfo<Unplug>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DeviceState, ReconnectKeepsTheFrameNumbersGoingAndDropsThePreset) {
    SetAutoReconnect(true);
    startWithModuleUp();
    ASSERT_TRUE(UpdatePreset(11, 22, "FIRST"));
    ASSERT_EQ(GetPresetOffsetX(), 11);  // cached now
    unplug();
    ASSERT_TRUE(events().waitFor(are({kModuleDown})));
    ASSERT_TRUE(m_module.plugBack());
    ASSERT_TRUE(events().waitFor(are({kModuleDown, kModuleUp}), 5000));
    m_module.clearReceivedFrames();
    ASSERT_TRUE(UpdatePreset(33, 44, "SECOND"));
    EXPECT_EQ(GetPresetOffsetX(), 33);
    std::vector<int> numbers;
    for (const sim::Bytes& frame : m_module.receivedFrames())
        numbers.push_back(sim::frameNumber(frame));
    ASSERT_FALSE(numbers.empty());
    EXPECT_GT(numbers.front(), 1);  // not started again at 1
}

// Index of the first successful call of function in the stand-in's log, or -1.
int firstSuccess(const char* function) {
    MagsimCall call{};
    for (int i = magsim_log_find(function, 0); i >= 0; i = magsim_log_find(function, i + 1))
        if (magsim_log_get(i, &call) && call.result == 1) return i;
    return -1;
}

class CameraState : public DeviceState {
protected:
    // Started with frames flowing, then the camera unplugged until reported
    // down; returns how long that took.
    std::chrono::milliseconds startAndUnplugUntilDown() {
        magsim_set_auto_frames(1);
        EXPECT_TRUE(Start());
        EXPECT_TRUE(events().waitFor(
            [](const Events& v) { return std::find(v.begin(), v.end(), kCameraUp) != v.end(); }));
        events().clear();
        magsim_set_unplugged(1);
        const auto unplugged = e2e::Clock::now();
        EXPECT_TRUE(events().waitFor(are({kCameraDown}), 4000));
        return std::chrono::duration_cast<std::chrono::milliseconds>(e2e::Clock::now() - unplugged);
    }
};

// Recovery leaves an open stream alone while the camera is gone: when it is
// plugged back its frames resume on that stream and end the outage.
TEST_F(CameraState, DownAfterTwoSilentSecondsAndUpAtTheFirstFrameOfTheOpenStream) {
    SetAutoReconnect(true);
    EXPECT_GE(startAndUnplugUntilDown().count(), 1900);
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_CAMERA), THERMAL_STATE_DOWN);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // looks that find nothing
    magsim_log_clear();
    magsim_set_unplugged(0);
    ASSERT_TRUE(events().waitFor(are({kCameraDown, kCameraUp}), 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(magsim_log_find("MAG_StopProcessImage", 0), -1);
    EXPECT_EQ(magsim_log_find("MAG_LinkCamera", 0), -1);
}

// A camera that is back but sends nothing on the open stream is linked anew.
TEST_F(CameraState, AStreamThatStaysSilentAfterThePlugIsLinkedAnew) {
    SetAutoReconnect(true);
    startAndUnplugUntilDown();
    magsim_set_auto_frames(0);  // the open stream stays silent
    magsim_log_clear();
    magsim_set_unplugged(0);
    const auto deadline = e2e::Clock::now() + std::chrono::seconds(4);
    while (firstSuccess("MAG_StartProcessImage") < 0 && e2e::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(firstSuccess("MAG_LinkCamera"), 0);
    ASSERT_GE(firstSuccess("MAG_StartProcessImage"), 0);
    magsim_set_auto_frames(1);
    EXPECT_TRUE(events().waitFor(are({kCameraDown, kCameraUp}), 2000));
}

TEST_F(CameraState, WithoutAutoReconnectItComesBackWithItsFrames) {
    startAndUnplugUntilDown();
    magsim_log_clear();
    magsim_set_unplugged(0);
    ASSERT_TRUE(events().waitFor(are({kCameraDown, kCameraUp})));
    EXPECT_EQ(magsim_log_find("MAG_LinkCamera", 0), -1);  // no relink without recovery
}

}  // namespace
