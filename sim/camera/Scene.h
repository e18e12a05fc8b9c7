// Scene.h - the synthetic thermal scene on the fixed 160 x 120 grid.
#pragma once

#include <cstdint>

namespace magsim {

constexpr int kGridW = 160;
constexpr int kGridH = 120;
constexpr int kGridN = kGridW * kGridH;

struct SceneParams {
    int roomMilli = 23000;
    bool personPresent = false;
    int distanceMm = 500;
    int skinMilli = 35500;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Precomputed temperature grid (thousandths of a degree) and the palette index
// (0..255) of every grid pixel. Deterministic: a pure function of the params.
class Scene {
public:
    Scene() { build(SceneParams{}); }
    void build(const SceneParams& p);

    const SceneParams& params() const { return params_; }
    int at(int x, int y) const { return temp_[y * kGridW + x]; }
    const int32_t* temps() const { return temp_; }
    const uint8_t* indices() const { return index_; }
    // Forehead rectangle (clipped to the grid); false when nobody is there.
    bool forehead(Rect* r) const;

private:
    SceneParams params_;
    Rect forehead_;
    bool hasForehead_ = false;
    int32_t temp_[kGridN];
    uint8_t index_[kGridN];
};

}  // namespace magsim
