// DrawnScene: a camera's temperature map drawn from a few facts, for the
// screening's tests: the room, a reference source, faces at a distance
// (forehead, inner canthi, a warm mouth, glasses) and a drift of the camera.
#ifndef TESTS_SCREENING_DRAWNSCENE_H
#define TESTS_SCREENING_DRAWNSCENE_H

#include <optional>
#include <vector>

#include "Outcome.h"
#include "TemperatureMap.h"

namespace screen {

struct DrawnFace {
    double canthusC = 35.6;
    std::optional<double> foreheadC = std::nullopt;  // default canthus - 1.25
    double distanceMm = 500.0;
    int centreX = 80;
    bool glasses = false;
};

struct DrawnScene {
    static constexpr int kWidth = kGridWidth, kHeight = kGridHeight;
    double roomC = 23.0;
    std::optional<double> referenceC = 35.0;  // the patch at kReferenceX, kReferenceY
    static constexpr int kReferenceX = 150, kReferenceY = 10;
    std::vector<DrawnFace> faces;
    double driftC = 0.0;  // added to every pixel
    unsigned noiseSeed = 1;

    TemperatureMap draw() const;
};

}  // namespace screen

#endif
