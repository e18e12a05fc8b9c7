// Heartbeat supervision with short windows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LinkTestSupport.h"
#include "QorTCMHeartBeatDevice.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class LostRecorder : public IHeartBeatDelegate {
public:
    void onHeartBeatLost(QorTCMHeartBeatDevice* device) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.push_back(Clock::now());
        m_device = device;
    }
    std::vector<Clock::time_point> times() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }
    size_t count() { return times().size(); }
    QorTCMHeartBeatDevice* device() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_device;
    }

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
    QorTCMHeartBeatDevice* m_device = nullptr;
};

const Bytes kBeat = makeFrame(0x02, 0x01, 3, {0x55});

long msBetween(Clock::time_point a, Clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(b - a).count());
}

TEST(HeartBeat, TakesOnlyBeatFrames) {
    QorTCMHeartBeatDevice beat;
    EXPECT_TRUE(beat.canHandleFTDICommand(0x02, 0x01));
    EXPECT_FALSE(beat.canHandleFTDICommand(0x02, 0x02));
    EXPECT_FALSE(beat.canHandleFTDICommand(0x02, 0x78));
    EXPECT_FALSE(beat.canHandleFTDICommand(0x81, 0x01));
    EXPECT_EQ(QorTCMHeartBeatDevice::DEFAULT_WINDOW, milliseconds(125000));
}

TEST(HeartBeat, BeatsKeepItQuiet) {
    QorTCMHeartBeatDevice beat(milliseconds(100));
    LostRecorder lost;
    beat.setHeartBeatDelegate(&lost);
    beat.startCheck();
    const auto end = Clock::now() + milliseconds(600);
    while (Clock::now() < end) {
        beat.onHandleFTDICommand(kBeat);
        std::this_thread::sleep_for(milliseconds(25));
    }
    beat.stopCheck();
    EXPECT_EQ(lost.count(), 0u);
}

TEST(HeartBeat, MissingBeatsAreReportedEveryWindow) {
    QorTCMHeartBeatDevice beat(milliseconds(100));
    LostRecorder lost;
    beat.setHeartBeatDelegate(&lost);
    const auto start = Clock::now();
    beat.startCheck();
    std::this_thread::sleep_for(milliseconds(560));
    beat.stopCheck();
    const auto times = lost.times();
    ASSERT_GE(times.size(), 3u);
    EXPECT_LE(times.size(), 6u);
    EXPECT_GE(msBetween(start, times[0]), 95);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(msBetween(times[i - 1], times[i]), 95);
    EXPECT_EQ(lost.device(), &beat);
}

TEST(HeartBeat, BeatStartsAFreshWindow) {
    QorTCMHeartBeatDevice beat(milliseconds(200));
    LostRecorder lost;
    beat.setHeartBeatDelegate(&lost);
    beat.startCheck();
    std::this_thread::sleep_for(milliseconds(150));
    const auto beatAt = Clock::now();
    beat.onHandleFTDICommand(kBeat);
    std::this_thread::sleep_for(milliseconds(330));
    beat.stopCheck();
    const auto times = lost.times();
    ASSERT_GE(times.size(), 1u);
    EXPECT_GE(msBetween(beatAt, times[0]), 190);  // not at 200 ms after the start
}

TEST(HeartBeat, OtherFramesDoNotCountAsBeats) {
    QorTCMHeartBeatDevice beat(milliseconds(100));
    LostRecorder lost;
    beat.setHeartBeatDelegate(&lost);
    beat.startCheck();
    const auto end = Clock::now() + milliseconds(350);
    while (Clock::now() < end) {
        beat.onHandleFTDICommand(makeFrame(0x02, 0x02, 1));
        std::this_thread::sleep_for(milliseconds(20));
    }
    beat.stopCheck();
    EXPECT_GE(lost.count(), 2u);
}

