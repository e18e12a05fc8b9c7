// Distance reports, their units, and the flat-field correction schedule they
// drive, on a clock the test sets.
#include <gtest/gtest.h>
#include <serial.h>

#include <vector>

#include "MagsimLog.h"
#include "ThermalController.h"

namespace {

// Drives the controller's distance handling by hand: a test sets g_now, reports a distance, and
// checks what the host callback received and whether MAG_TriggerFFC was called. A report of -1
// means nobody is there, and it starts a correction when more than 5000 ms have passed since the
// last presence and more than 60000 ms since the last correction. The controller reads g_now
// through testClock, so the time must be set before the report that depends on it.
uint32_t g_now = 0;
uint32_t testClock() { return g_now; }
std::vector<serial::PortInfo> noPorts() { return {}; }

std::vector<float> g_distances;
int g_errors = 0;
void recordDistance(float distance) { g_distances.push_back(distance); }
void recordError() { ++g_errors; }

class Presence : public ::testing::Test {
protected:
    void SetUp() override {
        ThermalController::setClock(&testClock);
        ThermalController::setPortLister(&noPorts);
        // Automatic frames are off, so the frames that reach the controller are those a test
        // delivers itself.
        magsim_set_auto_frames(0);
        magsim_set_auto_ffc(0, 0);
        g_distances.clear();
        g_errors = 0;
        m_controller = ThermalController::getInstance();
        m_controller->setNewDistance(&recordDistance);
        m_controller->setDistanceError(&recordError);
    }

    // Reports nobody at time now; true when that started a correction.
    bool nobodyAt(uint32_t now) {
        g_now = now;
        // Compares the count before and after the report, so corrections from earlier steps of the
        // same test do not matter.
        const size_t before = magsimlog::count("MAG_TriggerFFC");
        m_controller->onDistance(-1);
        return magsimlog::count("MAG_TriggerFFC") > before;
    }
    void presenceAt(uint32_t now, int distance = 800) {
        g_now = now;
        m_controller->onDistance(distance);
    }

    ThermalController* m_controller = nullptr;
};

TEST_F(Presence, DistancesReachTheHostInTheChosenUnit) {
    struct Case {
        int unitMode;
        int distance;
        float expected;
    };
    // Modes 1 and 2 both convert millimetres to inches: 254 * 0.03937008 gives 10. The -1 for
    // nobody must pass through unscaled in every mode, or the host would receive about -0.039.
    const Case cases[] = {{0, 1500, 1500.0f},
                          {1, 1500, 1500.0f * 0.03937008f},
                          {2, 1500, 1500.0f * 0.03937008f},
                          {1, 254, 10.0f},
                          {0, -1, -1.0f},
                          {1, -1, -1.0f},
                          {2, -1, -1.0f}};
    for (const Case& c : cases) {
        g_distances.clear();
        m_controller->setUnitMode(c.unitMode);
        m_controller->onDistance(c.distance);
        ASSERT_EQ(g_distances.size(), 1u);
        EXPECT_FLOAT_EQ(g_distances[0], c.expected);
    }
    EXPECT_FLOAT_EQ(1500.0f * 0.03937008f, 59.055119f);
}

TEST_F(Presence, CorrectionWaitsFiveSecondsAfterTheLastPresence) {
    presenceAt(100000);
    EXPECT_FALSE(nobodyAt(103000));
    // Exactly 5000 ms after the presence is still too early, and 5001 ms is enough.
    EXPECT_FALSE(nobodyAt(105000));
    EXPECT_TRUE(nobodyAt(105001));
}

TEST_F(Presence, ZeroDistanceCountsAsPresence) {
    presenceAt(100000, 0);
    // Had 0 been taken for nobody, no presence would hold the correction back and this report
    // would start one.
    EXPECT_FALSE(nobodyAt(104000));
    EXPECT_EQ(g_distances.front(), 0.0f);
}

TEST_F(Presence, CorrectionsComeAtMostOncePerMinute) {
    EXPECT_TRUE(nobodyAt(200000));
    EXPECT_FALSE(nobodyAt(230000));
    // The refused report at 230000 does not move the interval, which still counts from 200000:
    // 60000 ms is refused and 60001 ms passes.
    EXPECT_FALSE(nobodyAt(260000));
    EXPECT_TRUE(nobodyAt(260001));
}

TEST_F(Presence, FirstReportOfNobodyAfterAMinuteCorrectsAtOnce) {
    // Before the first correction the interval counts from time 0, so the same limit of 60000 ms
    // applies.
    EXPECT_FALSE(nobodyAt(60000));
    EXPECT_TRUE(nobodyAt(60001));
}

TEST_F(Presence, HostTriggerRestartsTheInterval) {
    g_now = 500000;
    EXPECT_TRUE(m_controller->trigger());
    EXPECT_EQ(magsimlog::count("MAG_TriggerFFC"), 1u);
    EXPECT_FALSE(nobodyAt(560000));
    EXPECT_TRUE(nobodyAt(560001));
}

TEST_F(Presence, CameraCorrectionSeenInTheFramesRestartsTheInterval) {
    m_controller->onStart();
    g_now = 300000;
    magsim_deliver_frame(0x40000, 2);  // rise: stamps the time
    g_now = 330000;
    magsim_deliver_frame(0x40000, 2);  // still running: no new stamp
    magsim_deliver_frame(0, 2);        // fall: the time stays
    // The interval counts from the rise at 300000. If the frames at 330000 had stamped the time
    // again, the report at 360001 would come only 30001 ms later and be refused.
    EXPECT_FALSE(nobodyAt(360000));
    EXPECT_TRUE(nobodyAt(360001));
}

TEST_F(Presence, FramesOfOtherKindsDoNotTouchTheCorrectionState) {
    m_controller->onStart();
    g_now = 300000;
    magsim_deliver_frame(0x40000, 1);
    magsim_deliver_frame(0x40000, 3);
    // A stamp from either frame would be 1 ms old here and would block this correction.
    EXPECT_TRUE(nobodyAt(300001));
}

TEST_F(Presence, WithoutADistanceCallbackReportsDoNothing) {
    m_controller->setNewDistance(nullptr);
    presenceAt(100000);
    EXPECT_FALSE(nobodyAt(900000));
    m_controller->setNewDistance(&recordDistance);
    // The report at 900000 left no correction time behind either, or this one, 1 ms later, would
    // be refused.
    EXPECT_TRUE(nobodyAt(900001));  // the presence above was never recorded
}

TEST_F(Presence, SensorFailureCallsTheErrorCallbackOnly) {
    presenceAt(100000);
    g_now = 200000;
    m_controller->onFail();
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(g_distances.size(), 1u);
    // The failure at 200000 does not count as a presence: the last one is still at 100000, so the
    // correction is not held back.
    EXPECT_TRUE(nobodyAt(200001));
}

TEST_F(Presence, AfterTheClockWrapsReportsWaitForTheNextPresence) {
    presenceAt(0xFFFFF000u);
    // A 32-bit difference would wrap to 1052672 ms and start a correction. The refusal shows that
    // the elapsed time is taken as signed and wider, so it stays below the limit until a new
    // presence is stamped after the wrap.
    EXPECT_FALSE(nobodyAt(0x00100000u));  // wrapped: since-presence is negative
    EXPECT_FALSE(nobodyAt(0x00200000u));
    presenceAt(0x00300000u);
    EXPECT_TRUE(nobodyAt(0x00300000u + 5001));
}

}  // namespace
