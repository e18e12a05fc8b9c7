// Temperature readings through the C interface with scripted camera values.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "MagsimLog.h"
#include "ThermalSDK.h"

namespace {

// Checks temperature readings at a point or in a rectangle by scripting the camera library's
// answers, then comparing both the returned reading and the logged library calls. The fixture
// starts the camera with automatic frames off and clears the log, so counts cover the test body
// alone. Readings pass through a fixed chain: range check, frame lock, probe, emissivity
// correction, body estimate, unlock. Unit, offset and boundaries then shape the result. A refused
// position gives one fixed illegal reading, and refused settings must leave the earlier ones in
// force.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class Measurement : public ::testing::Test {
protected:
    // Automatic frames go off before Start so that no frame arrives unasked. The log is cleared
    // last, which keeps the calls made by Start out of the tests' counts.
    void SetUp() override {
        magsim_set_auto_frames(0);
        Start();
        magsim_log_clear();
    }
    // Scripted values are in thousandths of a degree Celsius: 37000 is read back as 37.0.
    static void scriptBody(int milli) {
        magsim_script_temperature("MAG_EstimateUnderArmTempFromForeheadRect", milli, 1);
    }
    static void scriptSurface(int milli) {
        magsim_script_temperature("MAG_FixTemperature", milli, 1);
    }
    static TemperatureResult atPoint(int x, int y) {
        TemperatureResult result;
        // The 0xAB fill makes a field that the reading leaves unwritten show up as a wrong value
        // instead of a plausible zero.
        memset(&result, 0xAB, sizeof result);
        ReadTemperatureAtPoint(x, y, &result);
        return result;
    }
};

// An illegal reading still reports the current unit mode; the position, both temperatures and the
// level take their fixed illegal values.
void expectIllegal(const TemperatureResult& r, int unitMode) {
    EXPECT_EQ(r.posX, -1.0);
    EXPECT_EQ(r.posY, -1.0);
    EXPECT_EQ(r.temperature, THERMAL_ILLEGAL_TEMPERATURE);
    EXPECT_EQ(r.bodyTemperature, THERMAL_ILLEGAL_TEMPERATURE);
    EXPECT_EQ(r.unitMode, unitMode);
    EXPECT_EQ(r.level, THERMAL_ILLEGAL_LEVEL);
}

TEST_F(Measurement, PointsOutsideTheGridAreIllegal) {
    SetUnitMode(2);
    // 160 and 120 are one past the last column and row of the 160 by 120 grid, so each pair breaks
    // just one limit.
    for (auto [x, y] :
         std::initializer_list<std::pair<int, int>>{{160, 0}, {-1, 5}, {5, 120}, {0, -1}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        expectIllegal(atPoint(x, y), 2);
    }
    // The range check comes before the camera: not one of the four points may cause a probe.
    EXPECT_EQ(magsimlog::count("MAG_GetTemperatureProbe"), 0u);
}

TEST_F(Measurement, PositionsAreSinglePrecisionQuotients) {
    const TemperatureResult corner = atPoint(159, 119);
    // 159 / 160 is 0.99375, which binary floating point cannot hold exactly. The expected digits
    // are the nearest float widened to double, so dividing in double precision would fail this
    // exact comparison.
    EXPECT_EQ(corner.posX, 0.9937499761581421);
    EXPECT_EQ(corner.posY, 0.9916666746139526);
    const TemperatureResult centre = atPoint(80, 60);
    EXPECT_EQ(centre.posX, 0.5);
    EXPECT_EQ(centre.posY, 0.5);
}

TEST_F(Measurement, PointReadingAsksTheLibraryInOrderUnderTheFrameLock) {
    atPoint(0, 0);
    const std::vector<std::string> expected = {
        "MAG_LockFrame", "MAG_GetTemperatureProbe", "MAG_FixTemperature",
        "MAG_EstimateUnderArmTempFromForeheadRect", "MAG_UnLockFrame"};
    // Comparing the whole list also catches extra calls. Correction and body estimate must both
    // happen before the frame is unlocked.
    EXPECT_EQ(magsimlog::actions(), expected);
    const MagsimCall probe = magsimlog::calls("MAG_GetTemperatureProbe")[0];
    EXPECT_EQ(probe.arg[3], 3);
    const MagsimCall fix = magsimlog::calls("MAG_FixTemperature")[0];
    // The correction must work on the probe's own result, with the emissivity as its first
    // floating-point argument.
    EXPECT_EQ(fix.arg[1], probe.result);
    EXPECT_FLOAT_EQ(static_cast<float>(fix.farg[0]), 0.98f);
}

struct Area {
    int x, y, left, top, right, bottom;
};

// The estimate area reaches one pixel to each side of the point and is cut at the grid: (80, 60)
// gives 79..81 by 59..61, while (159, 119) gives 158..159 by 118..119.
TEST_F(Measurement, BodyEstimateAreaShrinksAtTheEdges) {
    for (const Area& a : {Area{0, 0, 0, 0, 1, 1}, Area{159, 60, 158, 59, 159, 61},
                          Area{80, 60, 79, 59, 81, 61}, Area{159, 119, 158, 118, 159, 119}}) {
        // Clearing inside the loop makes entry [0] below the call of this point, not of an earlier
        // one.
        magsim_log_clear();
        atPoint(a.x, a.y);
        const MagsimCall call = magsimlog::calls("MAG_EstimateUnderArmTempFromForeheadRect")[0];
        EXPECT_EQ(call.arg[1], a.left);
        EXPECT_EQ(call.arg[2], a.top);
        EXPECT_EQ(call.arg[3], a.right);
        EXPECT_EQ(call.arg[4], a.bottom);
    }
}

struct LevelCase {
    int unitMode;
    double offset;
    int bodyMilli;
    double body;
    int level;
};

TEST_F(Measurement, LevelsAreJudgedOnTheBodyTemperatureInTheReadingsUnit) {
    const LevelCase cases[] = {
        {0, 0.0, 37000, 37.0, 1},
        {0, 0.0, 40000, 40.0, 1},
        {0, 0.0, 36999, 36.999, 0},
        {0, 0.0, 32000, 32.0, 0},
        {0, 0.0, 31999, 31.999, -1},
        {0, 0.0, 40001, 40.001, -1},
        {1, 0.0, 37000, 98.60000000000001, -1},
        {0, 0.5, 36600, 37.1, 1},
        {1, 0.5, 20000, 68.5, -1},
        {2, 0.0, 37000, 37.0, 1},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.unitMode) + " " + std::to_string(c.bodyMilli));
        SetUnitMode(c.unitMode);
        SetTempOffset(c.offset);
        scriptBody(c.bodyMilli);
        const TemperatureResult r = atPoint(10, 10);
        EXPECT_DOUBLE_EQ(r.bodyTemperature, c.body);
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.unitMode, c.unitMode);
    }
}

