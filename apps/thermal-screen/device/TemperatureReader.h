// TemperatureReader: what the screening needs of each new frame's
// temperatures, read from the SDK. While somebody is in range that is the
// whole map. While nobody is, the screening reads only the reference
// source's patch, so only the patch is read every frame, and a coarse view
// of the scene (every kCoarseStep-th pixel of every kCoarseStep-th row,
// each standing for its block) every kCoarseEvery-th frame keeps the map a
// picture of the scene: about 250 of the 19200 values a frame on average.
#ifndef THERMAL_SCREEN_TEMPERATUREREADER_H
#define THERMAL_SCREEN_TEMPERATUREREADER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "Outcome.h"
#include "TemperatureMap.h"
#include "device/SdkLibrary.h"

namespace screen {

class TemperatureReader {
public:
    static constexpr int kCoarseStep = 4;
    static constexpr int kCoarseEvery = 5;  // 5 views a second at 25 frames/s

    // referencePatch: the pixels the screening reads on the reference
    // source (the part inside the grid is read), none without one.
    TemperatureReader(const SdkApi& sdk, std::optional<GridBox> referencePatch);

    // Main thread, once per new frame: its temperatures into map (°C, the
    // grid's size): all of them when somebodyInRange, else the patch and,
    // every kCoarseEvery-th frame since the last full map, the coarse view.
    // False when the SDK gave none (no camera stream); the map is then
    // unchanged. Blocks for the SDK's reads (about a millisecond for a
    // whole map with the stand-in camera library).
    bool read(bool somebodyInRange, TemperatureMap& map);

private:
    // One region of the grid at a step into map, each value filling its
    // step x step block (clipped to the region).
    bool readRegion(const GridBox& region, int step, TemperatureMap& map);

    const SdkApi& m_sdk;
    const std::optional<GridBox> m_patch;  // inside the grid
    std::vector<int32_t> m_milli;          // the SDK's values of one read
    int m_sinceCoarse = 0;                 // frames since the last coarse view, modulo kCoarseEvery
};

}  // namespace screen

#endif
