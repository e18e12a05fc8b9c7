// Frames pulled with WaitNewIRFrame: kept from the first call on, the newest
// one copied to the caller with its sequence, the frame callback unchanged.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ThermalSDK.h"
#include "magsim.h"

namespace {

constexpr int kFrameBytes = 160 * 120 * 3;

std::vector<unsigned char> g_lastCallbackImage;

void recordFrame(const unsigned char* image, int width, int height, int bytesPerPixel) {
    g_lastCallbackImage.assign(image, image + width * height * bytesPerPixel);
}

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class PulledFrames : public ::testing::Test {
protected:
    void SetUp() override {
        magsim_set_auto_frames(0);
        SetNewIRFrameDelegate(&recordFrame);
        ASSERT_TRUE(Start() || IsIROpen());
    }
    // One frame of the stand-in with a person of the given skin temperature,
    // so that successive frames differ.
    static void deliver(int skinMilliCelsius) {
        magsim_set_person(1, 600, skinMilliCelsius);
        ASSERT_NE(magsim_deliver_frame(0, 2), 0);
    }
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kFrameBytes, 0xEE);
    ThermalFrameInfo info{};
};

TEST_F(PulledFrames, NothingIsKeptBeforeTheFirstCallAndEveryFrameAfterIt) {
    deliver(35000);
    EXPECT_EQ(WaitNewIRFrame(0, 0, buffer.data(), kFrameBytes, &info), 0);
    EXPECT_EQ(info.sequence, 0u);
    EXPECT_EQ(buffer, std::vector<unsigned char>(kFrameBytes, 0xEE));

    const int64_t before = monotonicNs();
    deliver(36000);
    ASSERT_EQ(WaitNewIRFrame(0, 0, buffer.data(), kFrameBytes, &info), 1);
    EXPECT_EQ(info.sequence, 1u);
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 120);
    EXPECT_EQ(info.bytesPerPixel, 3);
    EXPECT_GE(info.monotonicNs, before);
    EXPECT_LE(info.monotonicNs, monotonicNs());
    EXPECT_EQ(buffer, g_lastCallbackImage);  // the callback got the same frame
    EXPECT_EQ(WaitNewIRFrame(1, 0, buffer.data(), kFrameBytes, &info), 0);
    EXPECT_EQ(info.sequence, 1u);
}

TEST_F(PulledFrames, ACallerThatFellBehindGetsTheNewestFrame) {
    WaitNewIRFrame(0, 0, nullptr, 0, nullptr);
    deliver(34000);
    const std::vector<unsigned char> first = g_lastCallbackImage;
    deliver(36000);
    deliver(39000);
    ASSERT_EQ(WaitNewIRFrame(0, 0, buffer.data(), kFrameBytes, &info), 1);
    EXPECT_EQ(info.sequence, 3u);
    EXPECT_EQ(buffer, g_lastCallbackImage);
    EXPECT_NE(buffer, first);
}

TEST_F(PulledFrames, ABufferTooSmallGetsNothingButTheFrameSize) {
    WaitNewIRFrame(0, 0, nullptr, 0, nullptr);
    deliver(36000);
    struct Case {
        unsigned char* buffer;
        int size;
    };
    for (const Case& c : {Case{nullptr, kFrameBytes}, Case{buffer.data(), kFrameBytes - 1},
                          Case{buffer.data(), -5}}) {
        info = ThermalFrameInfo{};
        EXPECT_EQ(WaitNewIRFrame(0, 0, c.buffer, c.size, &info), -1) << c.size;
        EXPECT_EQ(info.width * info.height * info.bytesPerPixel, kFrameBytes);
        EXPECT_EQ(info.sequence, 1u);
    }
    EXPECT_EQ(buffer, std::vector<unsigned char>(kFrameBytes, 0xEE));
    EXPECT_EQ(WaitNewIRFrame(0, 0, buffer.data(), kFrameBytes, nullptr), 1);
}

// Two host threads wait at once on the camera library's own frame thread;
// each gets every frame newer than its last; the sequence goes on across Stop
// and Start, and a wait with no stream runs to its timeout.
TEST_F(PulledFrames, WaitersOnTwoThreadsWakeAtTheFramesOfTheCameraThread) {
    magsim_set_frame_rate(50);
    magsim_set_auto_frames(1);
    auto pull = [](int frames, std::vector<uint64_t>* sequences) {
        std::vector<unsigned char> image(kFrameBytes);
        ThermalFrameInfo frame{};
        while (static_cast<int>(sequences->size()) < frames &&
               WaitNewIRFrame(frame.sequence, 2000, image.data(), kFrameBytes, &frame) == 1)
            sequences->push_back(frame.sequence);
    };
    std::vector<uint64_t> a, b;
    std::thread other(pull, 5, &b);
    pull(5, &a);
    other.join();
    for (const auto* sequences : {&a, &b}) {
        ASSERT_EQ(sequences->size(), 5u);
        for (size_t i = 1; i < sequences->size(); ++i)
            EXPECT_GT((*sequences)[i], (*sequences)[i - 1]);
    }

    Stop();
    ThermalFrameInfo stopped{};
    WaitNewIRFrame(0, 0, nullptr, 0, &stopped);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitNewIRFrame(stopped.sequence, 100, buffer.data(), kFrameBytes, &info), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(90));

    ASSERT_TRUE(Start() || IsIROpen());
    ASSERT_EQ(WaitNewIRFrame(stopped.sequence, 2000, buffer.data(), kFrameBytes, &info), 1);
    EXPECT_GT(info.sequence, stopped.sequence);
}

}  // namespace
