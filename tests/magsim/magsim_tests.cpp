// Tests of the stand-in camera library libmagsim.so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "MagApi.h"
#include "magsim.h"

namespace {

using namespace std::chrono_literals;

// The simulator is driven through free functions, so its settings (camera count, frame rate,
// scripted failures, the person) outlive a test. Resetting on both sides lets each test start from
// defaults whatever the previous one left, including a stream still running.
class Magsim : public ::testing::Test {
protected:
    void SetUp() override { magsim_reset(); }
    void TearDown() override { magsim_reset(); }

    // Service channel 0 + camera channel 1 linked to camera 0.
    void linked() {
        // The order matters: enumeration is refused until service channel 0 is initialised, and a
        // channel must exist before MAG_Initialize accepts it.
        ASSERT_TRUE(MAG_NewChannel(0));
        ASSERT_TRUE(MAG_Initialize(0, nullptr));
        ASSERT_TRUE(MAG_EnumCameras());
        ASSERT_TRUE(MAG_NewChannel(1));
        ASSERT_TRUE(MAG_Initialize(1, nullptr));
        ASSERT_TRUE(MAG_LinkCamera(1, 0));
    }
};

// Shared between the frame thread, which writes it from a callback, and the test thread, which
// polls it; hence the atomics.
struct Counter {
    std::atomic<int> frames{0};
    std::atomic<unsigned> lastState{0}, lastKind{0}, lastFrame{0};
    std::atomic<int> ffcFrames{0};
    std::atomic<bool> inside{false};
    std::atomic<int> rgbOk{0};
};

// Records what a callback was given. The user pointer is a Counter on the test's stack, so the
// stream has to end before that test returns.
void onFrame(unsigned frame, unsigned state, unsigned kind, void* user) {
    auto* c = static_cast<Counter*>(user);
    c->inside = true;
    c->lastFrame = frame;
    c->lastState = state;
    c->lastKind = kind;
    if (state & MAG_FFC_STATE_BIT) ++c->ffcFrames;
    // 57600 bytes, one 160 x 120 RGB frame; static keeps it off the frame thread's stack.
    static unsigned char buf[160 * 120 * 3];
    if (MAG_GetOutputBMPdataRGB24(1, buf, sizeof buf, 0)) ++c->rgbOk;  // re-entrant use
    // Keeps the callback busy long enough that a stop which does not wait for it would return with
    // inside still true.
    std::this_thread::sleep_for(2ms);
    // Counted after the other fields are stored, so a test that sees frames reach n can also read
    // the state, kind and RGB result of the nth frame.
    ++c->frames;
    c->inside = false;
}

// Walks a channel up through NewChannel and Initialize and down through Free and DelChannel,
// checking that a step taken too early or twice is refused.
TEST_F(Magsim, ChannelLifeCycle) {
    EXPECT_FALSE(MAG_IsChannelAvailable(1));
    EXPECT_FALSE(MAG_Initialize(1, nullptr));
    EXPECT_TRUE(MAG_NewChannel(1));
    EXPECT_FALSE(MAG_NewChannel(1));
    EXPECT_TRUE(MAG_IsChannelAvailable(1));
    EXPECT_FALSE(MAG_IsInitialized(1));
    EXPECT_FALSE(MAG_SetColorPalette(1, 2));  // not initialised
    EXPECT_TRUE(MAG_Initialize(1, nullptr));
    EXPECT_TRUE(MAG_IsInitialized(1));
    EXPECT_TRUE(MAG_Free(1));
    EXPECT_FALSE(MAG_IsInitialized(1));
    EXPECT_TRUE(MAG_DelChannel(1));
    EXPECT_FALSE(MAG_IsChannelAvailable(1));
    EXPECT_FALSE(MAG_NewChannel(129));

    // Channels 1 to 3 now count as held by someone else: they report as available, yet NewChannel
    // cannot claim them. 4 is the first one free.
    magsim_take_channels(1, 3);
    EXPECT_TRUE(MAG_IsChannelAvailable(2));
    EXPECT_FALSE(MAG_NewChannel(3));
    EXPECT_TRUE(MAG_NewChannel(4));
}

TEST_F(Magsim, EnumerateLinkCamInfo) {
    EXPECT_FALSE(MAG_EnumCameras());  // service channel not initialised
    ASSERT_TRUE(MAG_NewChannel(0));
    ASSERT_TRUE(MAG_Initialize(0, nullptr));
    ASSERT_TRUE(MAG_EnumCameras());
    // Without a buffer the call only reports how many cameras were found.
    EXPECT_EQ(MAG_GetTerminalList(nullptr, 0), 1u);
    struct_TerminalList list[2];
    // The size is in bytes, not entries: 59 cannot hold even one entry, so nothing is returned,
    // while room for two returns the one camera there is.
    EXPECT_EQ(MAG_GetTerminalList(list, 59), 0u);
    EXPECT_EQ(MAG_GetTerminalList(list, sizeof list), 1u);

    ASSERT_TRUE(MAG_NewChannel(1));
    ASSERT_TRUE(MAG_Initialize(1, nullptr));
    // Only camera index 0 exists, so index 1 is out of range.
    EXPECT_FALSE(MAG_LinkCamera(1, 1));
    ASSERT_TRUE(MAG_LinkCamera(1, 0));
    EXPECT_TRUE(MAG_IsLinked(1));
    struct_CamInfo info{};
    static_assert(sizeof info == 80, "CamInfo is 80 bytes");
    ASSERT_TRUE(MAG_GetCamInfo(1, &info, sizeof info));
    EXPECT_STREQ(info.serial, "160Core-160019093");
    EXPECT_EQ(info.imageWidth, 160u);
    EXPECT_EQ(info.imageHeight, 120u);
    EXPECT_NE(info.frameSizeA, 0u);
    EXPECT_TRUE(MAG_DisLinkCamera(1));
    EXPECT_FALSE(MAG_IsLinked(1));

    // The new count takes effect through a fresh enumeration, which itself succeeds with an empty
    // list; index 0 then no longer links.
    magsim_set_camera_count(0);
    ASSERT_TRUE(MAG_EnumCameras());
    EXPECT_EQ(MAG_GetTerminalList(nullptr, 0), 0u);
    EXPECT_FALSE(MAG_LinkCamera(1, 0));
}

TEST_F(Magsim, StopJoinsFrameThread) {
    linked();
    magsim_set_frame_rate(200);
    Counter c;
    // Channel 2 was never created, so it cannot stream.
    EXPECT_FALSE(MAG_StartProcessImage(2, nullptr, onFrame, 3, &c));
    ASSERT_TRUE(MAG_StartProcessImage(1, nullptr, onFrame, 3, &c));
    EXPECT_TRUE(MAG_IsProcessingImage(1));
    auto deadline = std::chrono::steady_clock::now() + 2s;
    // Polling with a deadline ends the wait as soon as five frames are in and keeps a dead stream
    // from hanging the test.
    while (c.frames < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(c.frames.load(), 5);
    EXPECT_EQ(c.lastKind.load(), 3u);
    EXPECT_GT(c.rgbOk.load(), 0);
    ASSERT_TRUE(MAG_StopProcessImage(1));
    // Once the stop has returned no callback may still be running; otherwise a caller could not
    // free what the callback uses.
    EXPECT_FALSE(c.inside.load());
    const int after = c.frames;
    // At 200 frames a second 50 ms would bring about ten more frames if the thread were still
    // alive.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.frames.load(), after);
    EXPECT_FALSE(MAG_IsProcessingImage(1));
}

// Unplugging pauses a stream rather than ending it: frames resume after plugging back without a
// second MAG_StartProcessImage.
TEST_F(Magsim, UnpluggedCameraStopsFramesAndRefusesLinkUntilPluggedBack) {
    linked();
    magsim_set_frame_rate(200);
    Counter c;
    ASSERT_TRUE(MAG_StartProcessImage(1, nullptr, onFrame, 0, &c));
    magsim_set_unplugged(1);
    const auto waitFrames = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (c.frames < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return c.frames.load() >= n;
    };
    std::this_thread::sleep_for(20ms);  // a frame already under way may land
    const int atUnplug = c.frames;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(c.frames.load(), atUnplug);
    EXPECT_EQ(magsim_deliver_frame(0, 0), 0);
    EXPECT_FALSE(MAG_EnumCameras());
    // Channel 2 does not exist yet, which is reason enough to refuse. The same call after creating
    // and initialising it shows that the unplugged camera alone is refused too.
    EXPECT_FALSE(MAG_LinkCamera(2, 0));
    ASSERT_TRUE(MAG_NewChannel(2));
    ASSERT_TRUE(MAG_Initialize(2, nullptr));
    EXPECT_FALSE(MAG_LinkCamera(2, 0));

    magsim_set_unplugged(0);
    // Three frames beyond the count taken while unplugged show a stream that runs again, not one
    // late frame.
    EXPECT_TRUE(waitFrames(atUnplug + 3));
    EXPECT_TRUE(MAG_EnumCameras());
    EXPECT_TRUE(MAG_LinkCamera(2, 0));
    MAG_StopProcessImage(1);  // before the counter on this stack goes
}

// Counts before it stops: the test may see the stream stopped as soon as
// the stop returns, before this callback has.
void stopInside(unsigned, unsigned, unsigned, void* user) {
    ++static_cast<Counter*>(user)->frames;
    // This runs on the frame thread, so a stop that waited for that thread to end would wait for
    // itself.
    MAG_StopProcessImage(1);
}

TEST_F(Magsim, StopFromInsideCallbackDoesNotDeadlock) {
    linked();
    magsim_set_frame_rate(200);
    Counter c;
    ASSERT_TRUE(MAG_StartProcessImage(1, nullptr, stopInside, 0, &c));
    auto deadline = std::chrono::steady_clock::now() + 2s;
    // Polls the stream's state, not the frame count, because the callback counts before it stops.
    while (MAG_IsProcessingImage(1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(MAG_IsProcessingImage(1));
    // Exactly one: a stop from inside must also keep the next frame from being delivered.
    EXPECT_EQ(c.frames.load(), 1);
    ASSERT_TRUE(MAG_StartProcessImage(1, nullptr, onFrame, 0, &c));  // restart works
    magsim_reset();                                                  // safe while streaming
    EXPECT_EQ(magsim_processing_channel(), -1);
}

TEST_F(Magsim, SynchronousDeliveryAndFfc) {
    // Set before the stream starts, so no frame thread runs and frames come only from
    // magsim_deliver_frame.
    magsim_set_auto_frames(0);
    linked();
    // Nothing is streaming yet, so there is no callback to deliver to.
    EXPECT_EQ(magsim_deliver_frame(0, 0), 0);
    Counter c;
    ASSERT_TRUE(MAG_StartProcessImage(1, nullptr, onFrame, 1, &c));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(c.frames.load(), 0);  // no thread
    // The callback has run by the time this returns, so the counters can be checked without
    // waiting. The kind passed here, 7, replaces the 1 given at the start.
    ASSERT_EQ(magsim_deliver_frame(MAG_FFC_STATE_BIT, 7), 1);
    EXPECT_EQ(c.frames.load(), 1);
    EXPECT_EQ(c.lastState.load(), MAG_FFC_STATE_BIT);
    EXPECT_EQ(c.lastKind.load(), 7u);
    EXPECT_EQ(c.lastFrame.load(), 1u);

    // Interval 0 means no correction starts by itself; a triggered one lasts 60 ms, so it is over
    // after the 80 ms sleep.
    magsim_set_auto_ffc(0, 60);
    EXPECT_FALSE(magsim_ffc_active());
    ASSERT_TRUE(MAG_TriggerFFC(1));
    EXPECT_TRUE(magsim_ffc_active());
    std::this_thread::sleep_for(80ms);
    EXPECT_FALSE(magsim_ffc_active());

    // Automatic corrections held off by mode 1, released by mode 0.
    ASSERT_TRUE(MAG_SetFFCMode(1, 1));
    EXPECT_EQ(magsim_ffc_mode(), 1);
    // One correction every 20 ms would give about three within the 60 ms sleep if mode 1 did not
    // hold them off.
    magsim_set_auto_ffc(20, 10);
    const int before = magsim_ffc_count();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(magsim_ffc_count(), before);
    EXPECT_TRUE(MAG_TriggerFFC(1));  // explicit trigger still works
    EXPECT_EQ(magsim_ffc_count(), before + 1);
    ASSERT_TRUE(MAG_SetFFCMode(1, 0));
    std::this_thread::sleep_for(60ms);
    EXPECT_GT(magsim_ffc_count(), before + 1);
}

TEST_F(Magsim, FfcBitOnThreadFrames) {
    linked();
    magsim_set_frame_rate(500);
    // No automatic corrections, so the first 30 ms must show no bit. A triggered one lasts 5 s,
    // longer than the 2 s wait, so frames arriving during the wait fall inside it.
    magsim_set_auto_ffc(0, 5000);
    Counter c;
    ASSERT_TRUE(MAG_StartProcessImage(1, nullptr, onFrame, 0, &c));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(c.ffcFrames.load(), 0);
    ASSERT_TRUE(MAG_TriggerFFC(1));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (c.ffcFrames == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(c.ffcFrames.load(), 0);
    MAG_StopProcessImage(1);
}

TEST_F(Magsim, RectInfoFindsTheForeheadsWarmestPixelAndTheFacesBelowIt) {
    linked();
    magsim_set_person(1, 500, 35800);  // the forehead's temperature
    int fx, fy, fw, fh;
    ASSERT_TRUE(magsim_face_rect(&fx, &fy, &fw, &fh));
    EXPECT_GT(fw, 15);
    // The scene holds what the camera sees of skin of emissivity 0.98: its
    // correction gives the skin's own temperature.
    const auto skin = [](int seen) { return MAG_FixTemperature(1, seen, 0.98f, 0, 0); };
    int info[5];
    ASSERT_TRUE(MAG_GetRectTemperatureInfo(1, fx, fy, fx + fw - 1, fy + fh - 1, info));
    EXPECT_NEAR(skin(info[1]), 35800, 10);
    const int col = info[4] % 160, row = info[4] / 160;
    EXPECT_GE(col, fx);
    EXPECT_LT(col, fx + fw);
    EXPECT_GE(row, fy);
    EXPECT_LT(row, fy + fh);
    EXPECT_EQ(MAG_GetTemperatureProbe(1, col, row, 1), info[1]);
    // The whole frame: the room coldest, the warmest pixel below the forehead
    // (the mouth: canthi 1.25 above the forehead, the mouth 0.11 above them).
    ASSERT_TRUE(MAG_GetRectTemperatureInfo(1, 0, 0, 159, 119, info));
    EXPECT_LT(info[0], 24000);
    EXPECT_EQ(skin(info[1]), 35800 + 1250 + 110);
    EXPECT_GT(info[4] / 160, fy + fh);
    EXPECT_FALSE(MAG_GetRectTemperatureInfo(1, 10, 0, 5, 10, info));
    EXPECT_FALSE(MAG_GetRectTemperatureInfo(1, 160, 0, 170, 10, info));
    magsim_script_rect_position(1234, 1);
    ASSERT_TRUE(MAG_GetRectTemperatureInfo(1, 0, 0, 500, 500, info));
    EXPECT_EQ(info[4], 1234);

    EXPECT_EQ(MAG_EstimateUnderArmTempFromForeheadRect(1, fx, fy, fx + fw - 1, fy + fh - 1), 35800);
    ASSERT_TRUE(MAG_SetEstimateUnderArmTempMode(1, 1));
    EXPECT_EQ(MAG_EstimateUnderArmTempFromForeheadRect(1, fx, fy, fx + fw - 1, fy + fh - 1), 37080);
    EXPECT_GT(MAG_FixTemperature(1, 35000, 0.9f, 0, 0), MAG_FixTemperature(1, 35000, 0.98f, 0, 0));

    // Closer person -> bigger face.
    magsim_set_person(1, 1000, 35800);
    int fw2;
    ASSERT_TRUE(magsim_face_rect(nullptr, nullptr, &fw2, nullptr));
    EXPECT_LT(fw2, fw);
    magsim_set_person(0, 500, 35800);
    EXPECT_FALSE(magsim_face_rect(&fx, &fy, &fw, &fh));
}

TEST_F(Magsim, RgbRenderingAndSwitch) {
    // Chosen before linked(), so channel 1 links to a 320 x 240 camera.
    magsim_set_camera("160Core-123456789", 320, 240);
    linked();
    ASSERT_TRUE(MAG_SetColorPalette(1, 2));
    magsim_set_person(1, 500, 36000);
    // 16 guard bytes follow the 230400 of the image, to catch a write past the size given.
    std::vector<unsigned char> buf(320 * 240 * 3 + 16, 0xAB);
    ASSERT_TRUE(MAG_GetOutputBMPdataRGB24(1, buf.data(), 320 * 240 * 3, 0));
    EXPECT_EQ(buf[320 * 240 * 3], 0xAB);  // nothing beyond size
    // Counts pixels that differ from the one before, not different colours; a flat or unrendered
    // buffer gives 0.
    int distinct = 0;
    for (size_t i = 3; i < 320 * 240 * 3; i += 3)
        distinct += std::memcmp(&buf[i], &buf[i - 3], 3) != 0;
    EXPECT_GT(distinct, 10);
    // With conversion off the call still reports success but leaves the buffer alone, so its
    // result alone does not prove an image was written.
    magsim_set_rgb_conversion(0);
    std::vector<unsigned char> untouched(300, 0x11);
    EXPECT_TRUE(MAG_GetOutputBMPdataRGB24(1, untouched.data(), 300, 0));
    EXPECT_EQ(untouched[0], 0x11);
    struct_CamInfo info{};
    ASSERT_TRUE(MAG_GetCamInfo(1, &info, sizeof info));
    EXPECT_STREQ(info.serial, "160Core-123456789");
    EXPECT_EQ(info.imageWidth, 320u);
}

TEST_F(Magsim, LogRecordsArguments) {
    linked();
    // Drops the calls made by linked(), so the searches from index 0 find this test's own.
    magsim_log_clear();
    // Multiples of 11, so the loop below can tell both value and position: arg[3] must be 33.
    OutputPara para{{11, 22, 33, 44, 55, 66}};
    Counter c;
    magsim_set_auto_frames(0);
    ASSERT_TRUE(MAG_StartProcessImage(1, &para, onFrame, 5, &c));
    unsigned char px[3];
    MAG_GetOutputBMPdataRGB24(1, px, 3, 0);  // frame path: not logged by default
    struct_FixPara fp{0.65f, 0.97f, {}};
    EXPECT_FLOAT_EQ(MAG_SetFixPara(1, &fp, 2), 0.97f);
    const int i = magsim_log_find("MAG_StartProcessImage", 0);
    ASSERT_GE(i, 0);
    MagsimCall call;
    ASSERT_TRUE(magsim_log_get(i, &call));
    // arg[0] is the channel, arg[1] to arg[6] the six output fields, and arg[7] the kind.
    EXPECT_EQ(call.arg[0], 1);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(call.arg[1 + k], 11 * (k + 1));
    EXPECT_EQ(call.arg[7], 5);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(magsim_log_find("MAG_GetOutputBMPdataRGB24", 0), -1);
    const int j = magsim_log_find("MAG_SetFixPara", 0);
    ASSERT_TRUE(magsim_log_get(j, &call));
    EXPECT_NEAR(call.farg[0], 0.65, 1e-6);
    EXPECT_NEAR(call.farg[1], 0.97, 1e-6);
    magsim_log_frame_path(1);
    MAG_GetOutputBMPdataRGB24(1, px, 3, 0);
    EXPECT_GE(magsim_log_find("MAG_GetOutputBMPdataRGB24", 0), 0);
    // The count is one past the last valid index.
    EXPECT_FALSE(magsim_log_get(magsim_log_count(), &call));
}

TEST_F(Magsim, ScriptedFailureAndTemperatures) {
    ASSERT_TRUE(MAG_NewChannel(0));
    ASSERT_TRUE(MAG_Initialize(0, nullptr));
    // 1 makes the named function fail until 0 lifts it.
    magsim_fail("MAG_EnumCameras", 1);
    EXPECT_FALSE(MAG_EnumCameras());
    magsim_fail("MAG_EnumCameras", 0);
    EXPECT_TRUE(MAG_EnumCameras());
    magsim_fail("MAG_NoSuchThing", 1);  // ignored
    ASSERT_TRUE(MAG_NewChannel(1));
    ASSERT_TRUE(MAG_Initialize(1, nullptr));
    magsim_fail("MAG_LinkCamera", 1);
    EXPECT_FALSE(MAG_LinkCamera(1, 0));
    // A scripted failure is logged like any other call, with result 0.
    const int k = magsim_log_find("MAG_LinkCamera", 0);
    MagsimCall call;
    ASSERT_TRUE(magsim_log_get(k, &call));
    EXPECT_EQ(call.result, 0);

    EXPECT_EQ(MAG_GetCurrentCameraInnerTemperature(1), 35000);
    magsim_set_inner_temperature(36100);
    EXPECT_EQ(MAG_GetCurrentCameraInnerTemperature(1), 36100);
    // A scripted value takes precedence over the one set just above.
    magsim_script_temperature("MAG_GetCurrentCameraInnerTemperature", 40000, 1);
    EXPECT_EQ(MAG_GetCurrentCameraInnerTemperature(1), 40000);
    magsim_script_temperature("MAG_GetTemperatureProbe", 12345, 1);
    EXPECT_EQ(MAG_GetTemperatureProbe(1, 5, 5, 3), 12345);
    // The last argument 0 lifts the script, so the probe reads the scene again: a corner of the
    // empty room, near 23000.
    magsim_script_temperature("MAG_GetTemperatureProbe", 0, 0);
    const int room = MAG_GetTemperatureProbe(1, 5, 5, 3);
    EXPECT_NEAR(room, 23000, 600);
    EXPECT_EQ(MAG_GetCurrentCameraInnerTemperature(7), 0);  // no such channel
}

TEST_F(Magsim, LockFrameHoldsFrameThread) {
    linked();
    magsim_set_frame_rate(500);
    Counter c;
    ASSERT_TRUE(MAG_StartProcessImage(1, nullptr, onFrame, 0, &c));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(MAG_LockFrame(1));
    std::this_thread::sleep_for(50ms);  // a frame in flight finishes
    const int held = c.frames;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(c.frames.load(), held);
    // The frame thread may be waiting for the lock this thread holds, so a stop that simply waited
    // for it would never return.
    EXPECT_TRUE(MAG_StopProcessImage(1));  // no deadlock while locked
    // The lock outlasts the stop and is released once; a second release is refused.
    EXPECT_TRUE(MAG_UnLockFrame(1));
    EXPECT_FALSE(MAG_UnLockFrame(1));
}

}  // namespace
