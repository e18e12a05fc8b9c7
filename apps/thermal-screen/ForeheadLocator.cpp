/*
 * Picks the rectangle to measure, either as the scene reports it or around the warmest point of a
 * sampled grid. surveyGrid() skips illegal readings; if none is legal, the survey stays invalid
 * and HottestRegion finds nothing.
 */
#include "ForeheadLocator.h"

#include <algorithm>

namespace screen {

namespace {

// A forehead at about half a metre covers roughly this much of the grid.
constexpr int kForeheadWidth = 24;
constexpr int kForeheadHeight = 12;

}  // namespace

GridSurvey surveyGrid(const SdkApi& sdk, int step) {
    GridSurvey survey;
    // Starting at half a step centres each sample in its cell: step 8 reads x = 4, 12 ... 156.
    for (int y = step / 2; y < kGridHeight; y += step) {
        for (int x = step / 2; x < kGridWidth; x += step) {
            TemperatureResult reading{};
            sdk.ReadTemperatureAtPoint(x, y, &reading);
            if (reading.level == THERMAL_ILLEGAL_LEVEL) continue;
            const double t = reading.temperature;
            // Must run before maximum is updated below; on equal temperatures the first sample
            // wins.
            if (!survey.valid || t > survey.maximum) {
                survey.warmestX = x;
                survey.warmestY = y;
            }
            survey.minimum = survey.valid ? std::min(survey.minimum, t) : t;
            survey.maximum = survey.valid ? std::max(survey.maximum, t) : t;
            survey.valid = true;
        }
    }
    return survey;
}

std::optional<GridRect> SceneForehead::locate() {
    GridRect rect;
    if (!m_scene.magsim_face_rect(&rect.x, &rect.y, &rect.width, &rect.height)) return std::nullopt;
    return rect;
}

std::optional<GridRect> HottestRegion::locate() {
    const GridSurvey survey = surveyGrid(m_sdk);
    if (!survey.valid) return std::nullopt;
    GridRect rect;
    rect.width = kForeheadWidth;
    rect.height = kForeheadHeight;
    // Keeps the rectangle inside the grid: warmestX 4 gives -8, clamped to 0, and 156 gives 144,
    // clamped to 136.
    rect.x = std::clamp(survey.warmestX - kForeheadWidth / 2, 0, kGridWidth - kForeheadWidth);
    rect.y = std::clamp(survey.warmestY - kForeheadHeight / 2, 0, kGridHeight - kForeheadHeight);
    return rect;
}

}  // namespace screen
