/*
 * Checks how a site temperature becomes an estimate, a threshold and a verdict, without any
 * images. Tests feed judge() readings with rising times, and under the relative rule these build
 * the baseline that later thresholds rest on. Tables written as estimates subtract the canthi
 * offset first, because judge() takes the temperature at the site and adds the offset itself. Each
 * case has its own Decision, since the baseline is state that would leak into the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Decision.h"

namespace screen {
namespace {

// Small figures that a test can reach: the baseline counts from 5 readings, holds the latest 20
// and is forgotten after 60 s without one.
ScreeningSettings relative() {
    ScreeningSettings s;
    s.rule = DecisionRule::Relative;
    s.baselineMin = 5;
    s.baselineCount = 20;
    s.baselineResetS = 60.0;
    return s;
}

TEST(Decision, TheBoundariesOfBothRules) {
    struct Case {
        DecisionRule rule;
        Site site;
        double siteC;
        ScreeningVerdict verdict;
        double estimateC;
    };
    // The offsets are 1.30 for the canthi and 1.19 for the face maximum: 36.19 + 1.30 and 36.30 +
    // 1.19 both give 37.49, still normal. An estimate equal to the threshold is already elevated.
    const Case cases[] = {
        {DecisionRule::Absolute, Site::InnerCanthi, 36.19, ScreeningVerdict::Normal, 37.49},
        {DecisionRule::Absolute, Site::InnerCanthi, 36.20, ScreeningVerdict::Elevated, 37.50},
        {DecisionRule::Absolute, Site::FaceMax, 36.30, ScreeningVerdict::Normal, 37.49},
        {DecisionRule::Absolute, Site::FaceMax, 36.31, ScreeningVerdict::Elevated, 37.50},
        {DecisionRule::Absolute, Site::InnerCanthi, 33.69, ScreeningVerdict::Low, 34.99},
        {DecisionRule::Absolute, Site::InnerCanthi, 40.71, ScreeningVerdict::Retry, 42.01},
        // Until the baseline has enough readings the absolute threshold applies.
        {DecisionRule::Relative, Site::InnerCanthi, 36.20, ScreeningVerdict::Elevated, 37.50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.siteC);
        ScreeningSettings settings;
        settings.rule = c.rule;
        // Set here so that the table does not depend on the default threshold.
        settings.elevatedC = 37.5;
        Decision decision(settings);
        const Judgement j = decision.judge(1.0, c.site, c.siteC);
        EXPECT_EQ(j.verdict, c.verdict) << j.reason;
        EXPECT_NEAR(j.estimateC, c.estimateC, 1e-9);
        EXPECT_EQ(j.thresholdC, 37.5);
        EXPECT_FALSE(j.reason.empty());
    }
}

TEST(Decision, TheRelativeBaselineIsATrimmedMeanOfRecentEstimatesForgottenWhenQuiet) {
    ScreeningSettings settings = relative();
    settings.baselineCount = 5;
    Decision decision(settings);
    // Estimates 36.8, 36.9, 37.0, 37.1 and one far off (35.2): the trimmed
    // mean leaves out the lowest and the highest.
    double t = 0;
    // The fifth reading reaches baselineMin. A plain mean of the five would be 36.6, so the check
    // for 36.9 tells the two apart.
    for (double estimate : {36.8, 35.2, 37.0, 36.9, 37.1})
        decision.judge(++t, Site::InnerCanthi, estimate - settings.canthiOffsetC);
    EXPECT_NEAR(decision.thresholdAt(t), 36.9 + settings.marginC, 1e-9);
    // After a quiet minute the absolute threshold again.
    EXPECT_EQ(decision.thresholdAt(t + 61.0), settings.elevatedC);
}

// Runs of people through the relative rule, each judged against their own
// truth: the rule follows a room but cannot run away from the absolute one.
TEST(Decision, TheRelativeRuleCannotRunAway) {
    struct Run {
        double estimateC;
        int people;
    };
    struct Case {
        const char* name;
        std::vector<Run> before;   // who came first
        double probeC;             // then one person with this estimate...
        ScreeningVerdict verdict;  // ...gets this
    };
    // Cold arrivals must not pull the threshold down to a well person's 36.9, nor febrile runs
    // lift it out of reach of 37.7 or 38.06. The last two cases show that it still moves a little
    // either way.
    const Case cases[] = {
        {"well after 5 cold arrivals", {{34.6, 5}}, 36.9, ScreeningVerdict::Normal},
        {"well after 200 cold and well people",
         {{34.6, 5}, {36.9, 195}},
         36.9,
         ScreeningVerdict::Normal},
        {"febrile mean after a ratchet of 60 just under the threshold",
         {{37.45, 20}, {37.7, 20}, {37.95, 20}},
         38.06,
         ScreeningVerdict::Elevated},
        {"37.7 after a ward of 30 febrile", {{38.3, 30}}, 37.7, ScreeningVerdict::Elevated},
        {"at the ceiling after a warm room", {{37.6, 20}}, 38.0, ScreeningVerdict::Elevated},
        {"a warm room lifts the threshold a little", {{37.2, 20}}, 37.6, ScreeningVerdict::Normal},
        {"a cool room lowers it a little", {{36.3, 20}}, 37.3, ScreeningVerdict::Elevated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreeningSettings settings = relative();
        Decision decision(settings);
        double t = 0;
        for (const Run& run : c.before)
            for (int i = 0; i < run.people; ++i)
                decision.judge(t += 10, Site::InnerCanthi, run.estimateC - settings.canthiOffsetC);
        // Asked for the moment of the probe, so the band is checked on the threshold the probe
        // will meet. People come 10 s apart, well within the reset time, so the baseline is kept.
        const double threshold = decision.thresholdAt(t + 10);
        EXPECT_GE(threshold, settings.elevatedC - settings.relativeBandC - 1e-9);
        EXPECT_LE(threshold, settings.elevatedC + settings.relativeBandC + 1e-9);
        const Judgement j =
            decision.judge(t + 10, Site::InnerCanthi, c.probeC - settings.canthiOffsetC);
        EXPECT_EQ(j.verdict, c.verdict) << j.reason;
    }
}

}  // namespace
}  // namespace screen
