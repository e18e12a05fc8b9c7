// Heartbeat supervision with short windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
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
        m_cv.notify_all();
    }
    // Waits (bounded loosely) until n reports have come.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_times.size() >= n; });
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
    std::condition_variable m_cv;
    std::vector<Clock::time_point> m_times;
    QorTCMHeartBeatDevice* m_device = nullptr;
};

const Bytes kBeat = makeFrame(0x02, 0x01, 3, {0x55});

long msBetween(Clock::time_point a, Clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(b - a).count());
}

// Feeds frame every 10 ms for span; the longest gap between two feeds (on
// a loaded machine a sleep may take far longer than asked).
milliseconds feedFor(milliseconds span, const std::function<void()>& feed) {
    const auto end = Clock::now() + span;
    auto last = Clock::now();
    milliseconds longest{0};
    while (Clock::now() < end) {
        feed();
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration_cast<milliseconds>(now - last));
        last = now;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return longest;
}

// A heartbeat device with a short window, reporting to its own recorder
// (declared first, so that it outlives the device).
struct Watched {
    explicit Watched(milliseconds window) : window(window), beat(window) {
        beat.setHeartBeatDelegate(&lost);
    }
    const milliseconds window;
    LostRecorder lost;
    QorTCMHeartBeatDevice beat;
};

TEST(HeartBeat, TakesOnlyBeatFrames) {
    QorTCMHeartBeatDevice beat;
    EXPECT_TRUE(beat.canHandleFTDICommand(0x02, 0x01));
    EXPECT_FALSE(beat.canHandleFTDICommand(0x02, 0x02));
    EXPECT_FALSE(beat.canHandleFTDICommand(0x02, 0x78));
    EXPECT_FALSE(beat.canHandleFTDICommand(0x81, 0x01));
    EXPECT_EQ(QorTCMHeartBeatDevice::DEFAULT_WINDOW, milliseconds(125000));
}

// A report comes only when a whole window passed without a beat: judged
// against the longest gap the feeding loop really had.
TEST(HeartBeat, BeatsKeepItQuiet) {
    Watched w(milliseconds(200));
    w.beat.startCheck();
    const milliseconds longest =
        feedFor(milliseconds(600), [&] { w.beat.onHandleFTDICommand(kBeat); });
    w.beat.stopCheck();
    if (longest < w.window) {
        EXPECT_EQ(w.lost.count(), 0u);
    }
}

// Windows are never shorter than asked: the clock is steady and the next
// window starts when the report of the last one has returned.
TEST(HeartBeat, MissingBeatsAreReportedEveryWindow) {
    Watched w(milliseconds(100));
    const auto start = Clock::now();
    w.beat.startCheck();
    ASSERT_TRUE(w.lost.waitFor(3));
    w.beat.stopCheck();
    const long elapsed = msBetween(start, Clock::now());
    const auto times = w.lost.times();
    EXPECT_LE(static_cast<long>(times.size()), elapsed / w.window.count());
    EXPECT_GE(msBetween(start, times[0]), w.window.count());
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(msBetween(times[i - 1], times[i]), w.window.count());
    EXPECT_EQ(w.lost.device(), &w.beat);
}

TEST(HeartBeat, BeatStartsAFreshWindow) {
    Watched w(milliseconds(200));
    w.beat.startCheck();
    std::this_thread::sleep_for(milliseconds(150));
    const auto beatAt = Clock::now();
    w.beat.onHandleFTDICommand(kBeat);
    ASSERT_TRUE(w.lost.waitFor(1));
    w.beat.stopCheck();
    // Unless the sleep overran the first window, the report counts from the
    // beat, not from the start.
    if (w.lost.times()[0] > beatAt) {
        EXPECT_GE(msBetween(beatAt, w.lost.times()[0]), w.window.count());
    }
}

TEST(HeartBeat, OtherFramesDoNotCountAsBeats) {
    Watched w(milliseconds(100));
    const auto start = Clock::now();
    w.beat.startCheck();
    feedFor(milliseconds(350), [&] { w.beat.onHandleFTDICommand(makeFrame(0x02, 0x02, 1)); });
    ASSERT_TRUE(w.lost.waitFor(2));
    w.beat.stopCheck();
    EXPECT_LE(static_cast<long>(w.lost.count()), msBetween(start, Clock::now()) / w.window.count());
}

TEST(HeartBeat, StopIsPromptAndSilent) {
    Watched w(milliseconds(10000));
    w.beat.startCheck();
    std::this_thread::sleep_for(milliseconds(20));
    const auto start = Clock::now();
    w.beat.stopCheck();
    EXPECT_LT(msBetween(start, Clock::now()), 100);
    EXPECT_EQ(w.lost.count(), 0u);

    // With short windows too: nothing after stopCheck has returned, whether
    // it stops a window or the report of one.
    QorTCMHeartBeatDevice fast(milliseconds(2));
    fast.setHeartBeatDelegate(&w.lost);
    for (size_t i = 0; i < 20; ++i) {
        fast.startCheck();
        if (i % 2) {
            ASSERT_TRUE(w.lost.waitFor(w.lost.count() + 1));
        }
        fast.stopCheck();
        const size_t n = w.lost.count();
        std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(w.lost.count(), n);
    }
}

TEST(HeartBeat, StartTwiceRunsOneSupervisionAndStopTwiceIsHarmless) {
    QorTCMHeartBeatDevice beat(milliseconds(100));
    LostRecorder lost;
    beat.stopCheck();  // without a start
    beat.setHeartBeatDelegate(&lost);
    const auto start = Clock::now();
    beat.startCheck();
    beat.startCheck();
    ASSERT_TRUE(lost.waitFor(2));
    beat.stopCheck();
    beat.stopCheck();
    // One supervision reports at most once per window; two would report
    // about twice as often.
    EXPECT_LE(static_cast<long>(lost.count()), msBetween(start, Clock::now()) / 100);

    // It starts again after a stop.
    const size_t before = lost.count();
    beat.startCheck();
    EXPECT_TRUE(lost.waitFor(before + 1));
    beat.stopCheck();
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
        LostRecorder calls;
        void onHeartBeatLost(QorTCMHeartBeatDevice* device) override {
            calls.onHeartBeatLost(device);
            device->stopCheck();  // does not wait for itself
        }
    } stopper;
    beat.setHeartBeatDelegate(&stopper);
    beat.startCheck();
    ASSERT_TRUE(stopper.calls.waitFor(1));
    std::this_thread::sleep_for(milliseconds(60));  // three windows: no second report
    EXPECT_EQ(stopper.calls.count(), 1u);
    beat.startCheck();  // joins the ended thread and starts anew
    ASSERT_TRUE(stopper.calls.waitFor(2));
    beat.stopCheck();
    EXPECT_EQ(stopper.calls.count(), 2u);
}

TEST(HeartBeat, ModuleDeviceStartsAndStopsIt) {
    auto* beat = new QorTCMHeartBeatDevice(milliseconds(100));
    TestModule module{{beat}};
    module.init();
    LostRecorder lost;
    beat->setHeartBeatDelegate(&lost);
    module.startCheck();
    ASSERT_TRUE(lost.waitFor(1));
    module.stopCheck();
    const size_t n = lost.count();
    // Beats through the dispatcher reach it.
    module.startCheck();
    const milliseconds longest = feedFor(milliseconds(200), [&] { module.feed(kBeat); });
    module.stopCheck();
    if (longest < milliseconds(100)) {
        EXPECT_EQ(lost.count(), n);
    }
}

}  // namespace
