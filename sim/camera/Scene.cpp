// Scene.cpp - room background with mild smooth variation and the faces in
// view, each sized by its distance (40 px wide at 500 mm) and shifted from
// the centre by it: hair cooler than the forehead, the forehead's centre, the
// inner canthi warmer than the forehead and the warmest site of the eyes,
// cooler eyes, nose and cheeks, a warm mouth (the face's warmest pixel) and
// neck, clothed shoulders; cold lenses over the eyes for glasses, a mask over
// nose and mouth, a hat or a fringe over the forehead, the features turned
// with the head. Objects and the reference source are uniform patches; faces,
// objects and the reference are drawn far to near, so the nearer covers the
// farther. A still replaces the room and the faces. Each surface is drawn as
// the camera sees it for its emissivity; then the camera's blur, its fixed
// pattern, the offset of its last flat-field correction, its noise and the
// drift go onto every pixel.
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Noise.h"

namespace magsim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCentre = (kGridW - 1) / 2.0;
constexpr double kCentreRow = (kGridH - 1) / 2.0;
constexpr double kClothEmissivity = 0.95;
constexpr double kGlassEmissivity = 0.90;
// Beyond this turn the far inner canthus is behind the nose.
constexpr double kFarCanthusHiddenDeg = 35;
// Streams of the seeded noise.
constexpr uint64_t kFixedPattern = 1, kFfcStep = 2, kFrameNoise = 3;

int background(int room, int x, int y) {
    // +-250 mdeg smooth horizontal wave plus a slight vertical gradient (warmer
    // near the ceiling), deterministic.
    double wave = 250.0 * std::sin(2.0 * kPi * x / kGridW) * std::cos(kPi * y / kGridH);
    double grad = 2.5 * (kGridH / 2 - y);
    return room + static_cast<int>(std::lround(wave + grad));
}

// A surface's true temperature and emissivity.
struct Surface {
    int milli;
    double emissivity;
};

// A face's layout on the grid, in pixels.
struct FaceLayout {
    double width, height;  // of the head ellipse
    double cx, cy, top;
    double canthusRadius;
    double shift, squeeze;  // of the features, in face widths, by the turn
    int farSide;            // the side (-1, 1) of the canthus turned away

    explicit FaceLayout(const Face& face) {
        const int dist = std::clamp(face.distanceMm > 0 ? face.distanceMm : 500, 100, 10000);
        width = std::max(2.0, 40.0 * 500.0 / dist);
        height = width * 1.3;
        cx = kCentre + (face.column - kCentre) * 550.0 / dist;
        cy = std::isnan(face.row) ? std::min(18.0 + height / 2.0, 62.0)
                                  : kCentreRow + (face.row - kCentreRow) * 550.0 / dist;
        top = cy - height / 2.0;
        // At least half a pixel's diagonal: the canthus's nearest pixel is
        // always drawn, however far the face.
        canthusRadius = std::max(0.75, 0.045 * width);
        const double yaw = face.yawDeg * kPi / 180;
        shift = 0.35 * std::sin(yaw);
        squeeze = std::max(0.2, std::cos(yaw));
        farSide = face.yawDeg > 0 ? 1 : -1;
    }
    // A feature's column offset in face widths (turned with the head) and
    // the row in face heights from the top.
    double across(int x) const { return ((x - cx) / width - shift) / squeeze; }
    double down(int y) const { return (y - top) / height; }
    bool inHead(int x, int y) const {
        const double dx = (x - cx) / (width / 2.0), dy = (y - cy) / (height / 2.0);
        return dx * dx + dy * dy <= 1.0;
    }
    bool atCanthus(int x, int y, double yawDeg) const {
        const double ey = top + 0.44 * height;
        for (int side : {-1, 1}) {
            if (side == farSide && std::fabs(yawDeg) > kFarCanthusHiddenDeg) continue;
            const double ex = cx + (shift + side * 0.09 * squeeze) * width;
            if (std::hypot(x - ex, y - ey) <= canthusRadius) return true;
        }
        return false;
    }
};

// What covers the face at a pixel, if anything: glasses, a mask, a hat, a
// fringe.
bool covering(const Face& face, double h, double v, int room, Surface* out) {
    if (face.glasses && v >= 0.36 && v <= 0.52 && h >= 0.03 && h <= 0.42) {
        *out = {room + 1500, kGlassEmissivity};  // glass is opaque to the camera: its own cold
        return true;
    }
    if (face.mask && v >= 0.52 && v <= 0.92 && h <= 0.42) {
        *out = {room + (face.foreheadMilli - room) * 70 / 100, kClothEmissivity};  // breath-warmed
        return true;
    }
    if (face.hat && v < 0.30) {
        *out = {room + (face.foreheadMilli - room) * 30 / 100, kClothEmissivity};
        return true;
    }
    if (face.fringe && v < 0.30 && h <= 0.40) {
        *out = {(room + face.foreheadMilli) / 2, face.emissivity};  // hair
        return true;
    }
    return false;
}

