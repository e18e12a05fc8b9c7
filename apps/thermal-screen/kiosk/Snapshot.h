// Snapshot: a PNG picture of one screening outcome, drawn with cairo.
//
//   +--------------------------------------+------+
//   | thermal image, scaled up kScale x    | max  |
//   |      +------------+  the face, its   | |  | |
//   |      |   +    +   |  inner canthi    | bar  |
//   |      +------------+  marked          | min  |
//   +--------------------------------------+------+
//   | inner canthi 36.40 °C  estimate 37.70 °C    |
//   | Elevated skin temperature: please see ...   |
//   | person 2 · 500 mm · 9.41 s · absolute · ... |
//   +---------------------------------------------+
//
// The face box and the marks have the verdict's colour (kMarkRgb), which
// no colour of the palette is.
#ifndef THERMAL_SCREEN_SNAPSHOT_H
#define THERMAL_SCREEN_SNAPSHOT_H

#include <optional>
#include <string>
#include <vector>

#include "Outcome.h"
#include "app/Units.h"
#include "device/CameraFrames.h"

namespace screen {

struct SnapshotContent {
    const Frame* frame = nullptr;
    const ScreeningOutcome* outcome = nullptr;  // with the face and the sites to mark
    int unitMode = kCelsius;
    double spanLowC = 0.0;  // the colour bar's range: the scene's temperatures
    double spanHighC = 0.0;
    int number = 0;  // 1, 2, ... in the order written
};

class SnapshotWriter {
public:
    static constexpr int kScale = 4;         // image pixels per frame pixel
    static constexpr int kPanelWidth = 110;  // colour bar panel at the right
    static constexpr int kBandHeight = 84;   // text band below
    // Colour of the face box and the marks, by verdict: pure colours that
    // the iron palette has not.
    static const unsigned char* markRgb(ScreeningVerdict verdict);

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
