// The temperature map and its regions through the C interface: every
// pixel's probe with the emissivity correction, under one frame lock, and
// their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "MagApi.h"
#include "MagsimLog.h"
#include "ThermalSDK.h"

namespace {

constexpr int kW = 160, kH = 120, kPixels = kW * kH;

class TemperatureMap : public ::testing::Test {
protected:
    // The log is cleared after Start, so that the opening calls do not count in the tests that
    // compare the log.
    void SetUp() override {
        magsim_set_auto_frames(0);
        Start();  // false: no module here; the camera stream opens
        magsim_log_clear();
    }
    // Runs also after tests that have already called Stop, so it relies on a second Stop being
    // harmless.
    void TearDown() override { Stop(); }

    // One element more than the grid: index 19200 must still be -7 after a full map.
    std::vector<int32_t> map = std::vector<int32_t>(kPixels + 1, -7);
};

TEST_F(TemperatureMap, IsTheSceneProbedPixelByPixelAndCorrected) {
    magsim_set_person(1, 500, 35000);
    SetEmissivity(0.95);
    // The count passed is the room in the buffer, 19201 here; the result is the number of values
    // written, 19200.
    ASSERT_EQ(ReadTemperatureMap(map.data(), kPixels + 1), kPixels);
    EXPECT_EQ(map[kPixels], -7);  // nothing beyond the grid
    EXPECT_EQ(GetLastErrorCode(), THERMAL_OK);
    // The same calls made directly give the same values.
    const unsigned channel = static_cast<unsigned>(magsim_processing_channel());
    // The index runs along the rows: i = 161 is x = 1, y = 1. ASSERT ends the loop at the first
    // wrong pixel instead of reporting thousands.
    for (int i = 0; i < kPixels; ++i) {
        const int x = i % kW, y = i / kW;
        const int probe = MAG_GetTemperatureProbe(channel, x, y, 1);
        ASSERT_EQ(map[i], MAG_FixTemperature(channel, probe, 0.95f, x, y)) << x << "," << y;
    }
    // The face is there: its warmest pixel 1.36 above the forehead (the
    // mouth), skin of emissivity 0.98 read as if it were 0.95: high.
    int warmest = map[0];
    for (int i = 0; i < kPixels; ++i) warmest = std::max(warmest, map[i]);
    // The mouth is at 35000 + 1360 = 36360. Seen at 0.98 against a room at 23000 and corrected for
    // 0.95, it reads 23000 + 0.98 * 13360 / 0.95, about 36782; the tolerance of 2 leaves room for
    // rounding.
    EXPECT_NEAR(warmest, 23000 + 0.98 * (36360 - 23000) / 0.95, 2);
}

// The camera sees skin's own radiation and the room's reflected in it; the
// SDK's correction at its default emissivity, skin's, gives the skin's own
// temperature back: the inner canthi at their temperature, the forehead at
// its own, in the map and through a rectangle's reading.
TEST_F(TemperatureMap, SkinReadsItsOwnTemperatureAtTheDefaultEmissivity) {
    for (const int canthus : {34000, 35590, 36800, 38400}) {
        SCOPED_TRACE("canthus " + std::to_string(canthus));
        // The forehead is set 1250 below the canthus: 34000 gives 32750.
        const int forehead = canthus - 1250;
        magsim_set_person(1, 500, forehead);
        int fx, fy, fw, fh;
        ASSERT_TRUE(magsim_face_rect(&fx, &fy, &fw, &fh));
        ASSERT_EQ(ReadTemperatureMap(map.data(), kPixels), kPixels);
        int upper = map[fy * kW + fx];  // the forehead and the eyes below it
        // Two rectangle heights reach the eyes but must stop short of the mouth: that is 1360
        // above the forehead, the canthi only 1250, so it would win the maximum.
        for (int y = fy; y < fy + 2 * fh; ++y)
            for (int x = fx; x < fx + fw; ++x) upper = std::max(upper, map[y * kW + x]);
        EXPECT_NEAR(upper, canthus, 1);
        TemperatureResult reading{};
        ReadTemperatureInRect(fx, fy, fw, fh, &reading);
        // A reading is the mean of a small probe round the warmest pixel.
        EXPECT_NEAR(reading.temperature, forehead / 1000.0, 0.01);
    }
}

// The probe is scripted to 30000, so the expected value depends on the emissivity alone: 23000 +
// 7000 / 0.5 = 37000. Unit mode and offset are set to values that would show if the map applied
// them.
TEST_F(TemperatureMap, ScriptedProbesGetTheCorrectionButNotUnitOrOffset) {
    magsim_script_temperature("MAG_GetTemperatureProbe", 30000, 1);
    SetEmissivity(0.5);
    SetUnitMode(1);
    SetTempOffset(2.0);
    ASSERT_EQ(ReadTemperatureMap(map.data(), kPixels), kPixels);
    const std::vector<int32_t> expected(kPixels, 23000 + (30000 - 23000) * 2);
    EXPECT_EQ(std::vector<int32_t>(map.begin(), map.begin() + kPixels), expected);
    // With the correction itself scripted, the map must hold its result unchanged, which shows
    // that the values come from MAG_FixTemperature and not from a calculation of the SDK's own.
    magsim_script_temperature("MAG_FixTemperature", 36123, 1);
    ASSERT_EQ(ReadTemperatureMap(map.data(), kPixels), kPixels);
    EXPECT_EQ(std::vector<int32_t>(map.begin(), map.begin() + kPixels),
              std::vector<int32_t>(kPixels, 36123));
}

TEST_F(TemperatureMap, TakesOneFrameLockForTheWholeMap) {
    magsim_log_clear();
    ASSERT_EQ(ReadTemperatureMap(map.data(), kPixels), kPixels);
    const std::vector<MagsimCall> calls = magsimlog::calls();
    // A lock, an unlock and two calls a pixel: 2 + 2 * 19200 = 38402. It is an ASSERT because the
    // loop below indexes by this layout, with pixel i's probe at 1 + 2 * i and its correction
    // right after.
    ASSERT_EQ(calls.size(), 2u + 2u * kPixels);
    EXPECT_STREQ(calls.front().function, "MAG_LockFrame");
    EXPECT_STREQ(calls.back().function, "MAG_UnLockFrame");
    for (int i = 0; i < kPixels; ++i) {
        const MagsimCall& probe = calls[1 + 2 * i];
        const MagsimCall& fix = calls[2 + 2 * i];
        ASSERT_STREQ(probe.function, "MAG_GetTemperatureProbe");
        ASSERT_EQ(probe.arg[1], i % kW);
        ASSERT_EQ(probe.arg[2], i / kW);
        ASSERT_EQ(probe.arg[3], 1);  // one pixel
        ASSERT_STREQ(fix.function, "MAG_FixTemperature");
        ASSERT_EQ(fix.arg[1], probe.result);
        ASSERT_EQ(map[i], fix.result);
    }
}

// Bad arguments are tried while the stream is open, so the code can only come from them: no
// buffer, one element too few, a negative count. After Stop the arguments are valid and the
// missing stream is the reason.
TEST_F(TemperatureMap, IsRefusedWithoutABufferOrAStream) {
    struct Case {
        int32_t* buffer;
        int count;
        int code;
    };
    for (const Case& c : {Case{nullptr, kPixels, THERMAL_ERROR_BAD_ARGUMENT},
                          Case{map.data(), kPixels - 1, THERMAL_ERROR_BAD_ARGUMENT},
                          Case{map.data(), -1, THERMAL_ERROR_BAD_ARGUMENT}}) {
        EXPECT_EQ(ReadTemperatureMap(c.buffer, c.count), -1) << c.count;
        EXPECT_EQ(GetLastErrorCode(), c.code);
    }
    Stop();
    // Drops the calls made so far, so that the count of 0 below speaks for the refused reading
    // alone: it must fail before taking the frame lock.
    magsim_log_clear();
    EXPECT_EQ(ReadTemperatureMap(map.data(), kPixels), -1);
    EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_NO_CAMERA);
    EXPECT_EQ(map[0], -7);
    EXPECT_EQ(magsimlog::count("MAG_LockFrame"), 0u);
}

