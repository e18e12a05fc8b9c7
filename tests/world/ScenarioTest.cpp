// The scenario's world as a function of time, its parser's refusals, and a
// player telling a sink each change once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScenarioPlayer.h"

namespace {

using world::Device;
using world::Scenario;
using world::WorldState;

// Most tests here turn a short scenario text into a world and compare its state at hand-picked
// seconds with values worked out by hand, so they need no real clock. Refusals go straight to the
// parser or the file loader, and the exact error text is compared. Only the last test runs in real
// time: a player drives a sink that writes down each call as a string, and the list is compared as
// a whole. A text that unexpectedly fails to parse is recorded as a failure and yields an empty
// scenario, so the calling test carries on.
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

// The distance follows from speed and elapsed time: at 2.4 s the first visitor has walked 1.4 s at
// 500 mm/s, so 1500 - 700 = 800. With speed=0 there is no walk, and the visitor stands at `to`
// from the first moment. Plug events run independently of visitors, so the devices keep their
// state after everyone has left.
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

// A site left out is derived from the one given, with the canthus 1.25 °C above the forehead:
// canthus=36.8 gives 35.55, and forehead=34.0 gives 35.25. When both are given, each stands as
// written, as in the last visitor's gap of only 0.5. Without x= the column is 79.5, the middle of
// columns 0 to 159.
TEST(Scenario, SitesFollowTheTableAndEachOther) {
    const Scenario scenario = parsed(
        "visitor at=0\n"
        "visitor at=0 canthus=36.8\n"
        "visitor at=0 forehead=34.0\n"
        "visitor at=0 skin=38.4 glasses=yes x=40\n"
        "visitor at=0 canthus=36.0 forehead=35.5 glasses=no\n");
    const struct {
        double canthusC, foreheadC;
        bool glasses;
        double column;
    } expected[] = {{35.59, 34.34, false, 79.5},
                    {36.8, 35.55, false, 79.5},
                    {35.25, 34.0, false, 79.5},
                    {39.65, 38.4, true, 40},  // skin= is the forehead
                    {36.0, 35.5, false, 79.5}};
    // Stops the test on a wrong count, because the loop indexes the visitors by the expected
    // table's positions.
    ASSERT_EQ(scenario.visitors().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("visitor " + std::to_string(i + 1));
        const Scenario::Visitor& v = scenario.visitors()[i];
        // The derived site comes from decimal arithmetic that binary doubles cannot hold exactly,
        // hence the tolerance. The columns 79.5 and 40 are exact and are compared directly.
        EXPECT_NEAR(v.canthusC, expected[i].canthusC, 1e-9);
        EXPECT_NEAR(v.foreheadC, expected[i].foreheadC, 1e-9);
        EXPECT_EQ(v.glasses, expected[i].glasses);
        EXPECT_EQ(v.column, expected[i].column);
    }
}

// The visitors are written in the order 900, 500, 700 mm, so the expected order can only come from
// sorting by distance. Their stays are 0 to 5, 1 to 3 and 2 to 7 s: all three overlap at 2.5 s,
// and at 3.5 s the 500 mm visitor has gone, which makes 700 the nearest.
TEST(Scenario, EveryoneInViewNearestFirst) {
    const Scenario scenario = parsed(
        "visitor at=0 speed=0 to=900 stand=5 canthus=35.5 x=30\n"
        "visitor at=1 speed=0 to=500 stand=2 canthus=36.9 glasses=yes\n"
        "visitor at=2 speed=0 to=700 stand=5 canthus=35.0 x=120\n");
    const WorldState s = scenario.at(2.5);
    ASSERT_EQ(s.people.size(), 3u);
    EXPECT_EQ(s.people[0].distanceMm, 500);
    EXPECT_EQ(s.people[0].canthusMilli, 36900);
    EXPECT_TRUE(s.people[0].glasses);
    EXPECT_EQ(s.people[1].distanceMm, 700);
    EXPECT_EQ(s.people[1].column, 120);
    EXPECT_EQ(s.people[2].distanceMm, 900);
    EXPECT_EQ(s.distanceMm, 500);  // what the proximity sensor reports
    EXPECT_TRUE(s.present);
    EXPECT_EQ(scenario.at(3.5).people.size(), 2u);
    EXPECT_EQ(scenario.at(3.5).distanceMm, 700);
    // The end is the latest departure, 2 + 5 s, and not that of the visitor listed first or
    // standing nearest.
    EXPECT_EQ(scenario.endS(), 7);
}

// Rates are in degrees per minute while times are in seconds. At 90 s the first drift has run for
// 30 s, giving 0.5 * 0.5 = 0.25. At 180 s it has run two minutes for 1.0, and the second has run
// one minute for -0.2.
TEST(Scenario, DriftGrowsFromItsStartAndAddsUp) {
    const Scenario scenario = parsed(
        "reference temp=35 x=150 y=10\n"
        "drift at=60 rate=0.5\n"
        "drift at=120 rate=-0.2\n");
    ASSERT_TRUE(scenario.reference());
    EXPECT_EQ(scenario.reference()->x, 150);
    EXPECT_EQ(scenario.at(30).driftC, 0);
    EXPECT_NEAR(scenario.at(90).driftC, 0.25, 1e-9);
    EXPECT_NEAR(scenario.at(180).driftC, 1.0 - 0.2, 1e-9);
    EXPECT_TRUE(scenario.at(0).reference);
    // Nothing but the drift differs between these two seconds, so drift alone must count as a
    // change of scene.
    EXPECT_FALSE(scenario.at(90).sameScene(scenario.at(91)));
    // A drift has no end of its own, so it counts towards the scenario's end only by its start.
    EXPECT_EQ(scenario.endS(), 120);
}

// The interval includes `at` and excludes `until`: the still is there at 2 s and already gone at
// exactly 3 s.
TEST(Scenario, StillIsShownFromAtUntilUntilOnTheCameraGrid) {
    const std::string stills = THERMAL_STILLS_DIR;
    const Scenario scenario = parsed("still " + stills + "/face-closeup.pgm at=1 until=3\n");
    EXPECT_FALSE(scenario.at(0.5).still);
    const WorldState s = scenario.at(2);
    ASSERT_TRUE(s.still);
    EXPECT_EQ(s.still->width, 160);
    EXPECT_EQ(s.still->height, 120);
    EXPECT_FALSE(scenario.at(3).still);
    EXPECT_EQ(scenario.endS(), 3);

    // A relative name is taken from the scenario file's folder.
    const std::string folder = ::testing::TempDir() + "/still-scenario";
    // The result is not checked, so a folder left by an earlier run is simply used again.
    mkdir(folder.c_str(), 0700);
    const std::string copy = folder + "/close.pgm";
    std::ifstream in(stills + "/face-closeup.pgm", std::ios::binary);
    // Both temporary streams are destroyed at the end of their statements, which writes the files
    // out before the scenario is loaded.
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    std::ofstream(folder + "/s.txt") << "still close.pgm at=0\n";
    std::string error;
    const std::optional<Scenario> loaded = Scenario::load(folder + "/s.txt", error);
    ASSERT_TRUE(loaded) << error;
    // Without until= the still has no end, so it is still shown long after its start.
    EXPECT_TRUE(loaded->at(100).still);
}

TEST(Scenario, RefusesWhatItCannotReadNamingTheLineAndKey) {
    const std::string stills = THERMAL_STILLS_DIR;
    // The text is a std::string so that it can hold a NUL. That case passes its length of 27
    // explicitly, since construction from a plain literal would stop at the NUL and leave a valid
    // scenario.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"visitor skin=38\n", "line 1: key at: missing"},
        {"\nvisitor at=1 weight=2\n", "line 2: key weight: unknown key"},
        {"visitor at=1 stand\n", "line 1: key stand: expected key=value"},
        {"visitor at=x\n", "line 1: key at: 'x' is not a decimal number"},
        {"visitor at=0x10\n", "line 1: key at: '0x10' is not a decimal number"},
        {"visitor at=1e3\n", "line 1: key at: '1e3' is not a decimal number"},
        {"visitor at=-1\n", "line 1: key at: must not be negative"},
        {"visitor at=1 at=2\n", "line 1: key at: given twice"},
        {"visitor at=1 canthus=nan\n", "line 1: key canthus: 'nan' is not a decimal number"},
        {"visitor at=1 canthus=inf\n", "line 1: key canthus: 'inf' is not a decimal number"},
        {"visitor at=1 canthus=61\n", "line 1: key canthus: 61 is outside 0..60 °C"},
        {"visitor at=1 forehead=-0.5\n", "line 1: key forehead: -0.5 is outside 0..60 °C"},
        {"visitor at=1 skin=59.5\n", "line 1: key skin: the other site would be outside 0..60 °C"},
        {"visitor at=1 canthus=1\n",
         "line 1: key canthus: the other site would be outside 0..60 °C"},
        {"visitor at=1 skin=34 forehead=34\n", "line 1: key skin: is the forehead, given twice"},
        {"visitor at=1 glasses=maybe\n", "line 1: key glasses: expected yes or no"},
        {"reference temp=35 x=160 y=10\n", "line 1: key x: 160 is outside the 160 x 120 grid"},
        {"reference temp=35 x=10 y=-1\n", "line 1: key y: -1 is outside the 160 x 120 grid"},
        {"reference temp=35 x=10.5 y=1\n", "line 1: key x: 10.5 is outside the 160 x 120 grid"},
        {"reference temp=70 x=10 y=1\n", "line 1: key temp: 70 is outside 0..60 °C"},
        {"reference x=10 y=1\n", "line 1: key temp: missing"},
        {"reference temp=35 x=1 y=1\nreference temp=35 x=1 y=1\n", "line 2: a second reference"},
        {"drift at=1\n", "line 1: key rate: missing"},
        {"still at=1\n", "line 1: still: the file name comes first"},
        {"still /nonexistent.pgm at=1\n",
         "line 1: cannot read still /nonexistent.pgm (a regular file of at most 16 MiB)"},
        {"still " + stills + "/README.md at=1\n",
         "line 1: still " + stills + "/README.md: not a binary PGM (P5)"},
        {"still " + stills + "/crowd.pgm at=2 until=1\n", "line 1: key until: must be after at"},
        {"unplug printer at=1\n", "line 1: expected camera or module after unplug"},
        {"dance at=1\n", "line 1: unknown item 'dance'"},
        {std::string("visitor at=1\nvisitor at=2\0\n", 27), "line 2: a NUL byte"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Scenario::parse(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Each path must fail with the same message, whether it is a pipe, a link to an endless device, a
// file too large or a name that does not exist.
TEST(Scenario, LoadsOnlyRegularFilesWithoutBlocking) {
    const std::string folder = ::testing::TempDir();
    const std::string fifo = folder + "/scenario-fifo";
    const std::string zero = folder + "/scenario-zero";
    // Leftovers from an aborted run would make mkfifo and symlink fail because the names exist, so
    // they are removed first.
    unlink(fifo.c_str());
    unlink(zero.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);          // nobody ever writes: a read would block
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);  // a read would never end
    const std::string big = folder + "/scenario-big";
    // One byte over the limit, and all of it blank lines, so size is the only ground for refusal.
    std::ofstream(big) << std::string(Scenario::kMaxBytes + 1, '\n');
    for (const std::string& path : {fifo, zero, big, std::string("/nonexistent/scenario.txt")}) {
        std::string error;
        EXPECT_FALSE(Scenario::load(path, error)) << path;
        EXPECT_EQ(error, "cannot read " + path + " (a regular file of at most 1 MiB)");
    }
    unlink(fifo.c_str());
    unlink(zero.c_str());
    unlink(big.c_str());
}

// Turns each call into a short string, in order of arrival. The lock is needed because the test
// polls calls() while the player may be adding to the list.
class RecordingSink : public world::WorldSink {
public:
    void showScene(const WorldState& state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("scene of " + std::to_string(state.people.size()));
    }
    void showNearest(const WorldState& state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(state.present ? "person " + std::to_string(state.distanceMm) : "nobody");
    }
    void setUnplugged(Device device, bool unplugged) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::string(unplugged ? "unplug " : "plug ") +
                          (device == Device::Camera ? "camera" : "module"));
    }
    // Returns a copy made under the lock, so the caller can inspect it while more calls arrive.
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
        // Bounds the wait, so a missing call ends in a failed comparison instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sink.calls().size() < 9 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> expected = {
        "scene of 0", "nobody",     "plug camera", "plug module",  "scene of 1",
        "person 700", "scene of 0", "nobody",      "unplug module"};
    // Read after the player's scope has ended. Comparing the whole list also catches a repeated or
    // reordered call among those recorded, not just a missing one.
    EXPECT_EQ(sink.calls(), expected);
}

}  // namespace
