// Start, Stop and SetModulePort called from inside every kind of SDK
// callback and from several host threads at once: every call returns, the
// SDK ends in the state of the last call, and no callback of a stopped link
// or stream starts once Stop has returned.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "E2eSupport.h"

namespace {

using namespace std::chrono_literals;

// Calls fn on a thread of its own; false when it did not return in time
// (the test then fails instead of hanging; the thread is left behind).
bool returnsWithin(std::chrono::milliseconds limit, std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    std::thread([fn, done] {
        fn();
        done->set_value();
    }).detach();
    return future.wait_for(limit) == std::future_status::ready;
}

enum class Action { Stop, Start, SetPort };

struct Kind {
    const char* name;
    // Registers a callback that runs act() and makes the SDK call it soon.
    void (*arm)(sim::ModuleEmulator&);
    void (*disarm)();
};

std::atomic<int> g_calls{0};       // callbacks of the kind seen
std::atomic<bool> g_acting{false};  // act() has begun its action
std::atomic<bool> g_acted{false};   // ... and the action has returned
Action g_action = Action::Stop;
std::string g_port;

void act() {
    ++g_calls;
    if (g_acting.exchange(true)) return;
    switch (g_action) {
        case Action::Stop:
            Stop();
            break;
        case Action::Start:
            Start();
            break;
        case Action::SetPort:
            SetModulePort(g_port.c_str());
            break;
    }
    g_acted = true;
}

const Kind kKinds[] = {
    {"Frame",
     [](sim::ModuleEmulator&) {
         SetNewIRFrameDelegate([](const unsigned char*, int, int, int) { act(); });
         magsim_set_auto_frames(1);
     },
     [] { SetNewIRFrameDelegate(nullptr); }},
    {"Distance",
     [](sim::ModuleEmulator& module) {
         SetNewDistanceDelegate([](float) { act(); });
         module.setPerson(sim::Presence::Distance, 500);
         module.setReportStorm(1000);
     },
     [] { SetNewDistanceDelegate(nullptr); }},
    {"DistanceError",
     [](sim::ModuleEmulator& module) {
         SetDistanceError([] { act(); });
         module.sendDistance(2, 0);
     },
     [] { SetDistanceError(nullptr); }},
    {"Limit",
     [](sim::ModuleEmulator& module) {
         SetLimitEventListener([](bool) { act(); });
         module.sendLimitEvent(true);
     },
     [] { SetLimitEventListener(nullptr); }},
    {"Update",
     [](sim::ModuleEmulator&) {
         SetUpdateCallback([](bool, int) { act(); });
         static const std::vector<unsigned char> image(4 * 128, 0x11);
         SetFirmwareData(image.data(), static_cast<int>(image.size()));
         StartUpdate();
     },
     [] { SetUpdateCallback(nullptr); }},
    {"DeviceState",
     [](sim::ModuleEmulator&) {
         // Registered after a stop, so that only the report of this start
         // (module up) reaches it, never a late one of the fixture's start.
         Stop();
         SetDeviceStateDelegate([](int, int) { act(); });
         Start();
     },
     [] { SetDeviceStateDelegate(nullptr); }},
    // The reader thread's dump of the received distance report.
    {"Log",
     [](sim::ModuleEmulator& module) {
         SetLogCallback([](int, const char*) { act(); });
         SetFrameLogging(true);
         module.sendDistance(1, 600);
     },
     [] {
         SetFrameLogging(false);
         SetLogCallback(nullptr);
     }},
};

std::ostream& operator<<(std::ostream& out, const Kind& kind) { return out << kind.name; }

class FromCallback : public e2e::WithModule, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        e2e::WithModule::SetUp();
        g_calls = 0;
        g_acting = false;
        g_acted = false;
    }
    void TearDown() override {
        GetParam().disarm();
        m_module.setReportStorm(0);
        magsim_set_auto_frames(0);
        e2e::WithModule::TearDown();
        SetModulePort(nullptr);
    }
    void armAndWait(Action action) {
        g_action = action;
        GetParam().arm(m_module);
        ASSERT_TRUE(waitUntil([] { return g_acted.load(); }));
    }
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = e2e::Clock::now() + limit;
        while (!done() && e2e::Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return done();
    }
};

