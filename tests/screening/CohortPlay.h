// CohortPlay: a cohort drawn from the published figures (CohortModel.h),
// each person a drawn face screened frame by frame, and the rates the
// screening reaches on it: for the cohort test and the screening benchmark.
#ifndef TESTS_SCREENING_COHORTPLAY_H
#define TESTS_SCREENING_COHORTPLAY_H

#include <algorithm>
#include <random>
#include <vector>

#include "CohortModel.h"
#include "ScreeningPlayer.h"

namespace screen {

struct Subject {
    bool febrile;
    double canthusC;
    double foreheadC;
};

// Afebrile (oral < 37.5 °C): 897, inner-canthi maximum 35.59 (SD 0.41);
// febrile: 106, 36.76 (0.60); forehead centre = canthi - 1.25 (SD 0.57).
inline std::vector<Subject> drawCohort(int scale = 1, unsigned seed = 20200901) {
    std::mt19937 random(seed);
    std::normal_distribution<double> afebrile(cohort::kAfebrile.canthiMeanC,
                                              cohort::kAfebrile.canthiSdC),
        febrile(cohort::kFebrile.canthiMeanC, cohort::kFebrile.canthiSdC),
        foreheadBelow(1.25, 0.57);
    std::vector<Subject> people;
    for (int i = 0; i < scale * cohort::kAfebrile.people; ++i)
        people.push_back({false, afebrile(random), 0});
    for (int i = 0; i < scale * cohort::kFebrile.people; ++i)
        people.push_back({true, febrile(random), 0});
    for (Subject& s : people) s.foreheadC = s.canthusC - foreheadBelow(random);
    std::shuffle(people.begin(), people.end(), random);
    return people;
}

struct Rates {
    double sensitivity = 0, specificity = 0;
    double unscreened = 0;  // share without a normal or elevated verdict
    double asModelled = 0;  // share whose verdict is the one their canthi call for
    std::vector<ScreeningVerdict> verdicts;
};

// Each subject as a drawn face at 500 mm for 0.4 s, then nobody for 0.12 s.
inline Rates playCohort(const ScreeningSettings& settings, const std::vector<Subject>& subjects,
                        double driftPerMin) {
    ScreeningPlayer player(settings);
    DrawnScene empty;
    player.play(empty, std::nullopt, 3.0);
    player.drift(driftPerMin / 60.0);
    Rates rates;
    int truePositive = 0, trueNegative = 0, febrile = 0, unscreened = 0, asModelled = 0;
    const double canthiThreshold = settings.elevatedC - settings.canthiOffsetC;
    for (const Subject& s : subjects) {
        DrawnScene scene;
        scene.faces = {{s.canthusC, s.foreheadC}};
        auto outcomes = player.play(scene, 500, 0.4, true);
        const auto left = player.play(empty, std::nullopt, 0.12, true);
        outcomes.insert(outcomes.end(), left.begin(), left.end());
        const ScreeningVerdict v =
            outcomes.size() == 1 ? outcomes[0].verdict : ScreeningVerdict::Retry;

        rates.verdicts.push_back(v);
        const bool elevated = v == ScreeningVerdict::Elevated;
        febrile += s.febrile;
        truePositive += s.febrile && elevated;
        trueNegative += !s.febrile && v == ScreeningVerdict::Normal;
        unscreened += v != ScreeningVerdict::Normal && !elevated;
        asModelled += elevated == (s.canthusC >= canthiThreshold);
    }
    const int total = static_cast<int>(rates.verdicts.size());
    rates.sensitivity = double(truePositive) / febrile;
    rates.specificity = double(trueNegative) / (total - febrile);
    rates.unscreened = double(unscreened) / total;
    rates.asModelled = double(asModelled) / total;

    return rates;
}

}  // namespace screen

#endif
