#include "FaceFinder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace screen {

namespace {

// The background and the warm end of a scene, as percentiles of a sample.
constexpr double kBackgroundPercentile = 0.10;
constexpr double kWarmPercentile = 0.995;
constexpr int kSampleStep = 3;

// A head is at most this much taller than wide; below it is neck and body.
constexpr double kHeadAspect = 1.35;
// The eye band, as shares of the face's height from its top.
constexpr double kEyeBandTop = 0.15;
constexpr double kEyeBandBottom = 0.58;
// The inner canthi: side by side, this far apart as shares of the face's
// width, and at most this far apart in height.
constexpr double kCanthiMinApart = 0.07;
constexpr double kCanthiMaxApart = 0.36;
constexpr double kCanthiMaxRise = 0.12;
// A canthus is warmer than the mean of the ring this share of the face's
// width around it (the eye, the nose's bridge) by at least kStandOutC; a
// noise peak or a plateau of warm skin (a sun-warmed forehead, the cheeks)
// is not.
constexpr double kStandOutC = 0.2;
constexpr double kRingShareBelow = 0.75;
// The two inner canthi of one face read alike; a canthus paired with a
// lesser hot spot (the rim of an orbit) is one canthus, not a pair.
constexpr double kCanthiMaxDifferenceC = 0.4;
constexpr double kRingShare = 0.07;
constexpr size_t kCandidates = 16;
// The eye region, where a single canthus is looked for: shares of the face's
// height from its top and of its width around its centre.
constexpr double kEyeRegionTop = 0.20;
constexpr double kEyeRegionBottom = 0.50;
constexpr double kEyeRegionHalfWidth = 0.25;
// Skin reads no warmer than this, whatever the camera's drift: warmer is a
// hot drink, a lamp or a radiator.
constexpr float kSkinCeilingC = 41.0f;
// A face is at least this share as tall as wide (a head on its neck, or
// the upper part of a masked face; shoulders and a radiator's top are
// wider) and fills its box
// about as an oval does (pi / 4 of it; real heads with hair, ears and a
// neck fill 0.4 to 0.85 of it); a box
// filled whole is a cup, a phone or a radiator.
constexpr double kFaceMinAspect = 0.6;
constexpr double kFaceMinFill = 0.4;
constexpr double kFaceMaxFill = 0.92;
constexpr int kFaceMinWidth = 6;
// A reference source fits in a square this many pixels from its centre;
// warm pixels joined to it beyond that are something touching it.
constexpr int kReferenceReach = 6;

float percentile(std::vector<float>& values, double share) {
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

struct Peak {
    int x, y;
    float c;
};

bool skin(float c, float threshold) { return c >= threshold && c <= kSkinCeilingC; }

}  // namespace

const char* siteName(Site site) { return site == Site::InnerCanthi ? "inner canthi" : "face max"; }

Finding FaceFinder::find(const TemperatureMap& map, std::optional<GridPoint> reference) {
    Finding finding;
    if (map.width <= 0 || map.height <= 0) return finding;
    labelRegions(map, skinThreshold(map));
    const int minArea =
        std::max(4, static_cast<int>(m_tuning.minRegionShare * map.width * map.height));
    const Region* front = nullptr;
    bool touched = false;
    for (Region& region : m_regions) {
        if (region.area < minArea) continue;
        judgeShape(region, map, reference);
        if (region.atReference) {
            const GridBox& b = region.box;
            touched |= b.x < reference->x - kReferenceReach ||
                       b.y < reference->y - kReferenceReach ||
                       b.x + b.width > reference->x + kReferenceReach + 1 ||
                       b.y + b.height > reference->y + kReferenceReach + 1;
        } else if (region.shaped && (!front || region.area > front->area)) {
            front = &region;
        }
    }
    finding.people = touched;
    if (!front) return finding;
    // Somebody much farther back than the person in front is not in view
    // as a second face; a hand or a strand of hair is no person.
    const double others = std::max<double>(minArea, m_tuning.othersShare * front->area);
    for (const Region& region : m_regions)
        finding.people += region.area >= others && region.shaped && !region.atReference;
    finding.face = measureFace(map, *front);
    return finding;
}

bool FaceFinder::cut(const GridBox& box, const TemperatureMap& map) const {
    return box.x == 0 || box.y == 0 || box.x + box.width == map.width ||
           box.y + box.height == map.height;
}

void FaceFinder::judgeShape(Region& region, const TemperatureMap& map,
                            std::optional<GridPoint> reference) const {
    const GridBox box = faceBox(region);
    region.atReference = reference && reference->x + kReferenceReach >= region.box.x &&
                         reference->x - kReferenceReach < region.box.x + region.box.width &&
                         reference->y + kReferenceReach >= region.box.y &&
                         reference->y - kReferenceReach < region.box.y + region.box.height;
    if (cut(box, map)) {
        region.shaped = true;
        return;
    }
    int filled = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x)
            filled += m_labels[static_cast<size_t>(y) * m_width + x] == region.label;
    const double fill = double(filled) / (double(box.width) * box.height);
    region.shaped = box.width >= kFaceMinWidth &&
                    region.box.height >= kFaceMinAspect * region.box.width &&
                    fill >= kFaceMinFill && fill <= kFaceMaxFill;
}

