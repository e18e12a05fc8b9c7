// The run's history stays bounded however long the kiosk runs: counts of
// everything, the newest outcomes and corrections only.
#include <gtest/gtest.h>

#include "kiosk/RunHistory.h"

using namespace screen;

TEST(RunHistory, KeepsCountsOfAllAndOnlyTheNewestOutcomes) {
    RunHistory history;
    constexpr int kScreenings = 20000;  // about 12 days of a visitor a minute
    for (int person = 1; person <= kScreenings; ++person) {
        ScreeningOutcome outcome;
        outcome.person = person;
        outcome.verdict = person % 10 == 0 ? ScreeningVerdict::Elevated : ScreeningVerdict::Normal;
        history.add(outcome);
        history.add(Correction{person * 1.0, false, false});
    }
    EXPECT_EQ(history.screenings, kScreenings);
    EXPECT_EQ(history.count(ScreeningVerdict::Elevated), kScreenings / 10);
    EXPECT_EQ(history.count(ScreeningVerdict::Normal), kScreenings - kScreenings / 10);
    EXPECT_EQ(history.correctionCount, kScreenings);
    EXPECT_EQ(history.outcomes.size(), RunHistory::kKeptOutcomes);
    EXPECT_EQ(history.corrections.size(), RunHistory::kKeptCorrections);
    EXPECT_EQ(history.outcomes.back().person, kScreenings);
    EXPECT_EQ(history.outcomes.front().person,
              kScreenings - static_cast<int>(RunHistory::kKeptOutcomes) + 1);
}
