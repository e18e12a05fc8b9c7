// A cohort drawn from published statistics (Zhou et al., J. Biomed. Opt.
// 25(9) 097002, 2020: first images of about 1000 adults, one camera; see
// CohortModel.h), played person by person through the screening: its
// sensitivity and specificity for each rule, with and without a drifting
// camera and a reference source; and the model's operating point itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <tuple>

#include "CohortModel.h"
#include "CohortPlay.h"

namespace screen {
namespace {

// The cohort screened with this rule, with or without the reference
// source, on a camera drifting by driftPerMin; each run is played once.
const Rates& screenCohort(DecisionRule rule, bool reference, double driftPerMin) {
    static std::map<std::tuple<DecisionRule, bool, double>, Rates> runs;
    const auto key = std::make_tuple(rule, reference, driftPerMin);
    if (const auto run = runs.find(key); run != runs.end()) return run->second;
    ScreeningSettings s;
    s.rule = rule;
    s.holdS = 0.2;
    if (reference)
        s.reference = ReferenceSource{DrawnScene::kReferenceX, DrawnScene::kReferenceY, 35.0};
    return runs[key] = playCohort(s, drawCohort(), driftPerMin);
}

void report(const char* what, const Rates& r) {
    std::printf("%-40s sensitivity %.3f  specificity %.3f  unscreened %.3f\n", what, r.sensitivity,
                r.specificity, r.unscreened);
}

// The forehead centre on the same cohort at its best threshold for this
// specificity: what a forehead rule could reach at most.
double foreheadSensitivityAt(double specificity) {
    std::vector<double> afebrile;
    std::vector<double> febrile;
    for (const Subject& s : drawCohort()) (s.febrile ? febrile : afebrile).push_back(s.foreheadC);
    std::sort(afebrile.begin(), afebrile.end());
    const size_t index = std::min(afebrile.size() - 1,
                                  static_cast<size_t>(std::ceil(specificity * afebrile.size())));
    const double threshold = afebrile[index];
    return double(std::count_if(febrile.begin(), febrile.end(),
                                [&](double c) { return c >= threshold; })) /
           febrile.size();
}

TEST(ScreeningCohort, BothRulesSeparateFebrileFromAfebrileBetterThanTheForeheadCould) {
    std::printf("forehead centre at 0.90 specificity: sensitivity %.3f (published: about 0.64)\n",
                foreheadSensitivityAt(0.90));
    for (DecisionRule rule : {DecisionRule::Absolute, DecisionRule::Relative}) {
        SCOPED_TRACE(ruleName(rule));
        const Rates& r = screenCohort(rule, true, 0.0);
        report(ruleName(rule), r);
        const double forehead = foreheadSensitivityAt(r.specificity);
        std::printf("%-40s sensitivity %.3f at the same specificity\n", "forehead centre",
                    forehead);
        // 106 febrile and 897 afebrile people: the figures are the
        // model's within their sampling error (about 0.03 and 0.012).
        EXPECT_GE(r.specificity, 0.82);
        EXPECT_GE(r.sensitivity, 0.85);
        EXPECT_LE(r.unscreened, 0.02);
        EXPECT_GE(r.sensitivity, forehead + 0.10);
    }
    // The absolute rule's verdicts are those the people's canthi call for.
    EXPECT_GE(screenCohort(DecisionRule::Absolute, true, 0.0).asModelled, 0.98);
}

// The default operating point, on the model and on a large cohort drawn
// from it: at least 0.88 sensitivity while specificity stays at least 0.85.
TEST(ScreeningCohort, TheDefaultOperatingPointFindsTheFebrile) {
    const ScreeningSettings defaults;
    const double t = defaults.elevatedC - defaults.canthiOffsetC;
    std::printf("canthi threshold %.2f: model sensitivity %.3f specificity %.3f\n", t,
                cohort::sensitivityAt(t), cohort::specificityAt(t));
    EXPECT_GE(cohort::sensitivityAt(t), 0.88);
    EXPECT_GE(cohort::specificityAt(t), 0.85);
    EXPECT_NEAR(cohort::canthiThresholdFor(cohort::sensitivityAt(t)), t, 1e-6);

    std::mt19937 random(7);
    std::normal_distribution<double> afebrile(cohort::kAfebrile.canthiMeanC,
                                              cohort::kAfebrile.canthiSdC),
        febrile(cohort::kFebrile.canthiMeanC, cohort::kFebrile.canthiSdC);
    constexpr int kDraws = 200000;
    int found = 0, passed = 0;
    for (int i = 0; i < kDraws; ++i) found += febrile(random) >= t, passed += afebrile(random) < t;
    EXPECT_NEAR(double(found) / kDraws, cohort::sensitivityAt(t), 0.005);
    EXPECT_NEAR(double(passed) / kDraws, cohort::specificityAt(t), 0.005);

    // People just at fever (oral 37.5 to 37.7 °C) whose canthi read their
    // oral minus a difference that varies from person to person: a
    // threshold at the difference's mean (37.5) misses half of those at
    // 37.5, the default fewer.
    std::uniform_real_distribution<double> oral(cohort::kFeverOralC, cohort::kFeverOralC + 0.2);
    std::normal_distribution<double> difference(cohort::kOralMinusCanthiC,
                                                cohort::kOralMinusCanthiSdC);
    int atMean = 0, atDefault = 0;
    for (int i = 0; i < kDraws; ++i) {
        const double canthi = oral(random) - difference(random);
        atMean += canthi + cohort::kOralMinusCanthiC >= cohort::kFeverOralC;
        atDefault += canthi >= t;
    }
    std::printf("people at oral 37.5..37.7 found: %.3f at 37.5, %.3f at the default\n",
                double(atMean) / kDraws, double(atDefault) / kDraws);
    EXPECT_GE(atDefault, atMean + kDraws / 10);
}

TEST(ScreeningCohort, TheReferenceSourceKeepsTheVerdictsOfADriftingCamera) {
    constexpr double kDriftPerMin = 0.1;  // about +0.9 °C by the end of the cohort
    const Rates& steady = screenCohort(DecisionRule::Absolute, true, 0.0);
    const Rates& corrected = screenCohort(DecisionRule::Absolute, true, kDriftPerMin);
    const Rates& uncorrected = screenCohort(DecisionRule::Absolute, false, kDriftPerMin);
    report("absolute, no drift, reference", steady);
    report("absolute, drift 0.1 C/min, reference", corrected);
    report("absolute, drift 0.1 C/min, no reference", uncorrected);
    int same = 0;
    for (size_t i = 0; i < steady.verdicts.size(); ++i)
        same += steady.verdicts[i] == corrected.verdicts[i];
    std::printf("verdicts kept with the reference: %d of %zu\n", same, steady.verdicts.size());
    EXPECT_GE(same, static_cast<int>(0.99 * steady.verdicts.size()));
    EXPECT_LT(uncorrected.specificity, steady.specificity - 0.10);
}

}  // namespace
}  // namespace screen