float FaceFinder::skinThreshold(const TemperatureMap& map) {
    m_sample.clear();
    for (size_t i = 0; i < map.celsius.size(); i += kSampleStep)
        if (std::isfinite(map.celsius[i]) && map.celsius[i] <= kSkinCeilingC)
            m_sample.push_back(map.celsius[i]);
    if (m_sample.empty()) return std::numeric_limits<float>::infinity();
    const float warm = percentile(m_sample, kWarmPercentile);
    const float background = percentile(m_sample, kBackgroundPercentile);
    if (warm - background < m_tuning.skinContrastC) return std::numeric_limits<float>::infinity();
    return static_cast<float>(background + std::max(m_tuning.skinContrastC,
                                                    m_tuning.skinSpanShare * (warm - background)));
}

// Four-connected regions of pixels at or above threshold, by flood fill.
void FaceFinder::labelRegions(const TemperatureMap& map, float threshold) {
    m_width = map.width;
    m_labels.assign(map.celsius.size(), 0);
    m_regions.clear();
    for (int start = 0; start < static_cast<int>(map.celsius.size()); ++start) {
        if (m_labels[start] != 0 || !skin(map.celsius[start], threshold)) continue;
        Region region;
        region.label = static_cast<int>(m_regions.size()) + 1;
        int x0 = map.width, y0 = map.height, x1 = -1, y1 = -1;
        m_stack.assign(1, start);
        m_labels[start] = region.label;
        while (!m_stack.empty()) {
            const int i = m_stack.back();
            m_stack.pop_back();
            const int x = i % map.width, y = i / map.width;
            ++region.area;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : neighbours) {
                if (!map.contains(n[0], n[1])) continue;
                const int j = n[1] * map.width + n[0];
                if (m_labels[j] != 0 || !skin(map.celsius[j], threshold)) continue;
                m_labels[j] = region.label;
                m_stack.push_back(j);
            }
        }
        region.box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
        m_regions.push_back(region);
    }
}

// The head's height from the face's width: where its eyes are even when a
// mask or a beard leaves only its upper part warm.
int FaceFinder::headHeight(const GridBox& box) {
    return static_cast<int>(std::lround(box.width * kHeadAspect));
}

GridBox FaceFinder::faceBox(const Region& region) const {
    GridBox box = region.box;
    box.height = std::min(box.height, headHeight(box));
    return box;
}

FoundFace FaceFinder::measureFace(const TemperatureMap& map, const Region& region) {
    FoundFace face;
    face.box = faceBox(region);
    face.cut = cut(face.box, map);
    m_sample.clear();
    for (int y = face.box.y; y < face.box.y + face.box.height; ++y)
        for (int x = face.box.x; x < face.box.x + face.box.width; ++x)
            if (m_labels[static_cast<size_t>(y) * m_width + x] == region.label)
                m_sample.push_back(map.at(x, y));
    face.skinC = percentile(m_sample, 0.5);
    const int head = headHeight(face.box);
    const int top = face.box.y + static_cast<int>(kEyeBandTop * head);
    const int bottom = std::min(face.box.y + face.box.height,
                                face.box.y + static_cast<int>(std::ceil(kEyeBandBottom * head)));
    const GridBox band{face.box.x, top, face.box.width, std::max(1, bottom - top)};
    face.glasses = face.box.width >= m_tuning.minCanthiFaceWidth && hasGlasses(band, region.label);
    if (face.glasses) return face;
    if (face.box.width < m_tuning.minCanthiFaceWidth || !findCanthi(map, band, region.label, face))
        findEyePeak(map, face.box, region.label, face);
    return face;
}

// How much warmer (x, y) is than most of the face's pixels on the square
// ring `radius` around it (all but its warmest quarter): a hot spot stands
// out on every side, the edge of a warm plateau does not.
float FaceFinder::standsOut(const TemperatureMap& map, int x, int y, int radius, int label) {
    m_ring.clear();
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            if (std::max(std::abs(dx), std::abs(dy)) != radius || !map.contains(x + dx, y + dy) ||
                m_labels[static_cast<size_t>(y + dy) * m_width + x + dx] != label)
                continue;
            m_ring.push_back(map.at(x + dx, y + dy));
        }
    return m_ring.empty() ? 0.0f : map.at(x, y) - percentile(m_ring, kRingShareBelow);
}

