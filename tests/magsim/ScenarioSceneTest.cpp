// The stand-in camera draws what a world scenario says: faces with their
// sites, glasses, the reference source, the drift on every reading, a still.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MagApi.h"
#include "Scenario.h"
#include "Still.h"
#include "magsim.h"

namespace {

constexpr unsigned kChannel = 1;
constexpr int kW = world::kGridWidth, kH = world::kGridHeight;

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Region {
    int left, top, right, bottom;  // inclusive
};

class ScenarioScene : public ::testing::Test {
protected:
    void SetUp() override {
        magsim_reset();
        magsim_log_enable(0);
        ASSERT_TRUE(MAG_NewChannel(0));
        ASSERT_TRUE(MAG_Initialize(0, nullptr));
        ASSERT_TRUE(MAG_EnumCameras());
        ASSERT_TRUE(MAG_NewChannel(kChannel));
        ASSERT_TRUE(MAG_Initialize(kChannel, nullptr));
        ASSERT_TRUE(MAG_LinkCamera(kChannel, 0));
    }
    void TearDown() override { magsim_reset(); }

    // Plays text as if its epoch had been tSeconds ago, and waits until
    // shown() holds (the player draws on its own thread).
    void playAt(const std::string& text, double tSeconds, const std::function<bool()>& shown) {
        // Test processes run side by side: each plays a file of its own.
        const std::string path =
            ::testing::TempDir() + "/magsim-scenario-" + std::to_string(getpid()) + ".txt";
        std::ofstream(path) << text;
        ASSERT_EQ(
            magsim_run_scenario(path.c_str(), monotonicNs() - static_cast<int64_t>(tSeconds * 1e9)),
            1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!shown() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(shown()) << text;
    }

    // What the camera sees at a pixel, and that corrected for skin's
    // emissivity (0.98), as the SDK reads it.
    static int seen(int x, int y) { return MAG_GetTemperatureProbe(kChannel, x, y, 1); }
    static int skin(int seenMilli) { return MAG_FixTemperature(kChannel, seenMilli, 0.98f, 0, 0); }
    static int probe(int x, int y) { return skin(seen(x, y)); }

    // Every pixel of one frame, read under the frame lock; as the camera
    // sees them, or corrected for skin.
    static std::vector<int> grid(bool corrected = true) {
        std::vector<int> values(kW * kH);
        MAG_LockFrame(kChannel);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) values[y * kW + x] = corrected ? probe(x, y) : seen(x, y);
        MAG_UnLockFrame(kChannel);
        return values;
    }

    static int maxIn(const std::vector<int>& values, Region r, int* row = nullptr) {
        int best = values[r.top * kW + r.left];
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x)
                if (values[y * kW + x] > best) {
                    best = values[y * kW + x];
                    if (row) *row = y;
                }
        return best;
    }

    static bool faceShown() { return magsim_face_rect(nullptr, nullptr, nullptr, nullptr) != 0; }

    // The forehead rectangle and the upper face around it: the forehead
    // down to as far again below it (the eyes), the mouth and neck excluded.
    static void faceRegions(Region* forehead, Region* upper) {
        int x, y, w, h;
        ASSERT_TRUE(magsim_face_rect(&x, &y, &w, &h));
        *forehead = {x, y, x + w - 1, y + h - 1};
        *upper = {x, y, x + w - 1, y + 2 * h};
    }
};

TEST_F(ScenarioScene, FaceHasItsSitesAtEveryDistance) {
    for (int distance : {450, 600, 900}) {
        SCOPED_TRACE("distance " + std::to_string(distance));
        magsim_run_scenario(nullptr, 0);  // nobody, until this distance's face is drawn
        magsim_set_person(0, 0, 0);
        playAt("visitor at=0 speed=0 to=" + std::to_string(distance) +
                   " stand=100 canthus=36.40 forehead=34.90\n",
               1, faceShown);
        Region forehead{}, upper{};
        faceRegions(&forehead, &upper);
        const std::vector<int> values = grid();
        // The canthi: the warmest of the upper face, 1.5 above the forehead.
        EXPECT_NEAR(maxIn(values, forehead), 34900, 20);
        EXPECT_EQ(maxIn(values, upper), 36400);
        // The face's warmest pixel is below the eyes (the mouth), warmer still.
        int hottestRow = 0;
        const int hottest = maxIn(values, {0, 0, kW - 1, kH - 1}, &hottestRow);
        EXPECT_GT(hottest, 36400);
        EXPECT_GT(hottestRow, upper.bottom);
        // Hair above the forehead, cheeks beside the nose: cooler than it.
        EXPECT_LT(values[(forehead.top - 1) * kW + (forehead.left + forehead.right) / 2], 34000);
        // The background is the room (23 °C by default, +-0.4 of gradient).
        EXPECT_NEAR(values[5 * kW + 5], 23000, 400);
    }
}

