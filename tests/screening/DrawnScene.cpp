#include "DrawnScene.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace screen {

namespace {

// A face of kFaceWidth pixels at kFaceAtMm, scaled by distance.
constexpr double kFaceWidth = 40.0, kFaceAtMm = 550.0;
constexpr double kOrbitBelowCanthusC = 0.6;
constexpr double kSpotFallC = 0.15;
constexpr double kOtherCanthusBelowC = 0.1;

// The pixel nearest the canthus spot's centre on this side.
bool spotCentre(int x, int y, double cx, double eyeY, double w) {
    const double spotX = 0.06 * w + 1.0;
    return std::lround(eyeY) == y && (std::lround(cx + spotX) == x || std::lround(cx - spotX) == x);
}

void drawFace(TemperatureMap& map, const DrawnFace& f, double roomC) {
    const double w = kFaceWidth * kFaceAtMm / f.distanceMm, h = 1.3 * w;
    const double cx = f.centreX, top = f.top, cy = top + h / 2;
    const double forehead = f.foreheadC.value_or(f.canthusC - 1.25);
    const double eyeY = top + 0.40 * h, mouthY = top + 0.78 * h;
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            const double u = (x - cx) / (w / 2), v = (y - cy) / (h / 2);
            if (u * u + v * v > 1.0) continue;
            double c = forehead + (y > eyeY ? 0.2 : 0.0);  // cheeks a little warmer
            const double dx = std::abs(x - cx);
            // The side of each canthus in view (the right one first): the
            // orbit around it (the eye and the nose's bridge) is cooler
            // than the canthus, the warm spot of the eye region.
            const bool shown = f.canthiShown == 2 || (f.canthiShown == 1 && x > cx);
            if (shown && std::abs(y - eyeY) <= 0.08 * h && dx <= 0.25 * w)
                c = f.canthusC - kOrbitBelowCanthusC;
            // Each canthus: a spot warmest at its centre. The right one's
            // centre (the one a turned head still shows) reads the canthi's
            // maximum, the left one's a little less: two equal maxima under
            // noise would read high, and the published figure is the
            // warmer canthus's.
            const double centreC = x > cx ? f.canthusC : f.canthusC - kOtherCanthusBelowC;
            if (shown && std::abs(y - eyeY) <= f.canthusRadius && dx >= 0.06 * w &&
                dx <= 0.06 * w + 2)
                c = spotCentre(x, y, cx, eyeY, w) ? centreC : centreC - kSpotFallC;
            // The mouth: the face's warmest part, a little above the canthi
            // (the whole-face maximum averaged 0.11 above them).
            if (std::abs(y - mouthY) <= 1.0 && dx <= 0.15 * w) c = f.canthusC + 0.11;
            if (f.glasses && std::abs(y - eyeY) <= 0.09 * h && dx >= 0.03 * w && dx <= 0.32 * w)
                c = roomC + 3.0;
            if (f.mask && y >= top + 0.55 * h) c = roomC + 4.0;
            if (f.hat && y <= top + 0.2 * h) c = roomC + 3.0;
            map.at(x, y) = static_cast<float>(c);
        }
}

void blurred(TemperatureMap& map) {
    const TemperatureMap sharp = map;
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            double sum = 0.0;
            int count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (sharp.contains(x + dx, y + dy)) sum += sharp.at(x + dx, y + dy), ++count;
            map.at(x, y) = static_cast<float>(sum / count);
        }
}

void drawObject(TemperatureMap& map, const DrawnObject& o) {
    for (int y = std::max(0, o.y); y < std::min(map.height, o.y + o.height); ++y)
        for (int x = std::max(0, o.x); x < std::min(map.width, o.x + o.width); ++x) {
            const double u = (x + 0.5 - o.x) / o.width * 2 - 1,
                         v = (y + 0.5 - o.y) / o.height * 2 - 1;
            if (!o.oval || u * u + v * v <= 1.0) map.at(x, y) = static_cast<float>(o.c);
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
    for (const DrawnObject& object : objects) drawObject(map, object);
    if (blur) blurred(map);
    std::mt19937 random(noiseSeed);
    std::normal_distribution<float> noise(0.0f, noiseC);
    for (float& c : map.celsius) c += static_cast<float>(driftC) + noise(random);
    return map;
}

}  // namespace screen