TEST_P(FromCallback, StopClosesBothAndNoCallbackStartsAfterIt) {
    armAndWait(Action::Stop);
    EXPECT_FALSE(IsWorking());
    EXPECT_FALSE(IsTCMOpen());
    EXPECT_FALSE(IsIROpen());
    std::this_thread::sleep_for(100ms);  // the joins on the event thread
    const int seen = g_calls;
    m_module.sendDistance(2, 0);
    m_module.sendLimitEvent(false);
    std::this_thread::sleep_for(300ms);
    // An update's reports go on, and log lines are no event of the link.
    const std::string kind = GetParam().name;
    if (kind != "Update" && kind != "Log") {
        EXPECT_EQ(g_calls.load(), seen);
    }
    EXPECT_EQ(magsim_processing_channel(), -1);
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_DOWN);
    EXPECT_TRUE(returnsWithin(5s, [] { Start(); }));  // the SDK is usable again
    EXPECT_EQ(e2e::tcmVersion(), "1.0.5");
}

TEST_P(FromCallback, StartReopensBothOnceTheCallbackReturned) {
    armAndWait(Action::Start);
    GetParam().disarm();
    m_module.setReportStorm(0);
    EXPECT_TRUE(waitUntil([] { return IsWorking(); }));
    EXPECT_TRUE(
        waitUntil([] { return GetDeviceState(THERMAL_DEVICE_MODULE) == THERMAL_STATE_UP; }));
    // (Refused while the update of the Update kind still runs.)
    EXPECT_TRUE(waitUntil([] { return e2e::tcmVersion() == "1.0.5"; }));
}