TEST_F(ScenarioScene, GlassesCoverTheCanthi) {
    playAt("visitor at=0 speed=0 to=500 stand=100 canthus=36.40 forehead=34.90 glasses=yes\n", 1,
           faceShown);
    Region forehead{}, upper{};
    faceRegions(&forehead, &upper);
    const std::vector<int> values = grid();
    EXPECT_NEAR(maxIn(values, upper), 34900, 20);  // the forehead is the warmest left
    EXPECT_EQ(std::count(values.begin(), values.end(), 36400), 0);
}

TEST_F(ScenarioScene, NearestOfSeveralIsTheLargestAndDrawnOnTop) {
    playAt(
        "visitor at=0 speed=0 to=1200 stand=100 x=30 canthus=35.0\n"
        "visitor at=0 speed=0 to=500 stand=100 x=110 canthus=36.9\n",
        1, faceShown);
    Region forehead{}, upper{};
    faceRegions(&forehead, &upper);  // the nearest's forehead
    const std::vector<int> values = grid();
    EXPECT_GT(forehead.left, 79);  // right of the centre: x=110 at 500 mm
    EXPECT_EQ(maxIn(values, upper), 36900);
    // The farther one, left of the centre and smaller, with its own mouth.
    EXPECT_EQ(maxIn(values, {30, 0, 75, 60}), 35000 + 110);
}

TEST_F(ScenarioScene, ReferenceIsAUniformPatchAtItsTemperature) {
    playAt("reference temp=35.25 x=150 y=8\n", 1, [] { return probe(150, 8) == 35250; });
    int info[5];
    ASSERT_TRUE(MAG_GetRectTemperatureInfo(kChannel, 148, 6, 152, 10, info));
    EXPECT_EQ(skin(info[0]), 35250);
    EXPECT_EQ(skin(info[1]), 35250);
    EXPECT_LT(probe(150, 14), 30000);  // the patch is small
}

TEST_F(ScenarioScene, DriftShiftsEveryReadingTheReferenceToo) {
    const std::string scene =
        "visitor at=0 speed=0 to=500 stand=1000\nreference temp=35 x=150 y=8\n";
    playAt(scene, 200, [] { return probe(150, 8) == 35000; });
    const std::vector<int> plain = grid();
    int plainRect[5];
    ASSERT_TRUE(MAG_GetRectTemperatureInfo(kChannel, 0, 0, kW - 1, kH - 1, plainRect));
    const int plainFixed = probe(80, 40);

    // 0.6 °C a minute from 100 s on: 1.0 °C at 200 s (growing 10 mdeg a
    // second while the test reads).
    playAt(scene + "drift at=100 rate=0.6\n", 200, [] { return probe(150, 8) >= 35990; });
    const std::vector<int> drifted = grid();
    for (int i = 0; i < kW * kH; ++i) {
        const int off = drifted[i] - plain[i];
        ASSERT_GE(off, 990) << "pixel " << i;
        ASSERT_LE(off, 1100) << "pixel " << i;
    }
    int rect[5];
    ASSERT_TRUE(MAG_GetRectTemperatureInfo(kChannel, 0, 0, kW - 1, kH - 1, rect));
    EXPECT_NEAR(rect[1] - plainRect[1], 1000, 100);
    EXPECT_NEAR(rect[0] - plainRect[0], 1000, 100);
    EXPECT_GT(probe(80, 40), plainFixed + 990);
}

TEST_F(ScenarioScene, StillIsTheSceneResampledToTheGrid) {
    const std::string file = std::string(THERMAL_STILLS_DIR) + "/lab-five-people.pgm";
    std::string error;
    const std::optional<world::Still> still = world::Still::load(file, error);
    ASSERT_TRUE(still) << error;
    const world::Still expected = still->resampled(kW, kH);
    playAt("visitor at=0 speed=0 to=500 stand=100\nstill " + file + " at=0\n", 1,
           [&] { return std::abs(seen(3, 3) - expected.at(3, 3) * 1000) <= 1; });
    EXPECT_FALSE(faceShown());  // the drawn people are not there
    // A still is what a camera saw: the grid holds it as it is.
    const std::vector<int> values = grid(false);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_NEAR(values[y * kW + x], expected.at(x, y) * 1000, 1) << x << "," << y;
}

// ---- What each key of the world draws ----------------------------------------

