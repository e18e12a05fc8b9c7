// ScreeningSettings: every boundary, margin and time of the screening, with
// the defaults it runs on. Temperatures in °C, distances in millimetres,
// times in seconds.
//
// The absolute rule's defaults rest on a study of about 1000 adults (Zhou et
// al., J. Biomed. Opt. 25(9) 097002, 2020): oral minus inner-canthi maximum
// was +1.30 °C in afebrile people, oral minus whole-face maximum +1.19 °C
// (36.89 - 35.70), and fever is an oral 37.5 °C or more; so an estimate of
// 37.5 °C is an inner-canthi maximum of 36.2 °C, beside the study's best
// operating point near 36.15 °C.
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

    // Not ready before this time from the start (the camera warming up).
    double warmUpS = 2.0;
    std::optional<ReferenceSource> reference;
    // The reference is unstable while its reading moved more than stableC
    // within windowS; farther than seenC from its set temperature, or not
    // uniform, it is not seen.
    double referenceWindowS = 2.0;
    double referenceStableC = 0.1;
    double referenceSeenC = 3.0;

    DecisionRule rule = DecisionRule::Absolute;
    // The estimate is the site's reading plus the site's offset.
    double canthiOffsetC = 1.30;
    double faceMaxOffsetC = 1.19;
    double elevatedC = 37.5;  // absolute rule: elevated from this estimate on
    double lowC = 35.0;       // below this estimate the skin is too cold to judge
    double highC = 42.0;      // above it the reading is no skin (a hot drink): retry
    // Relative rule: elevated from the mean of the last baselineCount normal
    // estimates plus marginC on; the absolute threshold until baselineMin
    // of them were seen; the baseline is forgotten after baselineResetS
    // without a reading.
    double marginC = 0.7;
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
