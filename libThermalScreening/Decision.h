// Decision: a site's reading judged by the chosen rule.
//  - absolute: the site's estimate (reading plus the site's offset) against
//    a fixed threshold;
//  - relative: the estimate against a baseline of the recent estimates plus
//    a margin. The baseline is the trimmed mean of the last estimates,
//    whatever their verdict (the lowest and the highest fifth left out, so
//    a run of cold arrivals or of febrile people moves it little), and the
//    threshold stays within a band around the absolute one; the baseline is
//    forgotten after a quiet time, and until it has enough readings the
//    absolute threshold applies.
// Both call an estimate at or above the ceiling elevated whatever the rule,
// one below the low boundary "low" (skin too cold to judge) and one above
// the high boundary no skin at all ("retry").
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
    // Any thread, no blocking.
    double thresholdAt(double tS);
    // Judges siteC (reference-corrected) measured at site at tS; every
    // estimate of skin joins the relative baseline. Any thread, no
    // blocking; one screening's decision.
    Judgement judge(double tS, Site site, double siteC);

private:
    double baselineC() const;

    const ScreeningSettings m_settings;
    std::deque<double> m_baseline;  // recent estimates of skin, oldest first
    double m_lastS = 0.0;           // when the last reading was judged
};

}  // namespace screen

#endif