TEST_F(Measurement, SurfaceTemperatureGetsUnitAndOffset) {
    scriptSurface(36500);
    SetUnitMode(1);
    SetTempOffset(0.25);
    // The offset is in the reading's unit: 65.7 + 32 + 0.25 = 97.95. Adding it before the
    // conversion would give 98.15.
    EXPECT_DOUBLE_EQ(atPoint(5, 5).temperature, 1.8 * 36.5 + 32 + 0.25);
}

struct RefusedSetting {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)();
};

// Each refused setting keeps the earlier one: the reading stays what it was.
TEST_F(Measurement, SettingsThatAreNotFiniteAreRefusedAndKeepTheirValue) {
    const RefusedSetting cases[] = {
        {"alert nan", [] { SetTempBoundary(32.0, 40.0, kNaN); }},
        {"low nan", [] { SetTempBoundary(kNaN, 40.0, 37.0); }},
        {"high inf", [] { SetTempBoundary(32.0, kInf, 37.0); }},
        {"low -inf", [] { SetTempBoundary(-kInf, 40.0, 37.0); }},
        {"offset nan", [] { SetTempOffset(kNaN); }},
        {"offset inf", [] { SetTempOffset(kInf); }},
        {"offset -inf", [] { SetTempOffset(-kInf); }},
    };
    // The values are chosen so that a lost offset shows: 37.0 without the 0.5 would fall below the
    // alert boundary and drop to level 0.
    SetTempBoundary(32.0, 40.0, 37.5);
    SetTempOffset(0.5);
    scriptBody(37000);  // 37.5 with the offset: exactly at the alert boundary
    for (const RefusedSetting& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_BAD_ARGUMENT);
        const TemperatureResult r = atPoint(5, 5);
        EXPECT_EQ(r.bodyTemperature, 37.5);
        EXPECT_EQ(r.level, 1);
        // A valid call resets the error code to THERMAL_OK, so the next case must raise its own
        // error instead of passing on an old one.
        SetTempOffset(0.5);
        EXPECT_EQ(GetLastErrorCode(), THERMAL_OK);
    }
}

