// The real radiometric stills (see their README for the licence and the
// attribution) as the screening's temperature maps.
#ifndef TESTS_SCREENING_STILLMAPS_H
#define TESTS_SCREENING_STILLMAPS_H

#include <Still.h>
#include <gtest/gtest.h>

#include <string>

#include "TemperatureMap.h"

namespace screen {

inline TemperatureMap toMap(const world::Still& still) {
    return {still.width, still.height, still.celsius};
}

// The still named file, at its own size, or resampled to width x height.
inline TemperatureMap stillMap(const std::string& file, int width = 0, int height = 0) {
    std::string error;
    const auto still = world::Still::load(std::string(THERMAL_STILLS_DIR) + "/" + file, error);
    if (!still) {
        ADD_FAILURE() << error;
        return {};
    }
    return toMap(width > 0 ? still->resampled(width, height) : *still);
}

}  // namespace screen

#endif
