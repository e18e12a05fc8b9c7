// ScreeningSettings: every boundary, margin and time of the screening, with
// the defaults it runs on. Temperatures in °C, distances in millimetres,
// times in seconds.
//
// The absolute rule's defaults rest on a study of about 1000 adults (Zhou et
// al., J. Biomed. Opt. 25(9) 097002, 2020; see CohortModel.h): oral minus
// inner-canthi maximum was +1.30 °C in afebrile people, oral minus
// whole-face maximum +1.19 °C (36.89 - 35.70), and fever is an oral 37.5 °C
// or more. The threshold is set for sensitivity: screening is there to find
// the febrile, and a false alarm costs only a confirming measurement. An
// estimate of 37.34 °C (an inner-canthi maximum of 36.04 °C) finds 0.885 of
// the febrile at 0.864 specificity in the cohort model; 37.5 °C itself
// (36.2 °C at the canthi) would find only 0.83.
#ifndef THERMAL_SCREENING_SCREENINGSETTINGS_H
#define THERMAL_SCREENING_SCREENINGSETTINGS_H

#include <optional>

namespace screen {

// A blackbody at a set temperature in the camera's view.
struct ReferenceSource {
    int x = 0;  // grid column and row of its centre
    int y = 0;
    double setC = 35.0;
};

enum class DecisionRule { Absolute, Relative };
// "absolute", "relative".
const char* ruleName(DecisionRule rule);

struct ScreeningSettings {
    // Where a person is measured: the proximity sensor's window.
    double nearMm = 350.0;
    double farMm = 700.0;
    // A distance change this large between two reports is another person.
    double jumpMm = 250.0;
    // A face's width in grid pixels at 500 mm (it scales with 1 / distance);
    // a face whose width is off the width expected at the distance reported
    // by more than faceFitShare is not the person the sensor sees.
    double faceWidthPx = 40.0;
    double faceFitShare = 0.35;

    // Not ready before this time from the start (the camera warming up).
    double warmUpS = 2.0;
    std::optional<ReferenceSource> reference;
    // The reference is unstable while its reading moved more than stableC
    // within windowS; farther than seenC from its set temperature, or not
    // uniform, it is not seen.
    double referenceWindowS = 2.0;
    double referenceStableC = 0.1;
    double referenceSeenC = 3.0;
    // A covered source's last good correction is used for this long.
    double referenceHoldS = 5.0;

    DecisionRule rule = DecisionRule::Absolute;
    // The estimate is the site's reading plus the site's offset.
    double canthiOffsetC = 1.30;
    double faceMaxOffsetC = 1.19;
    double elevatedC = 37.34;  // absolute rule: elevated from this estimate on
    double lowC = 35.0;        // below this estimate the skin is too cold to judge
    double highC = 42.0;       // above it the reading is no skin (a hot drink): retry
    double ceilingC = 38.0;    // elevated from this estimate on, whatever the rule
    // Relative rule: elevated from the trimmed mean of the last
    // baselineCount estimates plus marginC on, kept within relativeBandC of
    // elevatedC; the absolute threshold until baselineMin of them were
    // seen; the baseline is forgotten after baselineResetS without a
    // reading.
    // The margin puts a population like the published one (estimates
    // around 36.9) at the absolute rule's operating point.
    double marginC = 0.45;
    double relativeBandC = 0.3;
    int baselineCount = 20;
    int baselineMin = 5;
    double baselineResetS = 900.0;

    // A reading is the median of the site over this long of valid frames...
    double holdS = 0.6;
    // ...and a person with none after this long in front gets "retry".
    double retryS = 8.0;
};

}  // namespace screen

#endif