TEST(HeartBeat, StopIsPromptAndSilent) {
    QorTCMHeartBeatDevice beat(milliseconds(10000));
    LostRecorder lost;
    beat.setHeartBeatDelegate(&lost);
    beat.startCheck();
    std::this_thread::sleep_for(milliseconds(20));
    const auto start = Clock::now();
    beat.stopCheck();
    EXPECT_LT(msBetween(start, Clock::now()), 100);
    EXPECT_EQ(lost.count(), 0u);

    // With short windows too: nothing after stopCheck has returned.
    QorTCMHeartBeatDevice fast(milliseconds(5));
    fast.setHeartBeatDelegate(&lost);
    for (int i = 0; i < 20; ++i) {
        fast.startCheck();
        std::this_thread::sleep_for(milliseconds(i % 7));
        fast.stopCheck();
        const size_t n = lost.count();
        std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(lost.count(), n);
    }
}

TEST(HeartBeat, StartTwiceRunsOneSupervisionAndStopTwiceIsHarmless) {
    QorTCMHeartBeatDevice beat(milliseconds(100));
    LostRecorder lost;
    beat.stopCheck();  // without a start
    beat.setHeartBeatDelegate(&lost);
    beat.startCheck();
    beat.startCheck();
    std::this_thread::sleep_for(milliseconds(350));
    beat.stopCheck();
    beat.stopCheck();
    EXPECT_GE(lost.count(), 2u);
    EXPECT_LE(lost.count(), 4u);  // two threads would report about six

    // It starts again after a stop.
    const size_t before = lost.count();
    beat.startCheck();
    std::this_thread::sleep_for(milliseconds(150));
    beat.stopCheck();
    EXPECT_GE(lost.count(), before + 1);
}

TEST(HeartBeat, WithoutDelegateAMissedWindowHasNoEffect) {
    QorTCMHeartBeatDevice beat(milliseconds(20));
    beat.startCheck();
    std::this_thread::sleep_for(milliseconds(100));
    beat.onHandleFTDICommand(kBeat);
    beat.stopCheck();
}

TEST(HeartBeat, DestructorStopsSupervision) {
    LostRecorder lost;
    const auto start = Clock::now();
    {
        QorTCMHeartBeatDevice beat(milliseconds(10000));
        beat.setHeartBeatDelegate(&lost);
        beat.startCheck();
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_LT(msBetween(start, Clock::now()), 500);
    EXPECT_EQ(lost.count(), 0u);
}

TEST(HeartBeat, DelegateMayStopFromWithinItsCall) {
    QorTCMHeartBeatDevice beat(milliseconds(20));
    struct Stopper : IHeartBeatDelegate {
        std::atomic<int> calls{0};
        void onHeartBeatLost(QorTCMHeartBeatDevice* device) override {
            ++calls;
            device->stopCheck();  // does not wait for itself
        }
    } stopper;
    beat.setHeartBeatDelegate(&stopper);
    beat.startCheck();
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(stopper.calls.load(), 1);
    beat.startCheck();  // joins the ended thread and starts anew
    std::this_thread::sleep_for(milliseconds(100));
    beat.stopCheck();
    EXPECT_EQ(stopper.calls.load(), 2);
}

TEST(HeartBeat, ModuleDeviceStartsAndStopsIt) {
    auto* beat = new QorTCMHeartBeatDevice(milliseconds(50));
    TestModule module{{beat}};
    module.init();
    LostRecorder lost;
    beat->setHeartBeatDelegate(&lost);
    module.startCheck();
    std::this_thread::sleep_for(milliseconds(130));
    module.stopCheck();
    const size_t n = lost.count();
    EXPECT_GE(n, 1u);
    // Beats through the dispatcher reach it.
    module.startCheck();
    const auto end = Clock::now() + milliseconds(200);
    while (Clock::now() < end) {
        module.feed(kBeat);
        std::this_thread::sleep_for(milliseconds(10));
    }
    module.stopCheck();
    EXPECT_EQ(lost.count(), n);
}

}  // namespace
