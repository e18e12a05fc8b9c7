#include "CohortModel.h"

#include <cmath>

namespace screen::cohort {

namespace {

// The standard normal distribution's lower tail.
double below(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

}  // namespace

double sensitivityAt(double t) {
    return 1.0 - below((t - kFebrile.canthiMeanC) / kFebrile.canthiSdC);
}

double specificityAt(double t) { return below((t - kAfebrile.canthiMeanC) / kAfebrile.canthiSdC); }

// Bisection on the falling sensitivity: 60 halvings of 10 °C are exact.
double canthiThresholdFor(double sensitivity) {
    double low = kFebrile.canthiMeanC - 5.0, high = kFebrile.canthiMeanC + 5.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (sensitivityAt(mid) >= sensitivity ? low : high) = mid;
    }
    return low;
}

}  // namespace screen::cohort