TEST_P(FromCallback, SetModulePortTakesEffectAtTheNextStart) {
    sim::ModuleEmulator other(quietOptions());
    ASSERT_TRUE(other.start());
    g_port = other.devicePath();
    armAndWait(Action::SetPort);
    GetParam().disarm();
    EXPECT_TRUE(returnsWithin(5s, [] { Start(); }));
    other.clearReceivedFrames();
    EXPECT_EQ(e2e::tcmVersion(), "1.0.5");
    EXPECT_TRUE(other.waitForFrames(0x04, 1, 1000));
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Kinds, FromCallback, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

// The host's mutex that a blocked distance callback waits for.
std::mutex g_host;
std::atomic<bool> g_waiting{false};

class Lifecycle : public e2e::WithModule {
protected:
    // A distance callback that waits for g_host, and a report for it.
    void blockADistanceCallbackOnTheHostsMutex() {
        g_waiting = false;
        SetNewDistanceDelegate([](float) {
            g_waiting = true;
            std::lock_guard<std::mutex> lock(g_host);
        });
        m_module.sendDistance(1, 600);
    }
    static bool waitFor(const std::function<bool()>& done) {
        const auto deadline = e2e::Clock::now() + 5s;
        while (!done() && e2e::Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return done();
    }
    void TearDown() override {
        SetNewDistanceDelegate(nullptr);
        m_module.setReportStorm(0);
        e2e::WithModule::TearDown();
    }
};

// A host restart while a distance callback stops the SDK.
TEST_F(Lifecycle, RestartsBesideACallbackThatStopsAllReturn) {
    SetNewDistanceDelegate([](float) { Stop(); });
    m_module.setPerson(sim::Presence::Distance, 500);
    m_module.setReportStorm(1000);
    for (int round = 0; round < 30; ++round)
        ASSERT_TRUE(returnsWithin(10s,
                                  [] {
                                      Stop();
                                      Start();
                                  }))
            << "round " << round;
}

// A host Stop against a callback that works for 5 ms and then stops.
TEST_F(Lifecycle, HostStopBesideASlowCallbackThatStopsReturns) {
    SetNewDistanceDelegate([](float) {
        std::this_thread::sleep_for(5ms);
        Stop();
    });
    m_module.setPerson(sim::Presence::Distance, 500);
    for (int round = 0; round < 60; ++round) {
        ASSERT_TRUE(Start());
        m_module.setReportStorm(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
        ASSERT_TRUE(returnsWithin(10s, [] { Stop(); })) << "round " << round;
        m_module.setReportStorm(0);
    }
}

// Stop while a distance callback waits for a mutex that the Stop caller
// holds: Stop does not wait for that callback.
TEST_F(Lifecycle, StopDoesNotWaitForACallbackBlockedOnTheCallersMutex) {
    std::unique_lock<std::mutex> held(g_host);
    blockADistanceCallbackOnTheHostsMutex();
    ASSERT_TRUE(waitFor([] { return g_waiting.load(); }));
    const bool returned = returnsWithin(3s, [] { Stop(); });
    held.unlock();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(IsTCMOpen());
}

// Stop from the log callback while Start opens the port (which logs): the
// Start returns, and the Stop, queued behind it, closes what it opened.
TEST_F(Lifecycle, StopFromTheLogCallbackDuringStartReturns) {
    Stop();
    static std::atomic<bool> s_stopped{false};
    s_stopped = false;
    SetLogCallback([](int, const char*) {
        if (!s_stopped.exchange(true)) Stop();
    });
    const bool returned = returnsWithin(5s, [] { Start(); });
    SetLogCallback(nullptr);
    ASSERT_TRUE(returned);
    EXPECT_TRUE(s_stopped);
    Stop();  // waits for the queued one
    EXPECT_FALSE(IsTCMOpen());
    EXPECT_EQ(magsim_processing_channel(), -1);
}

// A distance callback waits for a mutex the host holds for 2 s: Stop and the
// next Start return without waiting for it, and once it is released the new
// link works.
TEST_F(Lifecycle, StartRightAfterStopBesideACallbackBlockedOnTheHostsMutexReturns) {
    std::promise<void> holding;
    std::thread host([&holding] {
        std::lock_guard<std::mutex> held(g_host);
        holding.set_value();
        std::this_thread::sleep_for(2s);
    });
    holding.get_future().wait();
    blockADistanceCallbackOnTheHostsMutex();
    const bool blocked = waitFor([] { return g_waiting.load(); });
    const bool stopped = returnsWithin(1s, [] { Stop(); });
    const bool started = returnsWithin(1s, [] { Start(); });
    host.join();
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(started);
    EXPECT_TRUE(waitFor([] { return IsWorking(); }));
    EXPECT_EQ(e2e::tcmVersion(), "1.0.5");
}

// Once a Stop from a distance callback returned, no distance callback starts.
TEST_F(Lifecycle, NoDistanceCallbackAfterAStopFromOneReturned) {
    static std::atomic<int> s_calls{0};
    static std::atomic<int> s_atReturn{-1};
    s_calls = 0;
    s_atReturn = -1;
    SetNewDistanceDelegate([](float) {
        const int call = ++s_calls;
        if (call == 5) {
            Stop();
            s_atReturn = s_calls.load();
        }
    });
    m_module.setPerson(sim::Presence::Distance, 500);
    m_module.setReportStorm(1000);
    const auto deadline = e2e::Clock::now() + 3s;
    while (s_atReturn < 0 && e2e::Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_GE(s_atReturn.load(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s_calls.load(), s_atReturn.load());
}

// Host threads calling Start, Stop and SetModulePort at once: all return and
// the SDK ends in the state of the last call.
TEST_F(Lifecycle, ConcurrentHostCallsEndInTheStateOfTheLast) {
    const std::string port = m_module.devicePath();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, port] {
            for (int i = 0; i < 10; ++i) {
                if ((i + t) % 3 == 0) SetModulePort(port.c_str());
                if ((i + t) % 2 == 0)
                    Start();
                else
                    Stop();
            }
        });
    for (std::thread& thread : threads) thread.join();
    Stop();
    EXPECT_FALSE(IsTCMOpen());
    EXPECT_EQ(GetDeviceState(THERMAL_DEVICE_MODULE), THERMAL_STATE_DOWN);
    ASSERT_TRUE(Start());
    EXPECT_EQ(e2e::tcmVersion(), "1.0.5");
}

}  // namespace
