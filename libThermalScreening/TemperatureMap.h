// TemperatureMap: one frame's temperatures in °C, row by row (index
// y * width + x), as the screening reads it. The kiosk fills it from the
// SDK's temperature map; the tests from real stills and drawn scenes.
#ifndef THERMAL_SCREENING_TEMPERATUREMAP_H
#define THERMAL_SCREENING_TEMPERATUREMAP_H

#include <cstddef>
#include <vector>

namespace screen {

struct TemperatureMap {
    int width = 0;
    int height = 0;
    std::vector<float> celsius;

    float at(int x, int y) const { return celsius[static_cast<size_t>(y) * width + x]; }
    float& at(int x, int y) { return celsius[static_cast<size_t>(y) * width + x]; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

}  // namespace screen

#endif
