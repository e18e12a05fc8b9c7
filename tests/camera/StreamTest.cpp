// Frames from the camera library to the host's frame callback, and the
// camera facts the host can read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MagsimLog.h"
#include "ThermalSDK.h"

namespace {

// Follows frames from the camera library through conversion to the host's callback, and checks the
// serial, inner temperature and trigger calls. recordFrame copies each delivered frame into the
// global g_frames, which SetUp resets, and the tests compare that record after delivering frames
// by hand. SetUp does not call Start, so each test can set its callback or camera first. One test
// lets the library's own thread deliver the frames instead.
struct FrameRecord {
    int calls = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    std::vector<unsigned char> image;
};
FrameRecord g_frames;

void recordFrame(const unsigned char* image, int width, int height, int bytesPerPixel) {
    ++g_frames.calls;
    g_frames.width = width;
    g_frames.height = height;
    g_frames.bytesPerPixel = bytesPerPixel;
    // The pixels are copied so that a test can look at them after the callback has returned.
    g_frames.image.assign(image, image + width * height * bytesPerPixel);
}

class Stream : public ::testing::Test {
protected:
    void SetUp() override {
        magsim_set_auto_frames(0);
        g_frames = FrameRecord();
    }
};

TEST_F(Stream, FramesReachTheCallbackAsRgb24) {
    SetNewIRFrameDelegate(&recordFrame);
    Start();
    magsim_set_person(1, 600, 35500);
    ASSERT_NE(magsim_deliver_frame(0, 2), 0);
    EXPECT_EQ(g_frames.calls, 1);
    EXPECT_EQ(g_frames.width, 160);
    EXPECT_EQ(g_frames.height, 120);
    EXPECT_EQ(g_frames.bytesPerPixel, 3);
    // One byte other than zero is enough to differ from an all-black image of the same size.
    const std::vector<unsigned char> black(g_frames.image.size(), 0);
    EXPECT_NE(g_frames.image, black);
}

TEST_F(Stream, FramesOfOtherKindsChangeNothing) {
    SetNewIRFrameDelegate(&recordFrame);
    Start();
    magsim_log_frame_path(1);
    // Ordinary frames in these tests are delivered with (0, 2). Each of these two calls changes
    // one argument or both, and must cause neither a callback nor a conversion.
    magsim_deliver_frame(0x40000u, 1);
    magsim_deliver_frame(0, 3);
    EXPECT_EQ(g_frames.calls, 0);
    EXPECT_EQ(magsimlog::count("MAG_GetOutputBMPdataRGB24"), 0u);
}

TEST_F(Stream, FramesAreConvertedWithoutACallback) {
    Start();
    magsim_log_frame_path(1);
    magsim_deliver_frame(0, 2);
    const auto conversions = magsimlog::calls("MAG_GetOutputBMPdataRGB24");
    ASSERT_EQ(conversions.size(), 1u);
    // The conversion buffer holds three bytes for each pixel: 160 * 120 * 3 = 57600.
    EXPECT_EQ(conversions[0].arg[2], 57600);
    EXPECT_EQ(conversions[0].arg[3], 0);
}

TEST_F(Stream, ClearedCallbackStopsDelivery) {
    SetNewIRFrameDelegate(&recordFrame);
    Start();
    magsim_deliver_frame(0, 2);
    SetNewIRFrameDelegate(nullptr);
    magsim_deliver_frame(0, 2);
    EXPECT_EQ(g_frames.calls, 1);
}

TEST_F(Stream, RestartWithAnotherImageSizeGetsABufferOfThatSize) {
    SetNewIRFrameDelegate(&recordFrame);
    Start();
    magsim_deliver_frame(0, 2);
    Stop();
    // The new size is set between Stop and Start. A buffer kept from the first run would hold
    // 57600 bytes, but 320 * 240 * 3 = 230400 are needed.
    magsim_set_camera("160Core-160019220", 320, 240);
    Start();
    magsim_deliver_frame(0, 2);
    EXPECT_EQ(g_frames.width, 320);
    EXPECT_EQ(g_frames.height, 240);
    EXPECT_EQ(g_frames.image.size(), 320u * 240u * 3u);
}

TEST_F(Stream, FramesFlowOnTheLibraryThreadUntilStop) {
    // Static, because a callback passed as a plain function pointer cannot capture a local;
    // atomic, because the library's thread counts while the test reads.
    static std::atomic<int> frames{0};
    SetNewIRFrameDelegate([](const unsigned char*, int, int, int) { ++frames; });
    magsim_set_frame_rate(200);
    magsim_set_auto_frames(1);
    Start();
    while (frames < 5) std::this_thread::yield();
    Stop();
    const int afterStop = frames;
    // A frame delivered by hand after Stop must not reach the callback either.
    magsim_deliver_frame(0, 2);
    EXPECT_EQ(frames, afterStop);
}

TEST_F(Stream, InnerTemperatureFollowsTheUnit) {
    magsim_script_temperature("MAG_GetCurrentCameraInnerTemperature", 36500, 1);
    EXPECT_DOUBLE_EQ(GetInnerIRCameraTemp(), 36.5);
    SetUnitMode(1);
    EXPECT_DOUBLE_EQ(GetInnerIRCameraTemp(), 1.8 * 36.5 + 32);
    SetTempOffset(2.0);
    // The offset belongs to measured readings: the camera's inner temperature stays at 97.7 with
    // an offset of 2.0.
    EXPECT_DOUBLE_EQ(GetInnerIRCameraTemp(), 1.8 * 36.5 + 32);
}

TEST_F(Stream, SerialIsWrittenWithoutZeroAndKeptAfterStop) {
    char buffer[64];
    // The 0xFF fill shows exactly which bytes are written. Callers have to supply the terminating
    // zero themselves.
    memset(buffer, 0xFF, sizeof buffer);
    GetInnerIRCameraSerial(buffer);
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xFF);  // nothing linked yet

    Start();
    Stop();
    GetInnerIRCameraSerial(buffer);
    const std::string serial = "160Core-160019093";
    EXPECT_EQ(std::string(buffer, serial.size()), serial);
    EXPECT_EQ(static_cast<unsigned char>(buffer[serial.size()]), 0xFF);
    GetInnerIRCameraSerial(nullptr);
}

TEST_F(Stream, LongestSerialIsCopiedWhole) {
    const std::string serial(47, 'S');
    magsim_set_camera(serial.c_str(), 160, 120);
    Start();
    char buffer[THERMAL_IR_SERIAL_MAX + 8];
    // Zeroed here because the copied serial brings no terminator, and std::string(buffer) below
    // needs one.
    memset(buffer, 0, sizeof buffer);
    GetInnerIRCameraSerial(buffer);
    EXPECT_EQ(std::string(buffer), serial.substr(0, THERMAL_IR_SERIAL_MAX));
}

TEST_F(Stream, TriggerStartsACorrectionOnTheCamera) {
    EXPECT_TRUE(Trigger());
    EXPECT_EQ(magsimlog::count("MAG_TriggerFFC"), 1u);
}

}  // namespace