// Temperature of a head pixel at (h, v): h in face widths from the centre,
// v in face heights from the top.
Surface headSurface(const Face& face, const FaceLayout& layout, int room, int x, int y) {
    const double h = std::fabs(layout.across(x)), v = layout.down(y);
    const int forehead = face.foreheadMilli, canthus = face.canthusMilli;
    const double e = face.emissivity;
    Surface cover{};
    if (covering(face, h, v, room, &cover)) return cover;
    if (layout.atCanthus(x, y, face.yawDeg)) return {canthus, e};
    if (v < 0.12) return {(room + forehead) / 2, e};  // hair
    if (v <= 0.34 && h <= 0.32) {
        // The forehead: warmest at its centre, falling off by <= 150 mdeg.
        const double nx = h / 0.32, ny = (v - 0.23) / 0.11;
        return {forehead - static_cast<int>(std::lround(150.0 * (nx * nx + ny * ny))), e};
    }
    if (v >= 0.38 && v <= 0.50 && h >= 0.12 && h <= 0.36) return {canthus - 700, e};  // the eyes
    if (v > 0.50 && v < 0.68 && h < 0.10) return {forehead - 1500, e};                // the nose
    if (v >= 0.74 && v <= 0.80 && h <= 0.18) return {canthus + Scene::kMouthOverCanthusMilli, e};
    return {forehead - 800, e};  // cheeks, temples, chin
}

// One thing to draw, at its depth: 0 is in front of everything.
struct Layer {
    int distanceMm;
    const Face* face;
    Patch patch;
};

double depth(const Layer& layer) {
    return layer.distanceMm > 0 ? layer.distanceMm : std::numeric_limits<double>::lowest();
}

}  // namespace

int Scene::seen(int milli, double emissivity) const {
    const int room = params_.roomMilli;
    return room + static_cast<int>(std::lround(emissivity * (milli - room)));
}

void Scene::drawFace(const Face& face) {
    const FaceLayout layout(face);
    const int room = params_.roomMilli;
    const int neck = seen(face.canthusMilli + 50, face.emissivity);
    const int cloth = seen(room + (face.foreheadMilli - room) * 45 / 100, kClothEmissivity);
    const double shoulderTop = layout.cy + layout.height / 2.0 + 0.25 * layout.height;
    for (int y = 0; y < kGridH; ++y) {
        for (int x = 0; x < kGridW; ++x) {
            int& t = temp_[y * kGridW + x];
            if (layout.inHead(x, y)) {
                const Surface s = headSurface(face, layout, room, x, y);
                t = seen(s.milli, s.emissivity);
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

void Scene::drawPatch(const Patch& patch) {
    const int value = seen(patch.milli, patch.emissivity);
    for (int y = std::max(0, patch.y); y < std::min(kGridH, patch.y + patch.h); ++y)
        for (int x = std::max(0, patch.x); x < std::min(kGridW, patch.x + patch.w); ++x)
            temp_[y * kGridW + x] = value;
}

void Scene::blur(double sigma) {
    // Separable Gaussian, 3 sigma each side, edges clamped.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[static_cast<size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& k : kernel) k /= sum;
    std::vector<double> pass(temp_, temp_ + kGridN);
    std::vector<double> across(kGridN);
    for (int y = 0; y < kGridH; ++y)
        for (int x = 0; x < kGridW; ++x) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[static_cast<size_t>(i + radius)] *
                       pass[static_cast<size_t>(y * kGridW + std::clamp(x + i, 0, kGridW - 1))];
            across[static_cast<size_t>(y * kGridW + x)] = acc;
        }
    for (int y = 0; y < kGridH; ++y)
        for (int x = 0; x < kGridW; ++x) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[static_cast<size_t>(i + radius)] *
                       across[static_cast<size_t>(std::clamp(y + i, 0, kGridH - 1) * kGridW + x)];
            temp_[y * kGridW + x] = static_cast<int32_t>(std::lround(acc));
        }
}

void Scene::addCameraNoise() {
    const world::CameraEffects& c = params_.camera;
    const double step =
        c.ffcStepC > 0 && params_.ffcCount > 0
            ? c.ffcStepC * (2 * world::uniformNoise(c.seed, kFfcStep, params_.ffcCount) - 1)
            : 0;
    for (int i = 0; i < kGridN; ++i) {
        double offset = step;
        if (c.fpnC > 0) offset += c.fpnC * world::gaussianNoise(c.seed, kFixedPattern, i);
        if (c.noiseC > 0)
            offset += c.noiseC * world::gaussianNoise(c.seed ^ kFrameNoise,
                                                      static_cast<uint64_t>(c.noiseFrame), i);
        temp_[i] += static_cast<int32_t>(std::lround(offset * 1000));
    }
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
    }
    // Faces first, then objects, then the reference: at one depth the later
    // is drawn over the earlier (the reference always was on top).
    std::vector<Layer> layers;
    if (!p.still)
        for (const Face& face : p.faces) layers.push_back({face.distanceMm, &face, Patch{}});
    for (const Patch& object : p.objects) layers.push_back({object.distanceMm, nullptr, object});
    if (p.hasReference) {
        const int half = kReferenceSide / 2;
        const Reference& r = p.reference;
        layers.push_back({r.distanceMm, nullptr,
                          Patch{r.milli, r.x - half, r.y - half, kReferenceSide, kReferenceSide,
                                r.distanceMm, r.emissivity}});
    }
    std::stable_sort(layers.begin(), layers.end(),
                     [](const Layer& a, const Layer& b) { return depth(a) > depth(b); });
    for (const Layer& layer : layers) {
        if (layer.face)
            drawFace(*layer.face);
        else
            drawPatch(layer.patch);
    }
    if (p.camera.blurPx > 0) blur(p.camera.blurPx);
    addCameraNoise();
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
