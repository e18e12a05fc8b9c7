/*
 * Paints a synthetic temperature map in layers, where a later layer overwrites an earlier one: the
 * room, the faces in list order, then the reference patch. Drift and noise are added last, to
 * every pixel, so the reference shifts together with the faces. The same scene and seed give the
 * same map again.
 */
#include "DrawnScene.h"

#include <cmath>
#include <random>

namespace screen {

namespace {

// A face of kFaceWidth pixels at kFaceAtMm, scaled by distance.
constexpr double kFaceWidth = 40.0, kFaceAtMm = 550.0;

void drawFace(TemperatureMap& map, const DrawnFace& f, double roomC) {
    const double w = kFaceWidth * kFaceAtMm / f.distanceMm, h = 1.3 * w;
    const double cx = f.centreX, top = 18.0, cy = top + h / 2;
    // By default a canthus of 35.6 gives a forehead of 34.35 and cheeks of 34.55.
    const double forehead = f.foreheadC.value_or(f.canthusC - 1.25);
    const double eyeY = top + 0.40 * h, mouthY = top + 0.78 * h;
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            const double u = (x - cx) / (w / 2), v = (y - cy) / (h / 2);
            if (u * u + v * v > 1.0) continue;
            double c = forehead + (y > eyeY ? 0.2 : 0.0);  // cheeks a little warmer
            const double dx = std::abs(x - cx);
            // At 500 mm w is 44, so dx runs from 2.64 to 4.64: columns 76, 77 and 83, 84 for a
            // face centred at 80.
            if (std::abs(y - eyeY) <= 1.0 && dx >= 0.06 * w && dx <= 0.06 * w + 2) c = f.canthusC;
            // The mouth: the face's warmest part, a little above the canthi
            // (the whole-face maximum averaged 0.11 above them).
            if (std::abs(y - mouthY) <= 1.0 && dx <= 0.15 * w) c = f.canthusC + 0.11;
            // Comes after the canthi so that the lenses hide them.
            if (f.glasses && std::abs(y - eyeY) <= 0.09 * h && dx >= 0.03 * w && dx <= 0.32 * w)
                c = roomC + 3.0;
            map.at(x, y) = static_cast<float>(c);
        }
}

}  // namespace

TemperatureMap DrawnScene::draw() const {
    TemperatureMap map{kWidth, kHeight, std::vector<float>(kWidth * kHeight, float(roomC))};
    for (const DrawnFace& face : faces) drawFace(map, face, roomC);
    if (referenceC)
        for (int y = kReferenceY - 2; y <= kReferenceY + 2; ++y)
            for (int x = kReferenceX - 2; x <= kReferenceX + 2; ++x)
                map.at(x, y) = static_cast<float>(*referenceC);
    std::mt19937 random(noiseSeed);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    for (float& c : map.celsius) c += static_cast<float>(driftC) + noise(random);
    return map;
}

}  // namespace screen
