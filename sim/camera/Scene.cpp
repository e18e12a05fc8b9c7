// Scene.cpp - room background with mild smooth variation and the faces in
// view, each sized by its distance (40 px wide at 500 mm) and shifted from
// the centre by it: hair cooler than the forehead, the forehead's centre, the
// inner canthi warmer than the forehead and the warmest site of the eyes,
// cooler eyes, nose and cheeks, a warm mouth (the face's warmest pixel) and
// neck, clothed shoulders; cold lenses over the eyes for glasses. A still
// replaces the room and the faces; the reference patch is drawn on top, and
// the drift is added to every pixel last.
#include "Scene.h"

#include <algorithm>
#include <cmath>

namespace magsim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCentre = (kGridW - 1) / 2.0;

int background(int room, int x, int y) {
    // +-250 mdeg smooth horizontal wave plus a slight vertical gradient (warmer
    // near the ceiling), deterministic.
    double wave = 250.0 * std::sin(2.0 * kPi * x / kGridW) * std::cos(kPi * y / kGridH);
    double grad = 2.5 * (kGridH / 2 - y);
    return room + static_cast<int>(std::lround(wave + grad));
}

// A face's layout on the grid, in pixels.
struct FaceLayout {
    double width, height;  // of the head ellipse
    double cx, cy, top;
    double canthusRadius;

    explicit FaceLayout(const Face& face) {
        const int dist = std::clamp(face.distanceMm > 0 ? face.distanceMm : 500, 100, 10000);
        width = std::max(2.0, 40.0 * 500.0 / dist);
        height = width * 1.3;
        cx = kCentre + (face.column - kCentre) * 550.0 / dist;
        cy = std::min(18.0 + height / 2.0, 62.0);
        top = cy - height / 2.0;
        // At least half a pixel's diagonal: the canthus's nearest pixel is
        // always drawn, however far the face.
        canthusRadius = std::max(0.75, 0.045 * width);
    }
    // Column offset in face widths and row in face heights from the top.
    double across(int x) const { return (x - cx) / width; }
    double down(int y) const { return (y - top) / height; }
    bool inHead(int x, int y) const {
        const double dx = (x - cx) / (width / 2.0), dy = (y - cy) / (height / 2.0);
        return dx * dx + dy * dy <= 1.0;
    }
    bool atCanthus(int x, int y) const {
        const double ey = top + 0.44 * height;
        for (double side : {-1.0, 1.0}) {
            const double ex = cx + side * 0.09 * width;
            if (std::hypot(x - ex, y - ey) <= canthusRadius) return true;
        }
        return false;
    }
};

// Temperature of a head pixel at (h, v): h in face widths from the centre,
// v in face heights from the top.
int headTemperature(const Face& face, const FaceLayout& layout, int room, int x, int y) {
    const double h = std::fabs(layout.across(x)), v = layout.down(y);
    const int forehead = face.foreheadMilli, canthus = face.canthusMilli;
    if (face.glasses && v >= 0.36 && v <= 0.52 && h >= 0.03 && h <= 0.42)
        return room + 1500;  // glass is opaque to the camera: the lens's own cold
    if (layout.atCanthus(x, y)) return canthus;
    if (v < 0.12) return (room + forehead) / 2;  // hair
    if (v <= 0.34 && h <= 0.32) {
        // The forehead: warmest at its centre, falling off by <= 150 mdeg.
        const double nx = h / 0.32, ny = (v - 0.23) / 0.11;
        return forehead - static_cast<int>(std::lround(150.0 * (nx * nx + ny * ny)));
    }
    if (v >= 0.38 && v <= 0.50 && h >= 0.12 && h <= 0.36) return canthus - 700;  // the eyes
    if (v > 0.50 && v < 0.68 && h < 0.10) return forehead - 1500;                // the nose
    if (v >= 0.74 && v <= 0.80 && h <= 0.18) return canthus + Scene::kMouthOverCanthusMilli;
    return forehead - 800;  // cheeks, temples, chin
}

}  // namespace

void Scene::drawFace(const Face& face) {
    const FaceLayout layout(face);
    const int room = params_.roomMilli;
    const int neck = face.canthusMilli + 50;
    const int cloth = room + (face.foreheadMilli - room) * 45 / 100;
    const double shoulderTop = layout.cy + layout.height / 2.0 + 0.25 * layout.height;
    for (int y = 0; y < kGridH; ++y) {
        for (int x = 0; x < kGridW; ++x) {
            int& t = temp_[y * kGridW + x];
            if (layout.inHead(x, y)) {
                t = headTemperature(face, layout, room, x, y);
            } else if (y > layout.cy && y <= shoulderTop &&
                       std::fabs(x - layout.cx) <= 0.28 * layout.width) {
                t = neck;
            } else if (y > shoulderTop) {
                // Shoulders: widening trapezoid down to the grid bottom.
                const double half =
                    layout.width * (0.9 + 0.9 * (y - shoulderTop) / std::max(1.0, layout.height));
                if (std::fabs(x - layout.cx) <= half) t = cloth;
            }
        }
    }
    // The forehead band: 12 % to 34 % of the face height, central 64 %.
    const double halfW = 0.32 * layout.width;
    const int x0 = std::max(static_cast<int>(std::ceil(layout.cx - halfW)), 0);
    const int x1 = std::min(static_cast<int>(std::floor(layout.cx + halfW)), kGridW - 1);
    const int y0 = std::max(static_cast<int>(std::ceil(layout.top + 0.12 * layout.height)), 0);
    const int y1 =
        std::min(static_cast<int>(std::floor(layout.top + 0.34 * layout.height)), kGridH - 1);
    hasForehead_ = x1 >= x0 && y1 >= y0;
    forehead_ = hasForehead_ ? Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1} : Rect{};
}

void Scene::drawReference(const Reference& reference) {
    const int half = kReferenceSide / 2;
    for (int y = std::max(0, reference.y - half); y <= std::min(kGridH - 1, reference.y + half);
         ++y)
        for (int x = std::max(0, reference.x - half); x <= std::min(kGridW - 1, reference.x + half);
             ++x)
            temp_[y * kGridW + x] = reference.milli;
}

void Scene::build(const SceneParams& p) {
    params_ = p;
    hasForehead_ = false;
    forehead_ = Rect{};
    if (p.still) {
        std::copy(p.still->begin(), p.still->begin() + kGridN, temp_);
    } else {
        for (int y = 0; y < kGridH; ++y)
            for (int x = 0; x < kGridW; ++x) temp_[y * kGridW + x] = background(p.roomMilli, x, y);
        std::vector<const Face*> farToNear;
        for (const Face& face : p.faces) farToNear.push_back(&face);
        std::stable_sort(farToNear.begin(), farToNear.end(), [](const Face* a, const Face* b) {
            return a->distanceMm > b->distanceMm;
        });
        for (const Face* face : farToNear) drawFace(*face);
    }
    if (p.hasReference) drawReference(p.reference);
    for (int32_t& t : temp_) t += p.driftMilli;
    index();
}

void Scene::index() {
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
