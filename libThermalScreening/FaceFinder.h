// FaceFinder: the people in a temperature map, and for the person in front
// their face and its inner canthi.
//
// Skin is what stands out from the scene: warmer than the background (a low
// percentile of the map) by a good part of the span to the warm end, and by
// at least a few degrees; so the finding works on a camera that drifts, and
// before any correction. Each connected skin region of a face's size is a
// person; the largest is the one in front. In that face the inner canthi are
// the warmest pair of local maxima in the eye band (above the mouth, which
// is often the warmest part of a face), side by side about a sixth of the
// face's width apart. Cold holes inside the face across the eye band are
// glasses. A face too small to resolve the canthi, or without such a pair,
// is measured at its warmest pixel instead, and the result says so.
#ifndef THERMAL_SCREENING_FACEFINDER_H
#define THERMAL_SCREENING_FACEFINDER_H

#include <optional>
#include <vector>

#include "Outcome.h"
#include "TemperatureMap.h"

namespace screen {

// Where a face was measured.
enum class Site { InnerCanthi, FaceMax };
// "inner canthi", "face max": the form of the outcome and the records.
const char* siteName(Site site);

struct FoundFace {
    GridBox box;
    Site site = Site::FaceMax;
    std::vector<GridPoint> points;  // the two inner canthi, or the face's warmest pixel
    double siteC = 0.0;             // warmest of the points, as the map reads it
    double faceMaxC = 0.0;
    GridPoint faceMax;
    bool glasses = false;  // cold lenses over the eye band
};

struct Finding {
    int people = 0;                 // skin regions of a face's size in view
    std::optional<FoundFace> face;  // the person in front
};

class FaceFinder {
public:
    struct Tuning {
        double skinContrastC = 4.0;     // skin at least this much above the background...
        double skinSpanShare = 0.55;    // ...and this share of the span to the warm end
        double minRegionShare = 0.002;  // a person covers at least this share of the map
        double othersShare = 0.08;      // another face: at least this share of the front one
        int minCanthiFaceWidth = 14;    // narrower faces: the face max
        double glassesShare = 0.06;     // eye band share of cold holes that is glasses
    };

    FaceFinder() : FaceFinder(Tuning{}) {}
    explicit FaceFinder(const Tuning& tuning) : m_tuning(tuning) {}

    // The people and the face in front; the region holding `ignore` (the
    // reference source) is no person. Any thread, no blocking; the
    // working buffers are kept between calls, so one finder serves one
    // thread.
    Finding find(const TemperatureMap& map, std::optional<GridPoint> ignore = std::nullopt);

private:
    struct Region {
        int area = 0;
        GridBox box;
        int label = 0;
    };

    float skinThreshold(const TemperatureMap& map);
    void labelRegions(const TemperatureMap& map, float threshold);
    FoundFace measureFace(const TemperatureMap& map, const Region& region) const;
    GridBox faceBox(const Region& region) const;
    bool hasGlasses(const GridBox& band, int label) const;
    bool findCanthi(const TemperatureMap& map, const GridBox& band, int label,
                    FoundFace& face) const;

    const Tuning m_tuning;
    int m_width = 0;
    std::vector<float> m_sample;
    std::vector<int> m_labels;  // region label per pixel, 0: not skin
    std::vector<int> m_stack;
    std::vector<Region> m_regions;
};

}  // namespace screen

#endif
