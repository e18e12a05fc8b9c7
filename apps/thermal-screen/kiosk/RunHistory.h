// RunHistory: what a run screened and observed, for the closing line, the
// JSON summary and the operator view. It keeps counts and the last
// kKeptOutcomes outcomes and kKeptCorrections corrections only, so that a
// kiosk that runs for months does not grow; the full list of outcomes is
// the records database's. Main thread.
#ifndef THERMAL_SCREEN_KIOSK_RUNHISTORY_H
#define THERMAL_SCREEN_KIOSK_RUNHISTORY_H

#include <array>
#include <cstdint>
#include <deque>

#include "Outcome.h"

namespace screen {

struct Correction {
    double timeS = 0.0;
    bool personPresent = false;  // somebody was reported (at any distance)
    bool inRange = false;        // somebody stood in the distance window
};

struct RunHistory {
    static constexpr size_t kKeptOutcomes = 256;
    static constexpr size_t kKeptCorrections = 256;

    std::deque<ScreeningOutcome> outcomes;   // the last ones, oldest first
    std::deque<Correction> corrections;      // the last ones, oldest first
    int64_t screenings = 0;                  // all of the run
    int64_t correctionCount = 0;             // all of the run
    std::array<int64_t, 4> verdictCounts{};  // all of the run, by ScreeningVerdict
    int distanceErrors = 0;
    int snapshotsWritten = 0;
    int snapshotWidth = 0;  // size of the PNGs (all frames have one size)
    int snapshotHeight = 0;
    double gridScale = 0.0;  // PNG pixels per grid pixel

    void add(const ScreeningOutcome& outcome) {
        ++screenings;
        ++verdictCounts[static_cast<size_t>(outcome.verdict)];
        outcomes.push_back(outcome);
        if (outcomes.size() > kKeptOutcomes) outcomes.pop_front();
    }
    void add(const Correction& correction) {
        ++correctionCount;
        corrections.push_back(correction);
        if (corrections.size() > kKeptCorrections) corrections.pop_front();
    }
    int64_t count(ScreeningVerdict verdict) const {
        return verdictCounts[static_cast<size_t>(verdict)];
    }
};

}  // namespace screen

#endif
