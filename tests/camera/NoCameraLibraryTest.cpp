// A host process that has not loaded the camera library: the camera side
// fails its part with its own error, the module side works as usual.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "ModuleEmulator.h"
#include "ThermalSDK.h"

namespace {

TEST(NoCameraLibrary, CameraPartFailsAndTheModuleWorks) {
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "MAG_Initialize"), nullptr) << "camera library loaded";
    sim::ModuleEmulator::Options options;
    options.proximityPeriodMs = 0;
    sim::ModuleEmulator module(options);
    ASSERT_TRUE(module.start());
    SetModulePort(module.devicePath().c_str());

    EXPECT_FALSE(Start());
    EXPECT_FALSE(IsIROpen());
    EXPECT_TRUE(IsTCMOpen());
    EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_CAMERA_LIBRARY_MISSING);
    char text[256] = {};
    GetLastErrorText(text, sizeof text);
    EXPECT_NE(std::string(text).find("library"), std::string::npos) << text;

    char version[THERMAL_TCM_VERSION_MAX + 1] = {};
    GetTCMVersion(version);
    EXPECT_STREQ(version, "1.0.5");

    // The camera calls answer as for an uninitialised camera channel.
    TemperatureResult result;
    ReadTemperatureInRect(10, 10, 20, 20, &result);
    EXPECT_EQ(result.level, THERMAL_ILLEGAL_LEVEL);
    char serial[THERMAL_IR_SERIAL_MAX + 1] = {};
    GetInnerIRCameraSerial(serial);
    EXPECT_STREQ(serial, "");
    SetEmissivity(0.9);
    EXPECT_TRUE(Trigger());
    EXPECT_EQ(GetInnerIRCameraTemp(), 0.0);
    Stop();
    SetModulePort(nullptr);
}

}  // namespace
