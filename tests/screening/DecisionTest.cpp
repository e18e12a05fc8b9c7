/*
 * Checks how a Decision turns a site temperature into an estimate, a threshold and a verdict, near
 * the verdict limits and as the relative baseline fills and expires. The table test builds a new
 * Decision per case, so no baseline carries over. The second test feeds one Decision in time
 * order, and its steps rely on the readings before them.
 */
#include <gtest/gtest.h>

#include "Decision.h"

namespace screen {
namespace {

ScreeningSettings relative() {
    ScreeningSettings s;
    s.rule = DecisionRule::Relative;
    s.baselineMin = 3;
    s.baselineCount = 4;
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
    // The canthi add 1.30 and the face maximum 1.19: 36.30 + 1.19 = 37.49 is still normal, while
    // 36.31 gives 37.50, which reaches the threshold.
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
        Decision decision(settings);
        const Judgement j = decision.judge(1.0, c.site, c.siteC);
        EXPECT_EQ(j.verdict, c.verdict) << j.reason;
        EXPECT_NEAR(j.estimateC, c.estimateC, 1e-9);
        EXPECT_EQ(j.thresholdC, 37.5);
        EXPECT_FALSE(j.reason.empty());
    }
}

TEST(Decision, TheRelativeBaselineFollowsRecentNormalReadingsAndIsForgottenWhenQuiet) {
    Decision decision(relative());
    for (double t : {1.0, 2.0, 3.0})
        EXPECT_EQ(decision.judge(t, Site::InnerCanthi, 34.7).verdict, ScreeningVerdict::Normal);
    // The mean of the normal estimates (36.0) plus the margin.
    EXPECT_NEAR(decision.thresholdAt(4.0), 36.0 + 0.7, 1e-9);
    // 35.5 + 1.30 = 36.8 is above the relative 36.7, though below the absolute 37.5.
    EXPECT_EQ(decision.judge(4.0, Site::InnerCanthi, 35.5).verdict, ScreeningVerdict::Elevated);
    // An elevated reading does not join the baseline; the oldest drop out.
    for (double t : {5.0, 6.0, 7.0, 8.0}) decision.judge(t, Site::InnerCanthi, 34.9);
    // Four estimates of 34.9 + 1.30 = 36.2 fill baselineCount, so none of the 36.0 ones is left in
    // the mean.
    EXPECT_NEAR(decision.thresholdAt(9.0), 36.2 + 0.7, 1e-9);
    // After a quiet minute the absolute threshold again.
    EXPECT_EQ(decision.thresholdAt(8.0 + 61.0), 37.5);
}

}  // namespace
}  // namespace screen
