// Scene.h - the thermal scene on the fixed measurement grid: a room, the faces
// of the people in view drawn by distance, objects, a reference source, the
// camera's drift and imperfections, or a real still instead of the drawn
// room and people. Every surface has an emissivity: the grid holds what the
// camera sees of it, the surface's own radiation and the room's reflected
// in it (room + emissivity x (temperature - room)), which the camera
// library's emissivity correction (MAG_FixTemperature) undoes.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Scenario.h"

namespace magsim {

constexpr int kGridW = world::kGridWidth;
constexpr int kGridH = world::kGridHeight;
constexpr int kGridN = kGridW * kGridH;

// The inner canthi over the forehead where only the forehead is given.
constexpr int kCanthusOverForeheadMilli =
    static_cast<int>(world::Scenario::kCanthusOverForeheadC * 1000 + 0.5);

// One face in view. Temperatures in thousandths of a degree Celsius.
struct Face {
    int distanceMm = 500;  // sets the size: 40 px wide at 500 mm
    int foreheadMilli = 35500;
    int canthusMilli = foreheadMilli + kCanthusOverForeheadMilli;  // inner canthi
    bool glasses = false;                // cold lenses over the eyes and canthi
    double column = (kGridW - 1) / 2.0;  // face centre's column at 550 mm
    double row = std::nan("");           // its row at 550 mm; NaN: the head's top at row 18
    double yawDeg = 0;                   // head turned, positive to the camera's right
    bool mask = false;                   // over nose and mouth
    bool hat = false;                    // over the forehead
    bool fringe = false;                 // hair over the forehead
    double emissivity = world::Scenario::kSkinEmissivity;
};

// A uniform rectangle: an object, or the reference source.
struct Patch {
    int milli = 0;
    int x = 0, y = 0, w = 1, h = 1;  // top left, size
    int distanceMm = 0;              // 0: in front of everything
    double emissivity = 0.95;
};

// The reference source: a uniform patch of kReferenceSide pixels a side.
struct Reference {
    int milli = 0;
    int x = 0;
    int y = 0;
    int distanceMm = 0;
    double emissivity = world::Scenario::kSkinEmissivity;
};

struct SceneParams {
    int roomMilli = 23000;
    std::vector<Face> faces;  // any order; drawn far to near
    std::vector<Patch> objects;
    bool hasReference = false;
    Reference reference;
    int driftMilli = 0;                                 // added to every pixel
    std::shared_ptr<const std::vector<int32_t>> still;  // kGridN values instead of room and faces
    world::CameraEffects camera;                        // noise, blur, non-uniformity
    int ffcCount = 0;                                   // corrections so far: the offset step
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Precomputed temperature grid (thousandths of a degree) and the palette index
// (0..255) of every grid pixel. Deterministic: a pure function of the params.
class Scene {
public:
    static constexpr int kReferenceSide = 5;
    // Above the inner canthi: the mouth, the warmest pixel of a face.
    static constexpr int kMouthOverCanthusMilli = 110;

    Scene() { build(SceneParams{}); }
    void build(const SceneParams& p);

    const SceneParams& params() const { return params_; }
    int at(int x, int y) const { return temp_[y * kGridW + x]; }
    const int32_t* temps() const { return temp_; }
    const uint8_t* indices() const { return index_; }
    // Forehead rectangle of the nearest face (clipped to the grid); false when
    // nobody is drawn (nobody there, a still shown, or the face outside the
    // grid).
    bool forehead(Rect* r) const;

private:
    void drawFace(const Face& face);
    void drawPatch(const Patch& patch);
    void blur(double sigma);
    void addCameraNoise();
    int seen(int milli, double emissivity) const;
    void index();

    SceneParams params_;
    Rect forehead_;
    bool hasForehead_ = false;
    int32_t temp_[kGridN];
    uint8_t index_[kGridN];
};

}  // namespace magsim