// The face's layout from its forehead rectangle (12 % to 34 % of the face
// height, the central 64 % of its width).
struct FaceBox {
    double cx, top, width, height;
};

bool faceBox(FaceBox* box) {
    int x, y, w, h;
    if (!magsim_face_rect(&x, &y, &w, &h)) return false;
    const double width = w / 0.64;
    *box = {x + (w - 1) / 2.0, y - 0.12 * width * 1.3, width, width * 1.3};
    return true;
}

bool faceDrawn() { return magsim_face_rect(nullptr, nullptr, nullptr, nullptr) != 0; }

int gridMax(const std::vector<int>& values) {
    return *std::max_element(values.begin(), values.end());
}

// Pixels reading exactly milli, and how many of them lie right of column.
std::pair<int, int> countAt(const std::vector<int>& values, int milli, double column) {
    int all = 0, right = 0;
    for (int i = 0; i < kW * kH; ++i)
        if (values[i] == milli) ++all, right += i % kW > column;
    return {all, right};
}

// A visitor at 500 mm for good, canthi at 36 (forehead 34.75, mouth 36.11,
// neck 36.05), with the keys of the case.
std::string facing(const std::string& keys) {
    return "visitor at=0 speed=0 to=500 stand=1000 canthus=36 " + keys + "\n";
}

