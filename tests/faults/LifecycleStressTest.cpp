// Start, Stop, SetModulePort and SetAutoReconnect from eight host threads at
// random and from inside every kind of callback, while the module hangs up
// and comes back and the camera is unplugged and plugged back. Every call
// returns within a loose bound, the SDK ends in the state of the last call,
// and once the last Stop has returned no callback starts. The run takes
// THERMAL_STRESS_SECONDS seconds (default 10; the ThreadSanitizer run gives
// it 60).
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "E2eSupport.h"

namespace {

using namespace std::chrono_literals;

thread_local std::mt19937 t_rng{std::random_device{}()};
int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(t_rng); }

std::chrono::seconds runTime() {
    const char* seconds = std::getenv("THERMAL_STRESS_SECONDS");
    return std::chrono::seconds(seconds ? std::max(1, std::atoi(seconds)) : 10);
}

std::atomic<bool> g_acting{false};   // callbacks make lifecycle calls
std::atomic<int> g_inCallback{0};    // callbacks running now
std::atomic<int> g_afterStop{0};     // link and stream callbacks after the last Stop
std::atomic<bool> g_stopped{false};  // the last Stop has returned
std::atomic<long> g_longestMs{0};    // the longest host call
std::string g_link;

// One lifecycle call at random.
void lifecycleCall() {
    switch (pick(0, 3)) {
        case 0:
            Start();
            break;
        case 1:
            Stop();
            break;
        case 2:
            SetModulePort(pick(0, 3) ? g_link.c_str() : "/nonexistent/ttyUSB9");
            break;
        default:
            SetAutoReconnect(pick(0, 1) != 0);
    }
}

// Every callback: counted, and now and then a lifecycle call of its own.
void inCallback(bool ofLinkOrStream, int oneIn) {
    ++g_inCallback;
    if (ofLinkOrStream && g_stopped) ++g_afterStop;
    if (g_acting && pick(1, oneIn) == 1) lifecycleCall();
    --g_inCallback;
}

void registerCallbacks() {
    SetNewIRFrameDelegate([](const unsigned char*, int, int, int) { inCallback(true, 16); });
    SetNewDistanceDelegate([](float) { inCallback(true, 64); });
    SetDistanceError([] { inCallback(true, 2); });
    SetLimitEventListener([](bool) { inCallback(true, 2); });
    SetUpdateCallback([](bool, int) { inCallback(false, 8); });
    SetDeviceStateDelegate([](int, int) { inCallback(true, 2); });
    SetLogCallback([](int, const char*) { inCallback(false, 256); });
}

void clearCallbacks() {
    SetNewIRFrameDelegate(nullptr);
    SetNewDistanceDelegate(nullptr);
    SetDistanceError(nullptr);
    SetLimitEventListener(nullptr);
    SetUpdateCallback(nullptr);
    SetDeviceStateDelegate(nullptr);
    SetLogCallback(nullptr);
}

long timedMs(void (*call)()) {
    const long ms = e2e::elapsedMs(call);
    long longest = g_longestMs.load();
    while (ms > longest && !g_longestMs.compare_exchange_weak(longest, ms)) {
    }
    return ms;
}

class LifecycleStress : public e2e::WithModule {
protected:
    void TearDown() override {
        clearCallbacks();
        SetFrameLogging(false);
        SetAutoReconnect(false);
        magsim_set_unplugged(0);
        magsim_set_auto_frames(0);
        m_module.setReportStorm(0);
        e2e::WithModule::TearDown();
    }
};

TEST_F(LifecycleStress, EveryCallReturnsAndTheLastCallDecides) {
    g_link = e2e::moduleLinkPath();
    g_stopped = false;
    g_afterStop = 0;
    g_longestMs = 0;
    registerCallbacks();
    SetFrameLogging(true);
    magsim_set_auto_frames(1);
    m_module.setPerson(sim::Presence::Distance, 500);
    m_module.setReportStorm(100);
    g_acting = true;

    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&running] {
            while (running) {
                timedMs(lifecycleCall);
                std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
            }
        });
    // The module's events and faults: hang-ups, limit and sensor events,
    // updates; the camera unplugged and plugged back.
    threads.emplace_back([this, &running] {
        static const std::vector<unsigned char> image(2 * 128, 0x22);
        while (running) {
            switch (pick(0, 4)) {
                case 0:
                    m_module.hangUp();
                    std::this_thread::sleep_for(std::chrono::milliseconds(pick(50, 500)));
                    m_module.plugBack();
                    break;
                case 1:
                    m_module.sendLimitEvent(pick(0, 1) != 0);
                    break;
                case 2:
                    m_module.sendDistance(2, 0);
                    break;
                default:
                    SetFirmwareData(image.data(), static_cast<int>(image.size()));
                    StartUpdate();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(20, 300)));
        }
    });
    threads.emplace_back([&running] {
        while (running) {
            magsim_set_unplugged(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(100, 2500)));
            magsim_set_unplugged(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(100, 2500)));
        }
    });

    std::this_thread::sleep_for(runTime());
    running = false;
    for (std::thread& thread : threads) thread.join();
    // Callbacks stop calling; those that are running end first.
    g_acting = false;
    while (g_inCallback > 0) std::this_thread::sleep_for(1ms);
    EXPECT_LT(g_longestMs.load(), 20000);

    // The last call decides: a Start opens both, a Stop closes both.
    if (!m_module.isRunning()) {
        ASSERT_TRUE(m_module.plugBack());
    }
    SetModulePort(g_link.c_str());
    SetAutoReconnect(false);
    EXPECT_LT(timedMs([] { Start(); }), 20000);
    EXPECT_TRUE(IsWorking());
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_UP);
    EXPECT_EQ(e2e::tcmVersion(), "1.0.5");
    Stop();
    g_stopped = true;
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(IsWorking());
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_DOWN);
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_CAMERA), THERMAL_STATE_DOWN);
    EXPECT_EQ(magsim_processing_channel(), -1);
    EXPECT_EQ(g_afterStop.load(), 0);
}

}  // namespace
