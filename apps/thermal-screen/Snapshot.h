// Snapshot: a PNG picture of one reading, drawn with cairo.
//
//   +--------------------------------------+------+
//   | thermal image, scaled up kScale x    | max  |
//   |      +------------+  measured        | |  | |
//   |      | forehead + |  rectangle       | bar  |
//   |      +------------+                  | min  |
//   +--------------------------------------+------+
//   | forehead 36.9 °C   body 37.7 °C   FEVER     |
//   | visitor 2 · reading 2 · 500 mm · 9.41 s     |
//   +---------------------------------------------+
#ifndef THERMAL_SCREEN_SNAPSHOT_H
#define THERMAL_SCREEN_SNAPSHOT_H

#include <string>

#include "ForeheadLocator.h"
#include "FrameStore.h"
#include "Units.h"

namespace screen {

struct SnapshotContent {
    const Frame* frame = nullptr;
    GridRect rect;  // measured rectangle, grid pixels
    int markX = 0;  // pixel the SDK measured, grid pixels
    int markY = 0;
    double temperature = 0.0;
    double bodyTemperature = 0.0;
    int unitMode = kCelsius;
    Verdict verdict = Verdict::Pass;
    GridSurvey span;  // temperature range for the colour bar
    int visitor = 0;
    int readingNumber = 0;
    double distance = 0.0;  // as reported: mm, or inches in unit mode != 0
    double timeS = 0.0;
};

class SnapshotWriter {
public:
    static constexpr int kScale = 4;         // image pixels per frame pixel
    static constexpr int kPanelWidth = 110;  // colour bar panel at the right
    static constexpr int kBandHeight = 64;   // text band below
    // Colour of the measured rectangle (pure green: no palette colour).
    static constexpr unsigned char kRectRgb[3] = {0, 255, 0};

    // Creates the folder when missing; throws AppError when it cannot.
    explicit SnapshotWriter(std::string folder);

    // Writes <name>.png and returns its path; throws AppError when the file
    // cannot be written.
    std::string write(const SnapshotContent& content, const std::string& name) const;

    static int widthFor(int frameWidth) { return frameWidth * kScale + kPanelWidth; }
    static int heightFor(int frameHeight) { return frameHeight * kScale + kBandHeight; }
    // Image pixels per grid pixel for a frame of this width.
    static double gridScale(int frameWidth) { return double(frameWidth) * kScale / kGridWidth; }

    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
};

}  // namespace screen

#endif