// A region at a step: the map's values at its pixels, row by row, and
// nothing beyond them.
TEST_F(TemperatureMap, RegionsGiveTheMapsValuesAtTheirPixels) {
    magsim_set_person(1, 500, 35000);
    // The reference for all cases. Automatic frames are off, so the scene stays the same between
    // this map and the regions read after it.
    ASSERT_EQ(ReadTemperatureMap(map.data(), kPixels), kPixels);
    struct Case {
        int x, y, width, height, step;
    };
    // A region gives its width and height, each divided by the step and rounded up. 10 x 7 at step
    // 3 takes columns 3, 6, 9, 12 and rows 5, 8, 11: 12 values. Step 100 on 5 x 5 leaves just the
    // corner pixel.
    for (const Case& c :
         {Case{0, 0, kW, kH, 1}, Case{149, 9, 3, 3, 1}, Case{0, 0, kW, kH, 4}, Case{3, 5, 10, 7, 3},
          Case{kW - 1, kH - 1, 1, 1, 1}, Case{50, 20, 5, 5, 100}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height) + " step " +
                     std::to_string(c.step));
        std::vector<int32_t> expected;
        for (int y = c.y; y < c.y + c.height; y += c.step)
            for (int x = c.x; x < c.x + c.width; x += c.step) expected.push_back(map[y * kW + x]);
        // The spare element is included in the count passed, so the call is told it may use it and
        // must still leave it at -7.
        std::vector<int32_t> region(expected.size() + 1, -7);
        const int count = static_cast<int>(region.size());
        ASSERT_EQ(ReadTemperatureRegion(c.x, c.y, c.width, c.height, c.step, region.data(), count),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(GetLastErrorCode(), THERMAL_OK);
        EXPECT_EQ(region.back(), -7);
        region.pop_back();
        EXPECT_EQ(region, expected);
    }
}

