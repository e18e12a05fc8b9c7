// Scene.cpp - room background with mild smooth variation and, optionally, a
// person: head/face ellipse (size ~ 1/distance), forehead warmest, rest of the
// face cooler, neck and clothed shoulders cooler still.
#include "Scene.h"

#include <algorithm>
#include <cmath>

namespace magsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

int background(int room, int x, int y) {
    // +-250 mdeg smooth horizontal wave plus a slight vertical gradient (warmer
    // near the ceiling), deterministic.
    double wave = 250.0 * std::sin(2.0 * kPi * x / kGridW) * std::cos(kPi * y / kGridH);
    double grad = 2.5 * (kGridH / 2 - y);
    return room + static_cast<int>(std::lround(wave + grad));
}

}  // namespace

void Scene::build(const SceneParams& p) {
    params_ = p;
    const int room = p.roomMilli;
    for (int y = 0; y < kGridH; ++y)
        for (int x = 0; x < kGridW; ++x) temp_[y * kGridW + x] = background(room, x, y);

    hasForehead_ = false;
    forehead_ = Rect{};
    if (p.personPresent) {
        const int skin = p.skinMilli;
        const int dist = std::clamp(p.distanceMm > 0 ? p.distanceMm : 500, 100, 10000);
        const double faceW = std::max(2.0, 40.0 * 500.0 / dist);  // 40 px at 500 mm
        const double faceH = faceW * 1.3;
        const double cx = (kGridW - 1) / 2.0;  // 79.5
        const double cy = std::min(18.0 + faceH / 2.0, 62.0);
        const double top = cy - faceH / 2.0;
        const double ax = faceW / 2.0, ay = faceH / 2.0;
        const int faceCool = skin - 1300;  // cheeks, nose, chin
        const int neck = skin - 2200;
        const int cloth = room + (skin - room) * 45 / 100;

        // Forehead: band from 12 % to 34 % of the face height, central 64 %.
        const double fTop = top + 0.12 * faceH, fBot = top + 0.34 * faceH;
        const double fHalfW = 0.32 * faceW;
        const double fcx = cx, fcy = (fTop + fBot) / 2.0;

        const double faceBottom = cy + ay;
        const double shoulderTop = faceBottom + 0.25 * faceH;
        const double neckHalfW = 0.28 * faceW;
        for (int y = 0; y < kGridH; ++y) {
            for (int x = 0; x < kGridW; ++x) {
                const double dx = (x - cx) / ax, dy = (y - cy) / ay;
                int& t = temp_[y * kGridW + x];
                if (dx * dx + dy * dy <= 1.0) {
                    if (y >= fTop && y <= fBot && std::fabs(x - fcx) <= fHalfW) {
                        // Warmest at the forehead centre, falling off by <= 300 mdeg.
                        double nx = (x - fcx) / std::max(1.0, fHalfW);
                        double ny = (y - fcy) / std::max(1.0, (fBot - fTop) / 2.0);
                        t = skin - static_cast<int>(std::lround(150.0 * (nx * nx + ny * ny)));
                    } else if (y < fTop) {
                        t = skin - 1500;  // hairline / top of head
                    } else {
                        t = faceCool;
                    }
                } else if (y > cy && y <= shoulderTop && std::fabs(x - cx) <= neckHalfW) {
                    t = neck;
                } else if (y > shoulderTop) {
                    // Shoulders: widening trapezoid down to the grid bottom.
                    double half = faceW * (0.9 + 0.9 * (y - shoulderTop) / std::max(1.0, faceH));
                    if (std::fabs(x - cx) <= half) t = cloth;
                }
            }
        }
        int x0 = static_cast<int>(std::ceil(fcx - fHalfW)),
            x1 = static_cast<int>(std::floor(fcx + fHalfW));
        int y0 = static_cast<int>(std::ceil(fTop)), y1 = static_cast<int>(std::floor(fBot));
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, kGridW - 1);
        y1 = std::min(y1, kGridH - 1);
        if (x1 >= x0 && y1 >= y0) {
            hasForehead_ = true;
            forehead_ = Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
        }
    }

    // Palette indices over a fixed span around the scene (auto range).
    int lo = temp_[0], hi = temp_[0];
    for (int i = 1; i < kGridN; ++i) {
        lo = std::min(lo, temp_[i]);
        hi = std::max(hi, temp_[i]);
    }
    if (hi - lo < 2000) hi = lo + 2000;
    const int64_t span = hi - lo;
    for (int i = 0; i < kGridN; ++i)
        index_[i] = static_cast<uint8_t>(std::clamp<int64_t>((temp_[i] - lo) * 255 / span, 0, 255));
}

bool Scene::forehead(Rect* r) const {
    if (hasForehead_ && r) *r = forehead_;
    return hasForehead_;
}

}  // namespace magsim
