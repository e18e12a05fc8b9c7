// Decision: a site's reading judged by the chosen rule.
//  - absolute: the site's estimate (reading plus the site's offset) against
//    a fixed threshold;
//  - relative: the estimate against the mean of the recent normal estimates
//    plus a margin; the baseline is forgotten after a quiet time, and until
//    it has enough readings the absolute threshold applies.
// Both call an estimate below the low boundary "low" (skin too cold to
// judge) and one above the high boundary no skin at all ("retry").
#ifndef THERMAL_SCREENING_DECISION_H
#define THERMAL_SCREENING_DECISION_H

#include <deque>
#include <string>

#include "FaceFinder.h"
#include "Outcome.h"
#include "ScreeningSettings.h"

namespace screen {

struct Judgement {
    ScreeningVerdict verdict = ScreeningVerdict::Retry;
    double estimateC = 0.0;
    double thresholdC = 0.0;
    std::string reason;
};

class Decision {
public:
    explicit Decision(const ScreeningSettings& settings) : m_settings(settings) {}

    // The threshold an estimate at tS is judged against.
    double thresholdAt(double tS);
    // Judges siteC (reference-corrected) measured at site at tS; a normal
    // estimate joins the relative baseline.
    Judgement judge(double tS, Site site, double siteC);

private:
    double baselineC() const;

    const ScreeningSettings m_settings;
    std::deque<double> m_baseline;  // recent normal estimates, oldest first
    double m_lastS = 0.0;           // when the last reading was judged
};

}  // namespace screen

#endif
