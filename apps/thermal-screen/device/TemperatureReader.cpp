/*
 * Fetches temperatures from the SDK in thousandths of a degree and spreads them over the map in
 * °C. read() chooses the regions for the frame and keeps the frame counter; readRegion() makes the
 * SDK call and fills the blocks. One buffer, sized for the whole grid, serves every read.
 */
#include "device/TemperatureReader.h"

#include <algorithm>

namespace screen {

namespace {

constexpr GridBox kWholeGrid{0, 0, kGridWidth, kGridHeight};

// The part of box inside the grid; none when nothing is.
std::optional<GridBox> insideGrid(const std::optional<GridBox>& box) {
    if (!box) return std::nullopt;
    const int left = std::max(box->x, 0), top = std::max(box->y, 0);
    const int right = std::min(box->x + box->width, kGridWidth);
    const int bottom = std::min(box->y + box->height, kGridHeight);
    // A box outside the grid ends up with crossed edges: x = -5 and width 3 give left 0 and right
    // -2, so none.
    if (left >= right || top >= bottom) return std::nullopt;
    return GridBox{left, top, right - left, bottom - top};
}

// Rounds up, so a partial last block still gets a value: length 10 at step 4 gives 13 / 4 = 3
// blocks.
int steps(int length, int step) { return (length + step - 1) / step; }

}  // namespace

TemperatureReader::TemperatureReader(const SdkApi& sdk, std::optional<GridBox> referencePatch)
    : m_sdk(sdk), m_patch(insideGrid(referencePatch)), m_milli(kGridWidth * kGridHeight) {}

bool TemperatureReader::read(bool somebodyInRange, TemperatureMap& map) {
    if (somebodyInRange) {
        // Makes the first frame after everybody has left a coarse view.
        m_sinceCoarse = 0;
        return readRegion(kWholeGrid, 1, map);
    }
    const bool coarse = m_sinceCoarse == 0;
    m_sinceCoarse = (m_sinceCoarse + 1) % kCoarseEvery;
    if (coarse && !readRegion(kWholeGrid, kCoarseStep, map)) return false;
    // The patch comes second, or the coarse blocks would overwrite its full detail.
    return !m_patch || readRegion(*m_patch, 1, map);
}

bool TemperatureReader::readRegion(const GridBox& region, int step, TemperatureMap& map) {
    const int columns = steps(region.width, step), rows = steps(region.height, step);
    const int count = columns * rows;
    if (m_sdk.ReadTemperatureRegion(region.x, region.y, region.width, region.height, step,
                                    m_milli.data(), count) != count)
        return false;
    const int right = region.x + region.width, bottom = region.y + region.height;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const float celsius = static_cast<float>(m_milli[row * columns + column] / 1000.0);
            const int x0 = region.x + column * step, y0 = region.y + row * step;
            for (int y = y0; y < std::min(y0 + step, bottom); ++y)
                std::fill(&map.at(x0, y), &map.at(x0, y) + (std::min(x0 + step, right) - x0),
                          celsius);
        }
    return true;
}

}  // namespace screen
