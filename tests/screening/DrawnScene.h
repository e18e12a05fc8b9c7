// DrawnScene: a camera's temperature map drawn from a few facts, for the
// screening's tests: the room, a reference source, faces at a distance
// (forehead, inner canthi, a warm mouth, glasses, a turned head), warm
// objects, a drift of the camera and its noise.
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
    int top = 18;                // the head's top row
    int canthiShown = 2;         // 1: the head turned aside; 0: looking away
    double canthusRadius = 1.0;  // rows of the canthi above and below the eye line
    bool mask = false;           // a cool mask over the nose, the mouth and the chin
    bool hat = false;            // a cool hat over the top of the head
};

// A warm object: a filled box (a cup, a phone, a radiator) or an oval.
struct DrawnObject {
    int x = 0, y = 0, width = 0, height = 0;
    double c = 40.0;
    bool oval = false;
};

struct DrawnScene {
    static constexpr int kWidth = kGridWidth, kHeight = kGridHeight;
    double roomC = 23.0;
    std::optional<double> referenceC = 35.0;  // the patch at kReferenceX, kReferenceY
    static constexpr int kReferenceX = 150, kReferenceY = 10;
    std::vector<DrawnFace> faces;
    std::vector<DrawnObject> objects;  // drawn over the faces and the reference
    double driftC = 0.0;               // added to every pixel
    unsigned noiseSeed = 1;
    float noiseC = 0.03f;  // SD of each pixel's noise
    bool blur = false;     // a 3 x 3 box blur before the noise (a soft focus)

    TemperatureMap draw() const;
};

}  // namespace screen

#endif
