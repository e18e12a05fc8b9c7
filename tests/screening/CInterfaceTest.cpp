// libThermalScreening.so through its C interface and its C++ face, as a host
// uses it: drawn scenes in, the person's state and the outcomes out, and
// every refusal with its code and text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "DrawnScene.h"
#include "ThermalScreening.hpp"

namespace screen {
namespace {

constexpr int kCells = THERMAL_GRID_WIDTH * THERMAL_GRID_HEIGHT;

// Starts from the library's own defaults, so a test changes just the fields it is about. The
// position is where DrawnScene paints its reference patch.
ThermalScreeningSettings withReference() {
    ThermalScreeningSettings s = thermal::Screening::defaults();
    s.hasReference = true;
    s.referenceX = DrawnScene::kReferenceX;
    s.referenceY = DrawnScene::kReferenceY;
    s.referenceC = 35.0;
    return s;
}

// Reads the text of the latest failure, so call it straight after the call that was refused.
std::string lastErrorText() {
    char text[THERMAL_SCREENING_TEXT_MAX] = {};
    ThermalScreeningLastErrorText(text, sizeof text);
    return text;
}

// A host's loop: a frame every 40 ms, a distance report every 100 ms.
class Host {
public:
    explicit Host(const ThermalScreeningSettings& settings) : screening(settings) {}

    // Plays one unchanging scene for the given time and returns the outcomes that came up
    // meanwhile. The clock, the report schedule and the frame count carry on from call to call, so
    // successive calls are one continuous session for the engine. A new distance may therefore
    // reach it a frame or two after the new scene does.
    std::vector<ThermalScreeningOutcome> play(std::vector<DrawnFace> faces, double distanceMm,
                                              double seconds) {
        DrawnScene scene;
        scene.faces = std::move(faces);
        std::vector<ThermalScreeningOutcome> outcomes;
        // The 1e-9 keeps rounding in the summed times from adding a frame: 0.2 s is 5 frames. A
        // time that is no multiple of 0.04 rounds up, so 1.5 s is 38 frames.
        for (const double end = m_t + seconds; m_t < end - 1e-9; m_t += 0.04) {
            // Reports go out just before a frame, on the first one at or after the due time. From
            // 0 that means 0, 0.12, 0.24 and so on, as frames fall on multiples of 0.04. The 1e-9
            // below stops rounding from delaying a report by a whole frame.
            if (m_t >= m_nextReportS) {
                screening.distance(m_t, distanceMm);
                m_nextReportS = m_t + 0.1 - 1e-9;
            }
            // A new seed for each frame gives each its own noise, yet the same noise on each run
            // of the test.
            scene.noiseSeed = ++m_frames;
            screening.frame(m_t, scene.draw().celsius);
            for (const ThermalScreeningOutcome& o : screening.takeOutcomes()) outcomes.push_back(o);
        }
        return outcomes;
    }
    double now() const { return m_t; }

