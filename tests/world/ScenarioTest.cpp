// The scenario's world as a function of time, its parser's refusals, and a
// player telling a sink each change once.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScenarioPlayer.h"

namespace {

using world::Device;
using world::Scenario;
using world::WorldState;

Scenario parsed(const std::string& text) {
    std::string error;
    std::optional<Scenario> scenario = Scenario::parse(text, error);
    EXPECT_TRUE(scenario) << error;
    return scenario.value_or(Scenario{});
}

struct Moment {
    double t;
    bool present;
    int distanceMm;
    int skinMilli;
    bool cameraUnplugged;
    bool moduleUnplugged;
};

TEST(Scenario, WorldFollowsVisitorsAndPlugEvents) {
    const Scenario scenario = parsed(
        "# two visitors, the second nearer while both are there\n"
        "visitor at=1 skin=38.4 from=1500 to=600 speed=500 stand=2\n"
        "visitor at=2.5 skin=36.0 speed=0 to=400 stand=1   # appears at 400\n"
        "unplug module at=4\n"
        "plug module at=5\n"
        "unplug camera at=4.5\n");
    // The first walks 1.8 s (arrives at 2.8) and stands until 4.8; the
    // second stands at 400 from 2.5 to 3.5.
    const Moment moments[] = {
        {0.5, false, 0, 0, false, false},        // before anybody
        {1.0, true, 1500, 38400, false, false},  // arrives at `from`
        {2.4, true, 800, 38400, false, false},   // walking at 500 mm/s
        {3.0, true, 400, 36000, false, false},   // the nearer visitor is seen
        {3.6, true, 600, 38400, false, false},   // the nearer one has gone
        {4.2, true, 600, 38400, false, true},    // module unplugged
        {4.7, true, 600, 38400, true, true},     // camera unplugged too
        {4.9, false, 0, 0, true, true},          // the first one has gone
        {5.5, false, 0, 0, true, false},         // module plugged back
    };
    for (const Moment& m : moments) {
        const WorldState s = scenario.at(m.t);
        SCOPED_TRACE("t=" + std::to_string(m.t));
        EXPECT_EQ(s.present, m.present);
        EXPECT_EQ(s.distanceMm, m.distanceMm);
        EXPECT_EQ(s.skinMilli, m.skinMilli);
        EXPECT_EQ(s.isUnplugged(Device::Camera), m.cameraUnplugged);
        EXPECT_EQ(s.isUnplugged(Device::Module), m.moduleUnplugged);
    }
}

TEST(Scenario, RefusesWhatItCannotRead) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"visitor skin=38\n", "line 1: missing at="},
        {"\nvisitor at=1 height=2\n", "line 2: unexpected 'height=2'"},
        {"visitor at=x\n", "line 1: bad value in 'at=x'"},
        {"visitor at=-1\n", "line 1: bad value in 'at=-1'"},
        {"unplug printer at=1\n", "line 1: expected camera or module after unplug"},
        {"dance at=1\n", "line 1: unknown item 'dance'"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Scenario::parse(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    std::string error;
    EXPECT_FALSE(Scenario::load("/nonexistent/scenario.txt", error));
    EXPECT_EQ(error, "cannot read /nonexistent/scenario.txt");
}

class RecordingSink : public world::WorldSink {
public:
    void showPerson(bool present, int distanceMm, int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(present ? "person " + std::to_string(distanceMm) : "nobody");
    }
    void setUnplugged(Device device, bool unplugged) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::string(unplugged ? "unplug " : "plug ") +
                          (device == Device::Camera ? "camera" : "module"));
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

TEST(ScenarioPlayer, TellsTheWholeWorldFirstAndThenEachChangeOnce) {
    RecordingSink sink;
    // Epoch now: the first tick sees nobody and both devices plugged in.
    {
        world::ScenarioPlayer player(
            parsed("visitor at=0.1 speed=0 to=700 stand=1\nunplug module at=1.3\n"),
            world::monotonicNowNs(), sink);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sink.calls().size() < 6 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> expected = {"nobody",     "plug camera", "plug module",
                                               "person 700", "nobody",      "unplug module"};
    EXPECT_EQ(sink.calls(), expected);
}

}  // namespace