TEST_F(Measurement, EmissivityOutsideZeroToOneIsRefused) {
    SetEmissivity(0.9);
    magsim_log_clear();
    // Zero is excluded and one is included: 1.0000001 is refused here, while 1.0 and 1e-9 are
    // taken further down.
    for (double refused : {0.0, -0.5, 1.0000001, 2.0, kNaN, kInf, -kInf}) {
        SCOPED_TRACE(refused);
        SetEmissivity(refused);
        EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_BAD_ARGUMENT);
        char text[128] = {};
        EXPECT_GT(GetLastErrorText(text, sizeof text), 0);
        EXPECT_NE(std::string(text).find("emissivity"), std::string::npos) << text;
    }
    // Refused values must not reach the library, and the reading that follows still corrects with
    // the earlier 0.9.
    EXPECT_EQ(magsimlog::count("MAG_SetFixPara"), 0u);
    atPoint(1, 1);
    EXPECT_FLOAT_EQ(static_cast<float>(magsimlog::calls("MAG_FixTemperature")[0].farg[0]), 0.9f);
    for (double taken : {1.0, 1e-9}) {
        SetEmissivity(taken);
        EXPECT_EQ(GetLastErrorCode(), THERMAL_OK);
        EXPECT_FLOAT_EQ(static_cast<float>(magsimlog::calls("MAG_SetFixPara").back().farg[1]),
                        static_cast<float>(taken));
    }
    SetEmissivity(0.98);
}

TEST_F(Measurement, BoundariesAreStoredUnchecked) {
    // Only non-finite boundaries are refused; a reversed pair is taken as it is. 36.0 is then both
    // below the low limit of 40 and above the high limit of 30.
    SetTempBoundary(40.0, 30.0, 35.0);  // low above high: nothing is valid
    scriptBody(36000);
    EXPECT_EQ(atPoint(5, 5).level, -1);
}

// The four edges are inclusive pixel positions, and they are not looked at when inGrid is false.
struct RectCase {
    const char* name;
    int x, y, width, height;
    bool inGrid;  // false: the illegal reading and no camera call at all
    int left, top, right, bottom;
};

// The right edge is x + width and the bottom edge y + height, each then clipped to 0..159 or
// 0..119. So 150 + 20 = 170 becomes 159, and a size of zero still covers one pixel. A rectangle is
// refused when it misses the grid: -10 + 10 = 0 touches the first column, -11 + 10 = -1 does not.
TEST_F(Measurement, RectangleEdgesAreClippedToTheGridOnEverySide) {
    constexpr int kMin = INT_MIN;
    constexpr int kMax = INT_MAX;
    // The extreme cases need sums that do not wrap in int: INT_MIN + -1 would come out as INT_MAX.
    // A negative size is refused even where the far edge lands in the grid, as with 170 - 20 =
    // 150.
    const RectCase cases[] = {
        {"inside", 10, 20, 30, 40, true, 10, 20, 40, 60},
        {"one pixel", 7, 9, 0, 0, true, 7, 9, 7, 9},
        {"top left corner", 0, 0, 0, 0, true, 0, 0, 0, 0},
        {"bottom right corner", 159, 119, 0, 0, true, 159, 119, 159, 119},
        {"over top left", -5, -5, 10, 10, true, 0, 0, 5, 5},
        {"over bottom right", 150, 110, 20, 20, true, 150, 110, 159, 119},
        {"reaches the first column only", -10, 5, 10, 4, true, 0, 5, 0, 9},
        {"reaches the first row only", 5, -10, 4, 10, true, 5, 0, 9, 0},
        {"covers the grid", -1, -1, 200, 200, true, 0, 0, 159, 119},
        {"largest size from the smallest edge", kMin, kMin, kMax, kMax, false, 0, 0, 0, 0},
        {"largest size from the edge", -1, -1, kMax, kMax, true, 0, 0, 159, 119},
        {"largest sum", kMax, kMax, kMax, kMax, false, 0, 0, 0, 0},
        {"smallest sum", kMin, kMin, kMin, kMin, false, 0, 0, 0, 0},
        {"left beyond the grid", 160, 5, 4, 4, false, 0, 0, 0, 0},
        {"top beyond the grid", 5, 120, 4, 4, false, 0, 0, 0, 0},
        {"wholly left", -1000, 5, 10, 4, false, 0, 0, 0, 0},
        {"wholly above", 5, -1000, 4, 10, false, 0, 0, 0, 0},
        {"ends just left", -11, 5, 10, 4, false, 0, 0, 0, 0},
        {"far off both ways", -1000, -1000, 10, 10, false, 0, 0, 0, 0},
        {"negative width", 10, 10, -1, 5, false, 0, 0, 0, 0},
        {"negative height", 10, 10, 5, -1, false, 0, 0, 0, 0},
        {"negative width from the far side", 170, 5, -20, 4, false, 0, 0, 0, 0},
        {"smallest left, width -1", kMin, 0, -1, 10, false, 0, 0, 0, 0},
        {"largest left, width 1", kMax, 0, 1, 10, false, 0, 0, 0, 0},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.name);
        magsim_log_clear();
        TemperatureResult r;
        ReadTemperatureInRect(c.x, c.y, c.width, c.height, &r);
        if (!c.inGrid) {
            expectIllegal(r, 0);
            // The whole log must be empty: a refused rectangle does not even take the frame lock.
            EXPECT_EQ(magsim_log_count(), 0);
            continue;
        }
        const auto calls = magsimlog::calls("MAG_GetRectTemperatureInfo");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arg[1], c.left);
        EXPECT_EQ(calls[0].arg[2], c.top);
        EXPECT_EQ(calls[0].arg[3], c.right);
        EXPECT_EQ(calls[0].arg[4], c.bottom);
    }
}

