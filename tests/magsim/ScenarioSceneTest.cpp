// The stand-in camera draws what a world scenario says: faces with their
// sites, glasses, the reference source, the drift on every reading, a still.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace
