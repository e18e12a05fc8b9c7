// What the kiosk reads of each frame: the whole map while somebody is in
// range; else the reference patch every frame and a coarse view of the
// scene every few frames. On the SDK with the stand-in camera library,
// whose scene changes only when told to.
#include <ModuleEmulator.h>
#include <gtest/gtest.h>

#include <vector>

#include "device/SdkLibrary.h"
#include "device/TemperatureReader.h"

namespace {

using namespace screen;

constexpr int kPixels = kGridWidth * kGridHeight;
constexpr GridBox kPatch{149, 9, 3, 3};
constexpr int kStep = TemperatureReader::kCoarseStep;

class TemperatureReading : public ::testing::Test {
protected:
    void SetUp() override {
        libs_ = loadLibraries("", "", true);
        ASSERT_TRUE(emulator_.start());
        libs_.sdk.SetModulePort(emulator_.devicePath().c_str());
        ASSERT_TRUE(libs_.sdk.Start());
        map_.celsius.assign(kPixels, -99.0f);
    }
    void TearDown() override { libs_.sdk.Stop(); }

    // The SDK's whole map now, in °C.
    TemperatureMap wholeMap() const {
        std::vector<int32_t> milli(kPixels);
        EXPECT_EQ(libs_.sdk.ReadTemperatureMap(milli.data(), kPixels), kPixels);
        TemperatureMap map{kGridWidth, kGridHeight, std::vector<float>(kPixels)};
        for (int i = 0; i < kPixels; ++i) map.celsius[i] = static_cast<float>(milli[i] / 1000.0);
        return map;
    }
    void person(bool present) { libs_.scene.magsim_set_person(present ? 1 : 0, 500, 34300); }
    // A pixel of a coarse view of scene with the patch read exactly.
    static float coarse(const TemperatureMap& scene, int x, int y) {
        const bool inPatch = x >= kPatch.x && x < kPatch.x + kPatch.width && y >= kPatch.y &&
                             y < kPatch.y + kPatch.height;
        return inPatch ? scene.at(x, y) : scene.at(x - x % kStep, y - y % kStep);
    }

    LoadedLibraries libs_;
    sim::ModuleEmulator emulator_;
    TemperatureMap map_{kGridWidth, kGridHeight, {}};
};

TEST_F(TemperatureReading, SomebodyInRangeGetsTheWholeMap) {
    person(true);
    TemperatureReader reader(libs_.sdk, kPatch);
    ASSERT_TRUE(reader.read(true, map_));
    EXPECT_EQ(map_.celsius, wholeMap().celsius);
}

// Nobody in range: the first frame's coarse view has every block at its
// top left pixel's value and the patch exact; the frames up to the next
// coarse view read the patch alone, so a face that appears meanwhile shows
// only from that view on.
TEST_F(TemperatureReading, NobodyInRangeGetsThePatchEachFrameAndACoarseViewEveryFewFrames) {
    TemperatureReader reader(libs_.sdk, kPatch);
    ASSERT_TRUE(reader.read(false, map_));
    const TemperatureMap empty = wholeMap();
    for (int y = 0; y < kGridHeight; ++y)
        for (int x = 0; x < kGridWidth; ++x)
            ASSERT_EQ(map_.at(x, y), coarse(empty, x, y)) << x << "," << y;
    person(true);
    const TemperatureMap withFace = wholeMap();
    const TemperatureMap coarseEmpty = map_;
    for (int frame = 1; frame < TemperatureReader::kCoarseEvery; ++frame) {
        ASSERT_TRUE(reader.read(false, map_));
        EXPECT_EQ(map_.celsius, coarseEmpty.celsius) << "frame " << frame;
    }
    ASSERT_TRUE(reader.read(false, map_));
    int changed = 0;
    for (int y = 0; y < kGridHeight; ++y)
        for (int x = 0; x < kGridWidth; ++x) {
            ASSERT_EQ(map_.at(x, y), coarse(withFace, x, y)) << x << "," << y;
            changed += map_.at(x, y) != coarseEmpty.at(x, y);
        }
    EXPECT_GT(changed, 0);  // the face is in the coarse view
    // Somebody in range after nobody: the whole map at once.
    ASSERT_TRUE(reader.read(true, map_));
    EXPECT_EQ(map_.celsius, withFace.celsius);
}

// A reference source at the grid's corner: its patch's part inside the
// grid is read; without a source only the coarse view is.
TEST_F(TemperatureReading, ThePatchIsClippedToTheGrid) {
    const TemperatureMap scene = wholeMap();
    struct Case {
        std::optional<GridBox> patch;
        int exactX, exactY;  // a pixel read exactly, off the coarse grid
    };
    for (const Case& c : {Case{GridBox{158, 118, 3, 3}, 159, 119}, Case{std::nullopt, -1, -1}}) {
        TemperatureReader reader(libs_.sdk, c.patch);
        map_.celsius.assign(kPixels, -99.0f);
        ASSERT_TRUE(reader.read(false, map_));
        if (c.patch) EXPECT_EQ(map_.at(c.exactX, c.exactY), scene.at(c.exactX, c.exactY));
        EXPECT_EQ(map_.at(159, 119), c.patch ? scene.at(159, 119) : scene.at(156, 116));
    }
}

TEST_F(TemperatureReading, WithoutACameraStreamNothingIsRead) {
    TemperatureReader reader(libs_.sdk, kPatch);
    libs_.sdk.Stop();
    for (const bool somebody : {true, false}) {
        EXPECT_FALSE(reader.read(somebody, map_));
        EXPECT_EQ(map_.celsius, std::vector<float>(kPixels, -99.0f));
    }
}

}  // namespace