struct DrawCase {
    const char* name;
    std::string text;
    // Holds for the skin-corrected grid once the scene is drawn.
    std::function<bool(const std::vector<int>&)> holds;
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class ScenarioDraws : public ScenarioScene, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(ScenarioDraws, WhatTheKeySays) {
    const DrawCase& c = GetParam();
    playAt(c.text, 1, [&] { return c.holds(grid()); });
}

// The reading of a pixel for another emissivity than skin's.
int readAs(int x, int y, float emissivity) {
    return MAG_FixTemperature(kChannel, MAG_GetTemperatureProbe(kChannel, x, y, 1), emissivity, x,
                              y);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScenarioDraws,
    ::testing::Values(
        // The plain face: the mouth the warmest, both canthi at 36.
        DrawCase{"PlainFace", facing(""),
                 [](const std::vector<int>& v) {
                     FaceBox f{};
                     if (!faceBox(&f)) return false;
                     const auto [all, right] = countAt(v, 36000, f.cx);
                     return gridMax(v) == 36110 && all > 0 && right * 2 == all;
                 }},
        // The mask hides the mouth: the neck is the warmest now.
        DrawCase{"Mask", facing("mask=yes"),
                 [](const std::vector<int>& v) { return gridMax(v) == 36050; }},
        // A hat or a fringe over the forehead's centre.
        DrawCase{"Hat", facing("hat=yes"),
                 [](const std::vector<int>& v) {
                     FaceBox f{};
                     return faceBox(&f) &&
                            v[static_cast<int>(f.top + 0.23 * f.height) * kW +
                              static_cast<int>(f.cx)] < 30000;
                 }},
        DrawCase{"Fringe", facing("fringe=yes"),
                 [](const std::vector<int>& v) {
                     FaceBox f{};
                     if (!faceBox(&f)) return false;
                     const int centre = v[static_cast<int>(f.top + 0.23 * f.height) * kW +
                                          static_cast<int>(f.cx)];
                     return centre < 30000 && centre > 27000;  // hair
                 }},
        // Turned by 50 degrees: one canthus left, right of the head's centre.
        DrawCase{"TurnedHead", facing("yaw=50"),
                 [](const std::vector<int>& v) {
                     FaceBox f{};
                     if (!faceBox(&f)) return false;
                     const auto [all, right] = countAt(v, 36000, f.cx);
                     return all > 0 && right == all;
                 }},
        // A child: nothing of the face in the frame, the room only.
        DrawCase{"ChildBelowTheFrame", facing("height=1100"),
                 [](const std::vector<int>& v) { return !faceDrawn() && gridMax(v) < 24000; }},
        // A tall visitor: the canthi above the frame, the mouth in it.
        DrawCase{"TallVisitor", facing("height=1950"),
                 [](const std::vector<int>& v) {
                     return countAt(v, 36000, 0).first == 0 && gridMax(v) == 36110;
                 }},
        // A hot cup held in front: its own temperature for its emissivity.
        DrawCase{"Cup", facing("") + "object at=0 temp=60 x=60 y=80 w=6 h=8 emissivity=0.95\n",
                 [](const std::vector<int>&) { return std::abs(readAs(62, 83, 0.95f) - 60000) <= 2; }},
        // A radiator behind the visitor: the face covers it.
        DrawCase{"RadiatorBehind", facing("") + "object at=0 temp=50 x=70 y=40 w=20 h=10 distance=3000\n",
                 [](const std::vector<int>& v) { return faceDrawn() && gridMax(v) < 40000; }},
        DrawCase{"RadiatorInFront", facing("") + "object at=0 temp=50 x=70 y=40 w=20 h=10\n",
                 [](const std::vector<int>& v) { return gridMax(v) > 49000; }},
        // The reference behind the visitor is covered; in front it is seen.
        DrawCase{"ReferenceCovered", facing("") + "reference temp=35 x=95 y=40 distance=800\n",
                 [](const std::vector<int>& v) { return faceDrawn() && v[40 * kW + 95] != 35000; }},
        DrawCase{"ReferenceInFront", facing("") + "reference temp=35 x=95 y=40\n",
                 [](const std::vector<int>& v) { return faceDrawn() && v[40 * kW + 95] == 35000; }},
        // An ideal blackbody read with skin's emissivity reads high.
        DrawCase{"BlackbodyOfEmissivityOne", "reference temp=35 x=150 y=8 emissivity=1\n",
                 [](const std::vector<int>& v) {
                     return std::abs(v[8 * kW + 150] - (23000 + 12000 / 0.98)) <= 2;
                 }},
        // Skin of a lower emissivity reads low through skin's correction.
        DrawCase{"LowerSkinEmissivity", facing("emissivity=0.95"),
                 [](const std::vector<int>& v) {
                     return std::abs(gridMax(v) - (23000 + 0.95 * 13110 / 0.98)) <= 2;
                 }},
        // Blur spreads a small hot patch: its centre reads less.
        DrawCase{"Blur", "reference temp=45 x=80 y=60\ncamera blur=2\n",
                 [](const std::vector<int>& v) {
                     return v[60 * kW + 80] < 42000 && v[60 * kW + 80] > 30000 &&
                            v[60 * kW + 84] > 24000;
                 }},
        // The fixed pattern: a stretch of plain room no longer plain.
        DrawCase{"FixedPattern", "camera fpn=0.3\n",
                 [](const std::vector<int>& v) {
                     int lo = v[100 * kW], hi = lo;
                     for (int y = 100; y < kH; ++y)
                         for (int x = 0; x < 20; ++x)
                             lo = std::min(lo, v[y * kW + x]), hi = std::max(hi, v[y * kW + x]);
                     return hi - lo > 1000;
                 }}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

// The camera's noise is new every frame, its fixed pattern is not.
TEST_F(ScenarioScene, NoiseIsNewEachFrameAndThePatternStays) {
    const auto spread = [](const std::vector<int>& a, const std::vector<int>& b) {
        double squares = 0;
        for (int i = 0; i < kW * kH; ++i) squares += double(a[i] - b[i]) * (a[i] - b[i]);
        return std::sqrt(squares / (kW * kH));
    };
    const std::vector<int> plain = grid();
    playAt("camera noise=0.1 fpn=0.3 seed=5\n", 1, [&] { return grid() != plain; });
    std::vector<int> first = grid();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<int> second = first;
    while (second == first && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        second = grid();
    }
    // Two frames' noise of 0.1 each: their difference about 0.14 (the
    // pattern, 0.3, cancels).
    EXPECT_NEAR(spread(first, second), 141, 25);
}

// Each flat-field correction leaves an offset step of up to ffc on every
// pixel, seen from the frame after it.
TEST_F(ScenarioScene, AFlatFieldCorrectionLeavesAnOffsetStep) {
    // Nothing to see until the first correction: wait for the player.
    playAt("camera ffc=0.5 seed=2\nreference temp=40 x=10 y=10\n", 1,
           [] { return probe(10, 10) == 40000; });
    magsim_set_frame_rate(200);
    std::atomic<int> frames{0};
    ASSERT_TRUE(MAG_StartProcessImage(
        kChannel, nullptr, [](unsigned, unsigned, unsigned, void* user) { ++*static_cast<std::atomic<int>*>(user); },
        0, &frames));
    std::vector<int> offsets;
    for (int correction = 0; correction < 4; ++correction) {
        const int before = probe(40, 100);
        ASSERT_TRUE(MAG_TriggerFFC(kChannel));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        const int seenFrames = frames.load();
        while (frames.load() < seenFrames + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        offsets.push_back(probe(40, 100) - before);
    }
    MAG_StopProcessImage(kChannel);
    int moved = 0;
    for (int step : offsets) {
        EXPECT_LE(std::abs(step), 2 * 510);  // from one step of up to 0.5 to the next
        moved += std::abs(step) > 20;
    }
    EXPECT_GE(moved, 3);
}

}  // namespace