TEST_F(Measurement, RectangleIsMeasuredAtThePixelTheLibraryPicks) {
    // The library names the pixel by its index counted row by row: 9678 = 60 * 160 + 78, so column
    // 78 of row 60 is probed.
    magsim_script_rect_position(9678, 1);
    TemperatureResult r;
    ReadTemperatureInRect(60, 40, 40, 40, &r);
    const MagsimCall probe = magsimlog::calls("MAG_GetTemperatureProbe")[0];
    EXPECT_EQ(probe.arg[1], 78);
    EXPECT_EQ(probe.arg[2], 60);
    EXPECT_EQ(r.posX, static_cast<double>(78.0f / 160.0f));
    EXPECT_EQ(r.posY, 0.5);
    // One lock serves the whole rectangle reading.
    EXPECT_EQ(magsimlog::count("MAG_LockFrame"), 1u);
    EXPECT_EQ(magsimlog::count("MAG_UnLockFrame"), 1u);
}

TEST_F(Measurement, RectangleFailuresGiveTheIllegalReading) {
    TemperatureResult r;
    magsim_fail("MAG_GetRectTemperatureInfo", 1);
    ReadTemperatureInRect(10, 10, 10, 10, &r);
    expectIllegal(r, 0);
    // The failure is switched off again so that the next reading gets as far as the position
    // check.
    magsim_fail("MAG_GetRectTemperatureInfo", 0);
    // 160 * 120 = 19200 is the first index past the last pixel, 19199.
    magsim_script_rect_position(160 * 120, 1);  // beyond the grid
    ReadTemperatureInRect(10, 10, 10, 10, &r);
    expectIllegal(r, 0);
}

TEST_F(Measurement, ForeheadOfTheSceneReadsWarmInItsRectangle) {
    // The last argument is 0 where scripted values pass 1, so the body estimate comes from the
    // scene.
    magsim_script_temperature("MAG_EstimateUnderArmTempFromForeheadRect", 0, 0);
    magsim_set_person(1, 500, 36800);
    magsim_deliver_frame(0, 2);
    int x, y, w, h;
    // The face is asked for after a frame was delivered, and a failure ends the test before the
    // unset x, y, w and h are used.
    ASSERT_NE(magsim_face_rect(&x, &y, &w, &h), 0);
    TemperatureResult r;
    ReadTemperatureInRect(x, y, w, h, &r);
    EXPECT_GT(r.temperature, 34.0);
    // Any level from 0 up means that the body temperature lies within the valid range.
    EXPECT_GE(r.level, 0);
}

TEST_F(Measurement, NullResultIsIgnored) {
    ReadTemperatureAtPoint(5, 5, nullptr);
    ReadTemperatureInRect(5, 5, 5, 5, nullptr);
    // A null result is dropped before the camera is asked, for the point and the rectangle alike.
    EXPECT_EQ(magsimlog::count("MAG_GetTemperatureProbe"), 0u);
}

TEST_F(Measurement, EmissivityAppliesAtOnceAndAtEveryStart) {
    SetEmissivity(0.9);
    const auto immediate = magsimlog::calls("MAG_SetFixPara");
    ASSERT_EQ(immediate.size(), 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(immediate[0].farg[1]), 0.9f);
    // Setting the emissivity sends a whole parameter set, so the other value in it must stay at
    // 0.65.
    EXPECT_FLOAT_EQ(static_cast<float>(immediate[0].farg[0]), 0.65f);
    atPoint(1, 1);
    EXPECT_FLOAT_EQ(static_cast<float>(magsimlog::calls("MAG_FixTemperature")[0].farg[0]), 0.9f);
    Stop();
    Start();
    EXPECT_FLOAT_EQ(static_cast<float>(magsimlog::calls("MAG_SetFixPara").back().farg[1]), 0.9f);
}

// This is a plain TEST because the fixture's SetUp would already have called Start.
TEST(MeasurementBeforeStart, EmissivitySetBeforeTheFirstStartIsAppliedByIt) {
    magsim_set_auto_frames(0);
    SetEmissivity(0.95);
    const auto early = magsimlog::calls("MAG_SetFixPara");
    ASSERT_EQ(early.size(), 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(early[0].farg[0]), 0.65f);  // never zeroed parameters
    Start();
    EXPECT_FLOAT_EQ(static_cast<float>(magsimlog::calls("MAG_SetFixPara").back().farg[1]), 0.95f);
}

}  // namespace
