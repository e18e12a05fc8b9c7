// FaceFinder: the people in a temperature map, and for the person in front
// their face and its inner canthi.
//
// Skin is what stands out from the scene: warmer than the background (a low
// percentile of the map) by a good part of the span to the warm end, and by
// at least a few degrees, and no warmer than skin can read (a hot drink is
// no skin and no measure of the span); so the finding works on a camera
// that drifts, and before any correction. A connected skin region is a face
// when it is shaped like one: tall enough (a head on a neck, or what a mask
// leaves of it),
// filling its box as an oval does (a cup, a phone or a radiator fills it
// whole), and not cut by the image's border (a face there is found, and
// marked cut, but its shape is not judged). The largest face is the one in
// front; every other face of a good part of its size is another person, and
// so is anything warm that touches the reference source. In the face in
// front the inner canthi are the warmest pair of local maxima in the eye
// band (above the mouth, which is often the warmest part of a face), side
// by side about a sixth of the face's width apart, each standing out from
// its surroundings. Cold holes inside the face across the eye band are
// glasses. Without such a pair (a turned head, a face too small to resolve
// both) the site is the warmest point of the eye region if it stands out as
// a canthus does; the forehead, the mouth and the neck are never a site.
#ifndef THERMAL_SCREENING_FACEFINDER_H
#define THERMAL_SCREENING_FACEFINDER_H

#include <optional>
#include <vector>

#include "Outcome.h"
#include "TemperatureMap.h"

namespace screen {

// Where a face was measured.
enum class Site { InnerCanthi, FaceMax };
// "inner canthi", "face max" (the one canthus-like point of the eye region
// where no pair stands out): the form of the outcome and the records.
const char* siteName(Site site);

struct FoundFace {
    GridBox box;
    Site site = Site::FaceMax;
    std::vector<GridPoint> points;  // the two inner canthi, or the eye region's point
    double siteC = 0.0;             // warmest of the points, as the map reads it
    double skinC = 0.0;             // the face's median skin, as the map reads it
    bool glasses = false;           // cold lenses over the eye band
    bool cut = false;               // the face touches the image's border

    // Empty points: no site stands out (the person looks away).
    bool hasSite() const { return !points.empty(); }
};

struct Finding {
    int people = 0;  // faces of a person's size in view, and what touches the reference
    std::optional<FoundFace> face;  // the person in front
};

class FaceFinder {
public:
    struct Tuning {
        double skinContrastC = 4.0;     // skin at least this much above the background...
        double skinSpanShare = 0.55;    // ...and this share of the span to the warm end
        double minRegionShare = 0.002;  // a person covers at least this share of the map
        double othersShare = 0.08;      // another face: at least this share of the front one
        int minCanthiFaceWidth = 14;    // narrower faces: the eye region's point
        double glassesShare = 0.06;     // eye band share of cold holes that is glasses
    };

    FaceFinder() : FaceFinder(Tuning{}) {}
    explicit FaceFinder(const Tuning& tuning) : m_tuning(tuning) {}

    // The people and the face in front; the region at `reference` (the
    // reference source) is no face, and a person when it reaches beyond the
    // source. Any thread, no blocking; the working buffers are kept between
    // calls, so one finder serves one thread.
    Finding find(const TemperatureMap& map, std::optional<GridPoint> reference = std::nullopt);

private:
    struct Region {
        int area = 0;
        GridBox box;
        int label = 0;
        bool shaped = false;  // face-shaped, or cut by the border
        bool atReference = false;
    };

    float skinThreshold(const TemperatureMap& map);
    void labelRegions(const TemperatureMap& map, float threshold);
    void judgeShape(Region& region, const TemperatureMap& map,
                    std::optional<GridPoint> reference) const;
    bool cut(const GridBox& box, const TemperatureMap& map) const;
    FoundFace measureFace(const TemperatureMap& map, const Region& region);
    GridBox faceBox(const Region& region) const;
    static int headHeight(const GridBox& box);
    bool hasGlasses(const GridBox& band, int label) const;
    float standsOut(const TemperatureMap& map, int x, int y, int radius, int label);
    bool findCanthi(const TemperatureMap& map, const GridBox& band, int label, FoundFace& face);
    void findEyePeak(const TemperatureMap& map, const GridBox& face, int label, FoundFace& out);

    const Tuning m_tuning;
    int m_width = 0;
    std::vector<float> m_sample;
    std::vector<float> m_ring;
    std::vector<int> m_labels;  // region label per pixel, 0: not skin
    std::vector<int> m_stack;
    std::vector<Region> m_regions;
};

}  // namespace screen

#endif
