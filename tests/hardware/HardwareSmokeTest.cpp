// The accessory itself: the camera streams, the module answers, a reading of
// the scene is legal. The camera library is loaded before the first SDK call
// (the SDK binds its MAG_* functions lazily, at their first use).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ThermalSDK.h"

namespace {

std::atomic<int> g_frames{0};

class Accessory : public ::testing::Test {
protected:
    void SetUp() override {
        const char* library = std::getenv("THERMAL_CAMERA_LIB");
        if (!library) GTEST_SKIP() << "THERMAL_CAMERA_LIB names the camera maker's library";
        ASSERT_NE(dlopen(library, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        if (const char* port = std::getenv("THERMAL_MODULE_PORT")) SetModulePort(port);
        SetNewIRFrameDelegate([](const unsigned char*, int, int, int) { ++g_frames; });
        m_bStarted = true;
        ASSERT_TRUE(Start()) << "camera " << IsIROpen() << ", module " << IsTCMOpen();
    }
    void TearDown() override {
        if (m_bStarted) Stop();
    }

    bool m_bStarted = false;
};

TEST_F(Accessory, StreamsAnswersAndMeasures) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_GT(g_frames.load(), 0);
    char version[THERMAL_TCM_VERSION_MAX + 1] = {};
    GetTCMVersion(version);
    EXPECT_GT(strlen(version), 0u);
    char serial[THERMAL_IR_SERIAL_MAX + 1] = {};
    GetInnerIRCameraSerial(serial);
    EXPECT_GT(strlen(serial), 0u);
    TemperatureResult reading;
    ReadTemperatureInRect(40, 30, 80, 60, &reading);
    EXPECT_NE(reading.level, THERMAL_ILLEGAL_LEVEL);
    EXPECT_TRUE(LimitReset());
}

}  // namespace
