// ForeheadLocator: where to measure in the camera's 160 x 120 reading grid.
//
// Two ways:
//  - SceneForehead: the stand-in camera knows where the forehead of its
//    synthetic visitor is (magsim_face_rect); used in the simulation.
//  - HottestRegion: on real hardware. The forehead is the warmest large
//    skin area facing the camera, so the grid is sampled coarsely with
//    ReadTemperatureAtPoint and a forehead-sized rectangle is centred on the
//    warmest sample. Simple and robust for one visitor in front of a kiosk;
//    a production kiosk would run a face detector on the frame instead.
#ifndef THERMAL_SCREEN_FOREHEADLOCATOR_H
#define THERMAL_SCREEN_FOREHEADLOCATOR_H

#include <optional>

#include "SdkLibrary.h"

namespace screen {

constexpr int kGridWidth = 160;
constexpr int kGridHeight = 120;

struct GridRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A coarse look at the whole reading grid: the surface temperature range
// (for the colour bar of a snapshot) and the warmest sample.
struct GridSurvey {
    double minimum = 0.0;
    double maximum = 0.0;
    int warmestX = 0;
    int warmestY = 0;
    bool valid = false;  // at least one legal sample
};

// Samples every step-th pixel in both directions with ReadTemperatureAtPoint.
GridSurvey surveyGrid(const SdkApi& sdk, int step = 8);

class ForeheadLocator {
public:
    virtual ~ForeheadLocator() = default;
    // The rectangle to measure, or nothing when no face is found.
    virtual std::optional<GridRect> locate() = 0;
};

class SceneForehead : public ForeheadLocator {
public:
    explicit SceneForehead(const SceneApi& scene) : m_scene(scene) {}
    std::optional<GridRect> locate() override;

private:
    const SceneApi& m_scene;
};

class HottestRegion : public ForeheadLocator {
public:
    explicit HottestRegion(const SdkApi& sdk) : m_sdk(sdk) {}
    std::optional<GridRect> locate() override;

private:
    const SdkApi& m_sdk;
};

}  // namespace screen

#endif