// The warmest point of the eye region, as the site when it stands out as a
// canthus does; otherwise no site at all.
void FaceFinder::findEyePeak(const TemperatureMap& map, const GridBox& box, int label,
                             FoundFace& face) {
    const int cx = box.x + box.width / 2;
    const int half = std::max(1, static_cast<int>(kEyeRegionHalfWidth * box.width));
    const int head = headHeight(box);
    const int y0 = box.y + static_cast<int>(kEyeRegionTop * head);
    const int y1 =
        std::min(box.y + box.height, box.y + static_cast<int>(std::ceil(kEyeRegionBottom * head)));
    std::optional<Peak> best;
    for (int y = y0; y < y1; ++y)
        for (int x = std::max(box.x, cx - half); x <= std::min(box.x + box.width - 1, cx + half);
             ++x)
            if (m_labels[static_cast<size_t>(y) * m_width + x] == label &&
                (!best || map.at(x, y) > best->c))
                best = Peak{x, y, map.at(x, y)};
    const int ring = std::max(2, static_cast<int>(std::lround(kRingShare * box.width)));
    if (!best || standsOut(map, best->x, best->y, ring, label) < kStandOutC) return;
    face.site = Site::FaceMax;
    face.points = {{best->x, best->y}};
    face.siteC = best->c;
}

// Cold holes: pixels that are not skin between a row's first and last skin
// pixel of the face, across the eye band.
bool FaceFinder::hasGlasses(const GridBox& band, int label) const {
    int holes = 0, span = 0;
    for (int y = band.y; y < band.y + band.height; ++y) {
        const int* row = m_labels.data() + static_cast<size_t>(y) * m_width;
        int first = -1, last = -1;
        for (int x = band.x; x < band.x + band.width; ++x)
            if (row[x] == label) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        span += last - first + 1;
        for (int x = first; x <= last; ++x) holes += row[x] != label;
    }
    return span > 0 && holes >= m_tuning.glassesShare * span;
}

bool FaceFinder::findCanthi(const TemperatureMap& map, const GridBox& band, int label,
                            FoundFace& face) {
    std::vector<Peak> peaks;
    for (int y = band.y; y < band.y + band.height; ++y)
        for (int x = band.x; x < band.x + band.width; ++x) {
            if (m_labels[static_cast<size_t>(y) * m_width + x] != label) continue;
            const float c = map.at(x, y);
            bool peak = true;
            for (int dy = -2; dy <= 2 && peak; ++dy)
                for (int dx = -2; dx <= 2 && peak; ++dx)
                    if ((dx || dy) && map.contains(x + dx, y + dy) && map.at(x + dx, y + dy) > c)
                        peak = false;
            if (peak) peaks.push_back({x, y, c});
        }
    const double w = face.box.width;
    const int ring = std::max(2, static_cast<int>(std::lround(kRingShare * w)));
    // Only peaks that stand out from their ring are canthi to pair.
    peaks.erase(std::remove_if(peaks.begin(), peaks.end(),
                               [&](const Peak& p) {
                                   return standsOut(map, p.x, p.y, ring, label) < kStandOutC;
                               }),
                peaks.end());
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.c > b.c; });
    if (peaks.size() > kCandidates) peaks.resize(kCandidates);
    const Peak* best[2] = {nullptr, nullptr};
    float bestLow = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < peaks.size(); ++i)
        for (size_t j = i + 1; j < peaks.size(); ++j) {
            const int apart = std::abs(peaks[i].x - peaks[j].x);
            const int rise = std::abs(peaks[i].y - peaks[j].y);
            if (apart < kCanthiMinApart * w || apart > kCanthiMaxApart * w ||
                rise > kCanthiMaxRise * w ||
                std::abs(peaks[i].c - peaks[j].c) > kCanthiMaxDifferenceC)
                continue;
            const float low = std::min(peaks[i].c, peaks[j].c);
            if (low > bestLow) bestLow = low, best[0] = &peaks[i], best[1] = &peaks[j];
        }
    if (!best[0]) return false;
    if (best[0]->x > best[1]->x) std::swap(best[0], best[1]);
    face.site = Site::InnerCanthi;
    face.points = {{best[0]->x, best[0]->y}, {best[1]->x, best[1]->y}};
    face.siteC = std::max(best[0]->c, best[1]->c);
    return true;
}

}  // namespace screen