    // Public so that tests can read its state and call it directly between plays.
    thermal::Screening screening;

private:
    double m_t = 0.0;
    double m_nextReportS = 0.0;
    unsigned m_frames = 0;
};

TEST(ScreeningCInterface, APersonIsScreenedAtTheInnerCanthiWithTheReference) {
    Host host(withReference());
    // Three seconds of empty scene let the engine warm up and find the reference before anyone
    // arrives.
    host.play({}, THERMAL_SCREENING_NOBODY, 3.0);
    ThermalScreeningHealth health = host.screening.health();
    EXPECT_TRUE(health.ready);
    EXPECT_STREQ(health.reference, "ok");
    EXPECT_NEAR(health.referenceDeviationC, 0.0, 0.1);
    EXPECT_TRUE(std::isnan(host.screening.person().distanceMm));

    const auto outcomes = host.play({{35.6}}, 500, 1.5);
    ASSERT_EQ(outcomes.size(), 1u);
    const ThermalScreeningOutcome& o = outcomes[0];
    EXPECT_EQ(o.person, 1);
    EXPECT_EQ(o.verdict, THERMAL_SCREENING_VERDICT_NORMAL);
    EXPECT_STREQ(o.verdictKey, "normal");
    EXPECT_STREQ(o.message, "Normal skin temperature");
    EXPECT_STREQ(o.site, "inner canthi");
    EXPECT_NEAR(o.siteC, 35.6, 0.1);
    // The canthi offset is 1.30, so 35.6 at the canthi is estimated at about 36.9, under the
    // threshold of 37.34.
    EXPECT_NEAR(o.estimateC, o.siteC + 1.30, 1e-9);
    EXPECT_EQ(o.thresholdC, 37.34);
    EXPECT_EQ(o.lowC, 35.0);
    EXPECT_STREQ(o.rule, "absolute");
    EXPECT_STREQ(o.reference, "ok");
    EXPECT_FALSE(std::isnan(o.referenceDeviationC));
    EXPECT_NE(std::string(o.reason).find("below the threshold 37.34"), std::string::npos);
    EXPECT_EQ(o.distanceMm, 500);
    EXPECT_GT(o.face.width, 0);
    ASSERT_EQ(o.siteCount, 2);
    // The two canthi come in order of x, the smaller first.
    EXPECT_LT(o.sites[0].x, o.sites[1].x);

    const ThermalScreeningPerson person = host.screening.person();
    EXPECT_EQ(person.phase, THERMAL_SCREENING_PHASE_VERDICT);
    EXPECT_STREQ(person.phaseKey, "verdict");
    EXPECT_STREQ(person.message, "Normal skin temperature");
    EXPECT_EQ(person.person, 1);
    ASSERT_TRUE(person.hasOutcome);
    EXPECT_EQ(person.outcome.verdict, THERMAL_SCREENING_VERDICT_NORMAL);
    EXPECT_EQ(person.distanceMm, 500);

    // Once the person has left, the current person is 0 again, but the health record's count of
    // people stays at 1.
    host.play({}, THERMAL_SCREENING_NOBODY, 0.2);
    EXPECT_EQ(host.screening.person().phase, THERMAL_SCREENING_PHASE_NOBODY);
    EXPECT_EQ(host.screening.person().person, 0);
    EXPECT_EQ(host.screening.health().people, 1);
}

TEST(ScreeningCInterface, EverySettingReachesTheEngine) {
    struct Case {
        const char* name;
        void (*change)(ThermalScreeningSettings&);
        double canthusC;
        int verdict;
        const char* rule;
        double thresholdC;
    };
    // The same face of 35.6, estimated at 36.9 by default, is used throughout, so the changed
    // setting alone moves the verdict. A threshold of 36.5 lies below 36.9; an offset of 2.5 makes
    // the estimate 38.1; a low boundary of 37.0 lies above 36.9. The relative rule has no earlier
    // people to compare with, so it still reports 37.34.
    const Case cases[] = {
        {"defaults", [](ThermalScreeningSettings&) {}, 35.6, THERMAL_SCREENING_VERDICT_NORMAL,
         "absolute", 37.34},
        {"lower threshold", [](ThermalScreeningSettings& s) { s.elevatedC = 36.5; }, 35.6,
         THERMAL_SCREENING_VERDICT_ELEVATED, "absolute", 36.5},
        {"larger canthi offset", [](ThermalScreeningSettings& s) { s.canthiOffsetC = 2.5; }, 35.6,
         THERMAL_SCREENING_VERDICT_ELEVATED, "absolute", 37.34},
        {"higher low boundary", [](ThermalScreeningSettings& s) { s.lowC = 37.0; }, 35.6,
         THERMAL_SCREENING_VERDICT_LOW, "absolute", 37.34},
        {"relative rule",
         [](ThermalScreeningSettings& s) { s.rule = THERMAL_SCREENING_RULE_RELATIVE; }, 35.6,
         THERMAL_SCREENING_VERDICT_NORMAL, "relative", 37.34},
        {"lower ceiling",
         [](ThermalScreeningSettings& s) {
             // The threshold is raised above the estimate of 36.9, so only the ceiling of 36.8 can
             // make this verdict elevated. The reported threshold stays 37.8.
             s.elevatedC = 37.8;
             s.ceilingC = 36.8;
         },
         35.6, THERMAL_SCREENING_VERDICT_ELEVATED, "absolute", 37.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThermalScreeningSettings settings = withReference();
        c.change(settings);
        // A new host for each case, as settings are given at construction and no earlier person
        // may influence the next case.
        Host host(settings);
        host.play({}, THERMAL_SCREENING_NOBODY, 3.0);
        const auto outcomes = host.play({{c.canthusC}}, 500, 1.5);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].verdict, c.verdict);
        EXPECT_STREQ(outcomes[0].rule, c.rule);
        EXPECT_EQ(outcomes[0].thresholdC, c.thresholdC);
    }
    // A lens that shows faces twice as wide: the drawn face no longer fits
    // its distance.
    ThermalScreeningSettings lens = withReference();
    lens.faceWidthPx = 80;
    Host wide(lens);
    wide.play({}, THERMAL_SCREENING_NOBODY, 3.0);
    wide.play({{35.6}}, 500, 1.0);
    EXPECT_EQ(wide.screening.person().phase, THERMAL_SCREENING_PHASE_NOT_IN_VIEW);
}

TEST(ScreeningCInterface, TheDistanceWindowTimesAndTheReferencePositionAreTheHosts) {
    ThermalScreeningSettings settings = withReference();
    settings.farMm = 450;
    settings.warmUpS = 0.5;
    settings.retryS = 1.0;
    Host host(settings);
    host.play({}, THERMAL_SCREENING_NOBODY, 1.2);
    EXPECT_TRUE(host.screening.health().ready);  // warmed up after 0.5 s, the reference watched
    // The inner braces stand for one face with its default values, whereas {} is an empty scene.
    // At 500 mm the person is beyond the far limit of 450.
    host.play({{}}, 500, 0.3);
    EXPECT_EQ(host.screening.person().phase, THERMAL_SCREENING_PHASE_COME_CLOSER);
    EXPECT_STREQ(host.screening.person().message, "Please come closer");

    settings.referenceX = 20;  // nothing there in the drawn scene
    Host elsewhere(settings);
    // 400 mm lies inside the window and 1.5 s is well past the warm-up, which leaves the missing
    // reference as the reason for not being ready.
    elsewhere.play({{}}, 400, 1.5);
    EXPECT_EQ(elsewhere.screening.person().phase, THERMAL_SCREENING_PHASE_NOT_READY);
    EXPECT_STREQ(elsewhere.screening.person().notReadyReason, "reference not seen");
    EXPECT_STREQ(elsewhere.screening.health().notReadyReason, "reference not seen");
}

TEST(ScreeningCInterface, DevicesAndSensorFailures) {
    Host host(withReference());
    host.play({}, THERMAL_SCREENING_NOBODY, 3.0);
    host.play({{}}, 500, 0.2);
    // A failing sensor leaves the person where they were.
    host.screening.distance(host.now(), THERMAL_SCREENING_SENSOR_FAILURE);
    EXPECT_EQ(host.screening.person().person, 1);
    EXPECT_EQ(host.screening.person().distanceMm, 500);

    // Each call states both devices, the camera first and the module second. The next call brings
    // the camera back, so the reason changes to the module instead of staying with the camera.
    host.screening.devices(host.now(), false, true);
    EXPECT_FALSE(host.screening.health().ready);
    EXPECT_STREQ(host.screening.health().notReadyReason, "camera down");
    host.screening.devices(host.now(), true, false);
    EXPECT_STREQ(host.screening.health().notReadyReason, "module down");
}

TEST(ScreeningCInterface, RefusedCallsSayWhyAndChangeNothing) {
    ThermalScreening* handle = nullptr;
    ThermalScreeningSettings settings = withReference();
    // Goes through the C functions to see the plain return codes. The size passed with a struct
    // tells the library which layout the caller was built with. Without a handle the cases below
    // would mean nothing, hence ASSERT.
    ASSERT_EQ(ThermalScreeningCreate(&settings, sizeof settings, &handle), THERMAL_SCREENING_OK);
    const std::vector<float> map(kCells, 23.0f);
    ThermalScreeningPerson person;
    struct Case {
        const char* name;
        // The calls capture the handle, the map and the record, which a plain function pointer
        // could not do.
        std::function<int()> call;
        const char* text;
    };
    // Each call has one thing wrong and the rest valid, so the text must name that very fault. The
    // short map is one value under the grid's size.
    const Case cases[] = {
        {"time not finite", [&] { return ThermalScreeningDistance(handle, std::nan(""), 500); },
         "the time is not finite"},
        {"negative distance", [&] { return ThermalScreeningDistance(handle, 1.0, -5.0); },
         "the distance is neither millimetres nor nobody nor a sensor failure"},
        {"infinite distance", [&] { return ThermalScreeningDistance(handle, 1.0, INFINITY); },
         "the distance is neither millimetres nor nobody nor a sensor failure"},
        {"short map", [&] { return ThermalScreeningFrame(handle, 1.0, map.data(), kCells - 1); },
         "the map does not hold one value per grid pixel"},
        {"no map", [&] { return ThermalScreeningFrame(handle, 1.0, nullptr, kCells); },
         "the map is NULL"},
        {"no handle", [&] { return ThermalScreeningDevices(nullptr, 1.0, true, true); },
         "the handle is NULL"},
        {"unknown record size",
         [&] { return ThermalScreeningGetPerson(handle, &person, sizeof person - 8); },
         "the record's size is not one this library knows"},
        {"no record",
         [&] {
             return ThermalScreeningTakeOutcome(handle, nullptr, sizeof(ThermalScreeningOutcome));
         },
         "the record is NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), THERMAL_SCREENING_ERROR_BAD_ARGUMENT);
        EXPECT_EQ(lastErrorText(), c.text);
    }
    // Nothing of them reached the engine.
    ASSERT_EQ(ThermalScreeningGetPerson(handle, &person, sizeof person), THERMAL_SCREENING_OK);
    // A refused distance or frame that had got through could have changed the phase or left an
    // outcome waiting.
    EXPECT_EQ(person.phase, THERMAL_SCREENING_PHASE_NOBODY);
    ThermalScreeningOutcome outcome;
    EXPECT_EQ(ThermalScreeningTakeOutcome(handle, &outcome, sizeof outcome),
              THERMAL_SCREENING_NO_OUTCOME);
    // No C++ object owns this handle, so the test frees it itself. Destroying NULL must do no
    // harm.
    ThermalScreeningDestroy(handle);
    ThermalScreeningDestroy(nullptr);
}

TEST(ScreeningCInterface, SettingsTheEngineCannotWorkWithAreRefused) {
    struct Case {
        void (*change)(ThermalScreeningSettings&);
        const char* text;
    };
    // Each change spoils one figure of otherwise valid settings, often by the smallest step. Equal
    // values for farMm and nearMm, lowC and highC, or retryS and holdS are refused, so these
    // limits are strict. Grid columns count from 0, so THERMAL_GRID_WIDTH is one past the last.
    const Case cases[] = {
        {[](ThermalScreeningSettings& s) { s.holdS = NAN; }, "every figure must be finite"},
        {[](ThermalScreeningSettings& s) { s.farMm = s.nearMm; }, "farMm must be above nearMm"},
        {[](ThermalScreeningSettings& s) { s.referenceX = THERMAL_GRID_WIDTH; },
         "the reference must lie on the grid with a finite referenceC"},
        {[](ThermalScreeningSettings& s) { s.lowC = s.highC; }, "lowC must be below highC"},
        {[](ThermalScreeningSettings& s) { s.baselineMin = s.baselineCount + 1; },
         "baselineMin must be from 1 to baselineCount"},
        {[](ThermalScreeningSettings& s) { s.retryS = s.holdS; }, "retryS must be above holdS"},
        {[](ThermalScreeningSettings& s) { s.rule = 2; },
         "rule must be THERMAL_SCREENING_RULE_ABSOLUTE or _RELATIVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ThermalScreeningSettings settings = withReference();
        c.change(settings);
        try {
            thermal::Screening refused(settings);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const thermal::ScreeningError& error) {
            EXPECT_EQ(error.code(), THERMAL_SCREENING_ERROR_BAD_SETTINGS);
            EXPECT_STREQ(error.what(), c.text);
        }
    }
    // A made-up non-null value, never used as a handle here: finding nullptr afterwards shows that
    // the failed create cleared it.
    ThermalScreening* handle = reinterpret_cast<ThermalScreening*>(1);
    ThermalScreeningSettings settings = withReference();
    EXPECT_EQ(ThermalScreeningCreate(&settings, sizeof settings - 1, &handle),
              THERMAL_SCREENING_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ThermalScreeningDefaultSettings(&settings, 0), THERMAL_SCREENING_ERROR_BAD_ARGUMENT);
}

TEST(ScreeningCInterface, TheErrorTextIsCutToTheBuffer) {
    EXPECT_EQ(ThermalScreeningDistance(nullptr, 0.0, 500), THERMAL_SCREENING_ERROR_BAD_ARGUMENT);
    // Filled beforehand, so what the call writes can be told from what was there.
    char small[5] = "xxxx";
    // The return value is the full length, 18, though only four characters and the closing zero
    // fit into the buffer.
    EXPECT_EQ(ThermalScreeningLastErrorText(small, sizeof small),
              static_cast<int>(std::string("the handle is NULL").size()));
    EXPECT_STREQ(small, "the ");
    // With no buffer the call just tells the length, so a host can ask first and then provide 19
    // bytes. The text is still there after the earlier read.
    EXPECT_EQ(ThermalScreeningLastErrorText(nullptr, 0), 18);
}

}  // namespace
}  // namespace screen
