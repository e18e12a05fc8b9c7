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
// Both canthi stand out from the eye band's skin by at least this much; a
// pair of mere noise peaks on flat skin is no pair of canthi.
constexpr double kCanthiAboveBandC = 0.3;
constexpr size_t kCandidates = 16;

float percentile(std::vector<float>& values, double share) {
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

struct Peak {
    int x, y;
    float c;
};

}  // namespace

const char* siteName(Site site) { return site == Site::InnerCanthi ? "inner canthi" : "face max"; }

Finding FaceFinder::find(const TemperatureMap& map, std::optional<GridPoint> ignore) {
    Finding finding;
    if (map.width <= 0 || map.height <= 0) return finding;
    labelRegions(map, skinThreshold(map));
    const int ignored = ignore && map.contains(ignore->x, ignore->y)
                            ? m_labels[static_cast<size_t>(ignore->y) * map.width + ignore->x]
                            : 0;
    const int minArea =
        std::max(4, static_cast<int>(m_tuning.minRegionShare * map.width * map.height));
    const Region* front = nullptr;
    for (const Region& region : m_regions) {
        if (region.area < minArea || (ignored != 0 && region.label == ignored)) continue;
        if (!front || region.area > front->area) front = &region;
    }
    if (!front) return finding;
    // Somebody much farther back than the person in front is not in view
    // as a second face; a hand or a strand of hair is no person.
    const double others = std::max<double>(minArea, m_tuning.othersShare * front->area);
    for (const Region& region : m_regions)
        finding.people += region.area >= others && region.label != ignored;
    finding.face = measureFace(map, *front);
    return finding;
}

float FaceFinder::skinThreshold(const TemperatureMap& map) {
    m_sample.clear();
    for (size_t i = 0; i < map.celsius.size(); i += kSampleStep)
        if (std::isfinite(map.celsius[i])) m_sample.push_back(map.celsius[i]);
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
        if (m_labels[start] != 0 || !(map.celsius[start] >= threshold)) continue;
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
                if (m_labels[j] != 0 || !(map.celsius[j] >= threshold)) continue;
                m_labels[j] = region.label;
                m_stack.push_back(j);
            }
        }
        region.box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
        m_regions.push_back(region);
    }
}

GridBox FaceFinder::faceBox(const Region& region) const {
    GridBox box = region.box;
    box.height = std::min(box.height, static_cast<int>(std::lround(box.width * kHeadAspect)));
    return box;
}

FoundFace FaceFinder::measureFace(const TemperatureMap& map, const Region& region) const {
    FoundFace face;
    face.box = faceBox(region);
    face.faceMaxC = -std::numeric_limits<double>::infinity();
    for (int y = face.box.y; y < face.box.y + face.box.height; ++y)
        for (int x = face.box.x; x < face.box.x + face.box.width; ++x)
            if (m_labels[static_cast<size_t>(y) * m_width + x] == region.label &&
                map.at(x, y) > face.faceMaxC) {
                face.faceMaxC = map.at(x, y);
                face.faceMax = {x, y};
            }
    const int top = face.box.y + static_cast<int>(kEyeBandTop * face.box.height);
    const int bottom = face.box.y + static_cast<int>(std::ceil(kEyeBandBottom * face.box.height));
    const GridBox band{face.box.x, top, face.box.width, std::max(1, bottom - top)};
    face.glasses = face.box.width >= m_tuning.minCanthiFaceWidth && hasGlasses(band, region.label);
    if (face.glasses || face.box.width < m_tuning.minCanthiFaceWidth ||
        !findCanthi(map, band, region.label, face)) {
        face.site = Site::FaceMax;
        face.points = {face.faceMax};
        face.siteC = face.faceMaxC;
    }
    return face;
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
                            FoundFace& face) const {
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
    std::vector<float> skin;
    for (int y = band.y; y < band.y + band.height; ++y)
        for (int x = band.x; x < band.x + band.width; ++x)
            if (m_labels[static_cast<size_t>(y) * m_width + x] == label)
                skin.push_back(map.at(x, y));
    if (skin.empty()) return false;
    const float bandC = percentile(skin, 0.5);
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.c > b.c; });
    if (peaks.size() > kCandidates) peaks.resize(kCandidates);
    const double w = face.box.width;
    const Peak* best[2] = {nullptr, nullptr};
    float bestLow = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < peaks.size(); ++i)
        for (size_t j = i + 1; j < peaks.size(); ++j) {
            const int apart = std::abs(peaks[i].x - peaks[j].x);
            const int rise = std::abs(peaks[i].y - peaks[j].y);
            if (apart < kCanthiMinApart * w || apart > kCanthiMaxApart * w ||
                rise > kCanthiMaxRise * w)
                continue;
            const float low = std::min(peaks[i].c, peaks[j].c);
            if (low > bestLow) bestLow = low, best[0] = &peaks[i], best[1] = &peaks[j];
        }
    if (!best[0] || bestLow < bandC + kCanthiAboveBandC) return false;
    if (best[0]->x > best[1]->x) std::swap(best[0], best[1]);
    face.site = Site::InnerCanthi;
    face.points = {{best[0]->x, best[0]->y}, {best[1]->x, best[1]->y}};
    face.siteC = std::max(best[0]->c, best[1]->c);
    return true;
}

}  // namespace screen
