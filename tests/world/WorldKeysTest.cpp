// What each key of the world changes in the world's state at a moment (the
// scene's own drawing of it is tests/magsim/ScenarioSceneTest.cpp), and the
// bounds of a scenario: each attack on the parser is refused with its line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Scenario.h"

namespace {

using world::Scenario;
using world::WorldState;

Scenario parsed(const std::string& text) {
    std::string error;
    std::optional<Scenario> scenario = Scenario::parse(text, error);
    EXPECT_TRUE(scenario) << error;
    return scenario.value_or(Scenario{});
}

// A visitor standing at 600 mm from 0 to 100 s, with the keys of the case.
std::string standing(const std::string& keys) {
    return "visitor at=0 speed=0 stand=100 " + keys + "\n";
}

struct KeyCase {
    const char* name;
    std::string text;
    double t;
    std::function<bool(const WorldState&)> holds;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class WorldKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WorldKey, ChangesTheWorldAsDocumented) {
    const Scenario scenario = parsed(GetParam().text);
    const WorldState state = scenario.at(GetParam().t);
    EXPECT_TRUE(GetParam().holds(state)) << GetParam().text << " at " << GetParam().t;
}

bool alone(const WorldState& s) { return s.people.size() == 1; }

INSTANTIATE_TEST_SUITE_P(
    Keys, WorldKey,
    ::testing::Values(
        // Without a new key the visitor stands as ever: row NaN, facing.
        KeyCase{"Defaults", standing(""), 1,
                [](const WorldState& s) {
                    const auto& p = s.people.at(0);
                    return std::isnan(p.row) && p.yawDeg == 0 && !p.mask && !p.hat &&
                           !p.fringe && p.emissivity == 0.98 && s.frontOralC == 35.59 + 1.30 &&
                           s.present && s.distanceMm == 600 && s.objects.empty() &&
                           s.camera.noiseFrame == 0;
                }},
        KeyCase{"RowAt550", standing("y=30"), 1,
                [](const WorldState& s) { return alone(s) && s.people[0].row == 30; }},
        // A child of 1.1 m: the head's row far below the grid's 120.
        KeyCase{"Child", standing("height=1100"), 1,
                [](const WorldState& s) { return alone(s) && s.people[0].row > 160; }},
        KeyCase{"TallVisitor", standing("height=1950"), 1,
                [](const WorldState& s) { return alone(s) && s.people[0].row < 0; }},
        KeyCase{"Yaw", standing("yaw=-40"), 1,
                [](const WorldState& s) { return alone(s) && s.people[0].yawDeg == -40; }},
        KeyCase{"Covers", standing("mask=yes hat=yes fringe=yes"), 1,
                [](const WorldState& s) {
                    return alone(s) && s.people[0].mask && s.people[0].hat && s.people[0].fringe;
                }},
        KeyCase{"SkinEmissivity", standing("emissivity=0.9"), 1,
                [](const WorldState& s) { return alone(s) && s.people[0].emissivity == 0.9; }},
        // exit=left: after standing 1 s the face moves left, 2 s to leave.
        KeyCase{"LeavesSideways", "visitor at=0 speed=0 stand=1 exit=left\n", 2.5,
                [](const WorldState& s) { return alone(s) && s.people[0].column < -80; }},
        KeyCase{"GoneAfterLeavingSideways", "visitor at=0 speed=0 stand=1 exit=right\n", 3.01,
                [](const WorldState& s) { return s.people.empty() && !s.present; }},
        // 1 °C a minute for a minute: every skin site 1 °C warmer.
        KeyCase{"Warming", standing("canthus=34 warming=1"), 60,
                [](const WorldState& s) {
                    return alone(s) && s.people[0].canthusMilli == 35000 &&
                           s.people[0].foreheadMilli == 33750;
                }},
        KeyCase{"CoolingFromTheSun", standing("forehead=36 warming=-0.25"), 60,
                [](const WorldState& s) { return alone(s) && s.people[0].foreheadMilli == 35750; }},
        KeyCase{"Oral", standing("oral=38.2"), 1,
                [](const WorldState& s) { return s.front == 1 && s.frontOralC == 38.2; }},
        KeyCase{"ObjectInItsTime", "object at=1 until=2 temp=55 x=10 y=90 w=6 h=8 distance=300\n",
                1.5,
                [](const WorldState& s) {
                    return s.objects.size() == 1 && s.objects[0].tempC == 55 &&
                           s.objects[0].w == 6 && s.objects[0].distanceMm == 300 &&
                           s.objects[0].emissivity == 0.95;
                }},
        KeyCase{"ObjectGone", "object at=1 until=2 temp=55 x=10 y=90 w=6 h=8\n", 2,
                [](const WorldState& s) { return s.objects.empty(); }},
        // A reference cooling from 35 to 30 over 10 s from 10 s on: halfway.
        KeyCase{"ReferenceRamp", "reference temp=35 x=150 y=10\nreference at=10 temp=30 ramp=10\n",
                15, [](const WorldState& s) { return s.reference->tempC == 32.5; }},
        KeyCase{"ReferenceRampDone",
                "reference temp=35 x=150 y=10\nreference at=10 temp=30 ramp=10\n", 40,
                [](const WorldState& s) { return s.reference->tempC == 30; }},
        KeyCase{"ReferenceMovedAndDeep",
                "reference temp=35 x=150 y=10 emissivity=1\nreference at=5 x=20 y=30 distance=900\n",
                6,
                [](const WorldState& s) {
                    return s.reference->x == 20 && s.reference->y == 30 &&
                           s.reference->distanceMm == 900 && s.reference->emissivity == 1 &&
                           s.reference->tempC == 35;
                }},
        KeyCase{"ReferenceBeforeItsChange",
                "reference temp=35 x=150 y=10\nreference at=5 x=20 y=30\n", 4,
                [](const WorldState& s) { return s.reference->x == 150; }},
        KeyCase{"CameraEffects", "camera noise=0.05 blur=1.5 fpn=0.1 ffc=0.3 seed=7\n", 1.01,
                [](const WorldState& s) {
                    return s.camera.noiseC == 0.05 && s.camera.blurPx == 1.5 &&
                           s.camera.fpnC == 0.1 && s.camera.ffcStepC == 0.3 &&
                           s.camera.seed == 7 && s.camera.noiseFrame == 25;
                }},
        // Every report lost: nobody, though the visitor is in front.
        KeyCase{"SensorDropsOut", standing("") + "sensor dropout=1\n", 1,
                [](const WorldState& s) { return s.front == 1 && !s.present; }},
        // The sensor sees the child below the frame through a wide cone, a
        // narrow one does not; without a cone it always does.
        KeyCase{"WideConeSeesTheChild", standing("height=1100") + "sensor cone=140\n", 1,
                [](const WorldState& s) { return s.present && s.distanceMm == 600; }},
        KeyCase{"NarrowConeMissesTheChild", standing("height=1100") + "sensor cone=40\n", 1,
                [](const WorldState& s) { return !s.present && s.front == 1; }},
        KeyCase{"NoConeSeesEveryone", standing("height=1100"), 1,
                [](const WorldState& s) { return s.present; }},
        // Far to the side, out of the camera's frame: seen by a wide cone only.
        KeyCase{"ConeSideways", standing("x=-400") + "sensor cone=150\n", 1,
                [](const WorldState& s) { return s.present; }},
        KeyCase{"NarrowConeSideways", standing("x=-400") + "sensor cone=30\n", 1,
                [](const WorldState& s) { return !s.present; }},
        // The sensor reports the nearest it sees: the nearer child under a
        // narrow cone is not it.
        KeyCase{"ConeReportsTheNearestItSees",
                standing("to=900") + standing("to=500 height=1100") + "sensor cone=40\n", 1,
                [](const WorldState& s) {
                    return s.front == 2 && s.present && s.distanceMm == 900;
                }}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The sensor's noise: off the true distance by about its deviation, new
// every 100 ms, the same for the same moment.
TEST(WorldSensor, NoiseIsSeededNewEachReportAndAboutItsDeviation) {
    const Scenario scenario = parsed(standing("") + "sensor noise=40 seed=3\n");
    double sum = 0, squares = 0;
    int changes = 0;
    int last = -1;
    constexpr int kReports = 400;
    for (int i = 0; i < kReports; ++i) {
        const double t = 0.05 + i * 0.1;
        const WorldState s = scenario.at(t);
        ASSERT_TRUE(s.present);
        EXPECT_EQ(s.distanceMm, scenario.at(t).distanceMm);         // the same moment
        EXPECT_EQ(s.distanceMm, scenario.at(t + 0.04).distanceMm);  // the same report
        const double off = s.distanceMm - 600;
        sum += off;
        squares += off * off;
        changes += s.distanceMm != last;
        last = s.distanceMm;
    }
    EXPECT_NEAR(sum / kReports, 0, 8);
    EXPECT_NEAR(std::sqrt(squares / kReports), 40, 6);
    EXPECT_GT(changes, kReports * 9 / 10);
    // Another seed, other reports.
    const Scenario other = parsed(standing("") + "sensor noise=40 seed=4\n");
    EXPECT_NE(other.at(0.05).distanceMm + other.at(0.15).distanceMm * 7,
              scenario.at(0.05).distanceMm + scenario.at(0.15).distanceMm * 7);
}

TEST(WorldSensor, DropoutsLoseAboutTheirShareOfReports) {
    const Scenario scenario = parsed(standing("") + "sensor dropout=0.25\n");
    int lost = 0;
    for (int i = 0; i < 800; ++i) lost += !scenario.at(0.05 + i * 0.1).present;
    EXPECT_NEAR(lost, 200, 40);
}

// The truth a screening is judged against: who is in front when.
TEST(WorldTruth, TheNearestVisitorIsInFrontWithTheirOralTemperature) {
    const Scenario scenario = parsed(
        "visitor at=0 speed=0 to=900 stand=10 oral=37.0\n"
        "visitor at=2 speed=0 to=500 stand=2 oral=38.4\n");
    const struct {
        double t;
        int front;
        double oralC;
    } moments[] = {{1, 1, 37.0}, {3, 2, 38.4}, {5, 1, 37.0}, {11, 0, 0}};
    for (const auto& m : moments) {
        SCOPED_TRACE("t=" + std::to_string(m.t));
        EXPECT_EQ(scenario.at(m.t).front, m.front);
        EXPECT_EQ(scenario.at(m.t).frontOralC, m.oralC);
    }
}

// The visitors indexed by time give the same world as looking at each: many
// visitors one after another, some overlapping.
TEST(WorldIndex, ManyVisitorsInTurnAreEachInFrontInTheirTime) {
    std::string text;
    for (int i = 0; i < Scenario::kMaxVisitors; ++i)
        text += "visitor at=" + std::to_string(i * 2) + " speed=0 stand=" +
                (i % 3 == 0 ? "3" : "1") + " to=" + std::to_string(400 + i % 7 * 50) + "\n";
    const Scenario scenario = parsed(text);
    for (int i = 0; i < Scenario::kMaxVisitors; i += 97) {
        SCOPED_TRACE("visitor " + std::to_string(i + 1));
        const WorldState s = scenario.at(i * 2 + 0.5);
        const bool overlapped = i > 0 && (i - 1) % 3 == 0;  // the one before stands 3 s
        EXPECT_EQ(s.people.size(), overlapped ? 2u : 1u);
        EXPECT_EQ(scenario.at(i * 2 + 1.5).people.size(), i % 3 == 0 ? 1u : 0u);
        if (!overlapped) {
            EXPECT_EQ(s.front, i + 1);
        }
    }
    EXPECT_EQ(scenario.endS(), (Scenario::kMaxVisitors - 1) * 2 + 3);
}

// A folder of scratch files, gone with the test.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : m_path(std::filesystem::path(::testing::TempDir()) /
                 (name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(m_path); }
    std::string path(const std::string& file) const { return (m_path / file).string(); }
    // A still of width x height samples, all of one value; sparse beyond
    // its header, so a large one costs no disk.
    std::string still(const std::string& file, int width, int height) const {
        const std::string name = path(file);
        {
            std::ofstream out(name, std::ios::binary);
            out << "P5\n" << width << " " << height << "\n65535\n";
        }
        const auto header = std::filesystem::file_size(name);
        std::filesystem::resize_file(name, header + static_cast<uintmax_t>(width) * height * 2);
        return name;
    }

private:
    std::filesystem::path m_path;
};

std::string repeated(const std::string& line, int times) {
    std::string text;
    text.reserve(line.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

std::string visitorsInTurn(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "visitor at=" + std::to_string(i * 10) + "\n";
    return text;
}

TEST(WorldBounds, EachBoundIsRefusedWithTheLineThatBreaksIt) {
    const std::string huge = "1" + std::string(300, '0');
    const std::string longKey(1 << 20, 'k');
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"lines", repeated("# a comment\n", Scenario::kMaxLines + 5),
         "line 20001: more than 20000 lines"},
        {"visitors", visitorsInTurn(Scenario::kMaxVisitors + 1),
         "line 10001: more than 10000 visitors"},
        {"at once", repeated("visitor at=1\n", Scenario::kMaxAtOnce + 1),
         "line 33: more than 32 visitors in view at once"},
        // The whole file of one visitor a line at one moment: refused at
        // once, however many fit in a MiB.
        {"a MiB of visitors at once", repeated("visitor at=1\n", (1 << 20) / 13),
         "line 10001: more than 10000 visitors"},
        {"objects", repeated("object at=1 temp=40 x=1 y=1 w=1 h=1\n", Scenario::kMaxObjects + 1),
         "line 257: more than 256 objects"},
        // Numbers beyond their key's range before anything is made of them.
        {"huge distance", "visitor at=1 to=" + huge + "\n",
         "line 1: key to: 1e+300 is outside 0..10000"},
        {"huge rate", "drift at=1 rate=" + huge + "\n",
         "line 1: key rate: 1e+300 is outside -10..10"},
        {"huge time", "visitor at=" + huge + "\n", "line 1: key at: 1e+300 is outside 0..31622400"},
        {"huge column", "visitor at=1 x=-" + huge + "\n",
         "line 1: key x: -1e+300 is outside -1000..1160"},
        {"seed not whole", "camera seed=1.5\n", "line 1: key seed: 1.5 is not a whole number"},
        {"dropout above one", "sensor dropout=1.5\n", "line 1: key dropout: 1.5 is outside 0..1"},
        {"oral too high", "visitor at=1 oral=46\n", "line 1: key oral: 46 is outside 30..45 °C"},
        {"emissivity zero", "object at=1 temp=40 x=1 y=1 w=1 h=1 emissivity=0\n",
         "line 1: key emissivity: 0 is outside 0.1..1"},
        {"exit", "visitor at=1 exit=up\n", "line 1: key exit: expected left or right"},
        {"y and height", "visitor at=1 y=3 height=1700\n",
         "line 1: key height: places the head as y does, given twice"},
        {"change first", "reference at=3 temp=30\n", "line 1: a change of the reference before it"},
        {"ramp on the source", "reference temp=35 x=1 y=1 ramp=3\n",
         "line 1: key ramp: only for a change (at=)"},
        {"object until", "object at=2 until=1 temp=40 x=1 y=1 w=1 h=1\n",
         "line 1: key until: must be after at"},
        {"second camera", "camera noise=0.1\ncamera blur=1\n", "line 2: a second camera"},
        // The scenario's own text in an error: escaped and cut short.
        {"escape in a key", "visitor at=1 \x1b[2J\x1b]0;owned\x07=1\n",
         "line 1: key \\x1b[2J\\x1b]0;owned\\x07: unknown key"},
        {"escape in a value", "visitor at=\x1b[31m\n",
         "line 1: key at: '\\x1b[31m' is not a decimal number"},
        {"escape in an item", "\x1b[H\x1b[2J\n", "line 1: unknown item '\\x1b[H\\x1b[2J'"},
        {"long key", "visitor at=1 " + longKey + "=1\n",
         "line 1: key " + std::string(64, 'k') + "...: unknown key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(Scenario::parse(c.text, error));
        EXPECT_EQ(error, c.error);
    }
}

// A still named again and again is read once and kept once; different
// stills are bounded in number and in pixels.
TEST(WorldBounds, StillsAreLoadedOnceEachAndBounded) {
    ScratchFolder folder("world-stills");
    const std::string tiny = folder.still("tiny.pgm", 1, 1);
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "still " + tiny + " at=" + std::to_string(i) + " until=" + std::to_string(i + 1) +
                "\n";
    std::string error;
    const std::optional<Scenario> many = Scenario::parse(text, error);
    ASSERT_TRUE(many) << error;
    ASSERT_EQ(many->stills().size(), 5000u);
    for (const Scenario::StillShot& shot : many->stills())
        ASSERT_EQ(shot.still, many->stills().front().still);  // one still, kept once

    std::string different;
    for (int i = 0; i <= Scenario::kMaxStills; ++i)
        different += "still " + folder.still("s" + std::to_string(i) + ".pgm", 1, 1) + " at=1\n";
    EXPECT_FALSE(Scenario::parse(different, error));
    EXPECT_EQ(error, "line 65: more than 64 different stills");

    // Eight stills of 8 192 000 pixels fit in 64 Mi pixels, a ninth does not.
    std::string large;
    for (int i = 0; i < 9; ++i)
        large += "still " + folder.still("l" + std::to_string(i) + ".pgm", 4096, 2000) + " at=1\n";
    EXPECT_FALSE(Scenario::parse(large, error));
    EXPECT_EQ(error, "line 9: stills of more than 67108864 pixels in all");
}

// The scenarios kept for the screening's team parse, and each says in its
// first line what it shows.
TEST(WorldScenarios, TheScreeningsTrapsParseAndSayWhatTheyShow) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(THERMAL_WORLD_SCENARIOS_DIR)) {
        SCOPED_TRACE(entry.path().string());
        ++files;
        std::string error;
        EXPECT_TRUE(Scenario::load(entry.path().string(), error)) << error;
        std::ifstream in(entry.path());
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first.rfind("# ", 0), 0u);
    }
    EXPECT_GT(files, 0);
}

}  // namespace