TEST_F(TemperatureMap, RegionTakesOneFrameLockAndProbesOnlyItsPixels) {
    int32_t values[6];
    magsim_log_clear();
    // Width 5 at step 2 gives x = 10, 12, 14 and height 3 gives y = 20, 22, so a buffer of 6 fits
    // exactly.
    ASSERT_EQ(ReadTemperatureRegion(10, 20, 5, 3, 2, values, 6), 6);
    EXPECT_EQ(magsimlog::count("MAG_LockFrame"), 1u);
    EXPECT_EQ(magsimlog::count("MAG_UnLockFrame"), 1u);
    std::vector<std::pair<int64_t, int64_t>> probed;
    for (const MagsimCall& probe : magsimlog::calls("MAG_GetTemperatureProbe"))
        probed.emplace_back(probe.arg[1], probe.arg[2]);
    const std::vector<std::pair<int64_t, int64_t>> expected = {{10, 20}, {12, 20}, {14, 20},
                                                               {10, 22}, {12, 22}, {14, 22}};
    EXPECT_EQ(probed, expected);
}

TEST_F(TemperatureMap, RegionIsRefusedOutsideTheGridWithoutABufferOrAStream) {
    struct Case {
        int x, y, width, height, step, count;
        bool buffer;
        int code;
    };
    std::vector<int32_t> values(kPixels, -7);
    // Each case breaks one rule and keeps to the others where it can; 9 is the exact need of 3 x 3
    // at step 1. In the overflow case 1 + INT32_MAX does not fit an int, so a bound check by plain
    // addition could wrap round and let the region pass.
    for (const Case& c : {
             Case{-1, 0, 3, 3, 1, 9, true, THERMAL_ERROR_BAD_ARGUMENT},
             Case{0, -1, 3, 3, 1, 9, true, THERMAL_ERROR_BAD_ARGUMENT},
             Case{158, 0, 3, 3, 1, 9, true, THERMAL_ERROR_BAD_ARGUMENT},  // past the right edge
             Case{0, 118, 3, 3, 1, 9, true, THERMAL_ERROR_BAD_ARGUMENT},  // past the bottom
             Case{0, 0, 0, 3, 1, 9, true, THERMAL_ERROR_BAD_ARGUMENT},
             Case{0, 0, 3, -3, 1, 9, true, THERMAL_ERROR_BAD_ARGUMENT},
             Case{0, 0, 3, 3, 0, 9, true, THERMAL_ERROR_BAD_ARGUMENT},
             Case{0, 0, 3, 3, -2, 9, true, THERMAL_ERROR_BAD_ARGUMENT},
             Case{1, 1, INT32_MAX, 3, 1, kPixels, true, THERMAL_ERROR_BAD_ARGUMENT},  // overflow
             Case{0, 0, 3, 3, 1, 8, true, THERMAL_ERROR_BAD_ARGUMENT},  // buffer too small
             Case{0, 0, 3, 3, 1, 9, false, THERMAL_ERROR_BAD_ARGUMENT},
         }) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height) + " step " +
                     std::to_string(c.step) + " count " + std::to_string(c.count));
        EXPECT_EQ(ReadTemperatureRegion(c.x, c.y, c.width, c.height, c.step,
                                        c.buffer ? values.data() : nullptr, c.count),
                  -1);
        EXPECT_EQ(GetLastErrorCode(), c.code);
        char text[128] = {};
        GetLastErrorText(text, sizeof text);
        // rfind from position 0 can match only at the start, so this checks the prefix of the text
        // and leaves the rest free.
        EXPECT_EQ(std::string(text).rfind("temperature region: ", 0), 0u) << text;
        EXPECT_EQ(values[0], -7);
    }
    Stop();
    magsim_log_clear();
    EXPECT_EQ(ReadTemperatureRegion(0, 0, 3, 3, 1, values.data(), 9), -1);
    EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_NO_CAMERA);
    EXPECT_EQ(values[0], -7);
    EXPECT_EQ(magsimlog::count("MAG_LockFrame"), 0u);
}

}  // namespace
