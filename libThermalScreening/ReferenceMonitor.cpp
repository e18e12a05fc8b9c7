#include "ReferenceMonitor.h"

#include <algorithm>

namespace screen {

namespace {

// Pixel noise is averaged over this long before the steadiness is judged.
constexpr double kSmoothS = 0.5;
// The patch is read over (2 r + 1)^2 pixels; its pixels differ by at most
// kUniformC on a uniform source.
constexpr int kPatchRadius = 1;
constexpr double kUniformC = 0.6;

}  // namespace

ReferenceMonitor::ReferenceMonitor(const ScreeningSettings& settings)
    : m_source(settings.reference),
      m_settings(settings),
      m_setC(settings.reference ? settings.reference->setC : 0.0),
      m_state(settings.reference ? State::NotSeen : State::None) {}

const char* ReferenceMonitor::stateName() const {
    switch (m_state) {
        case State::None:
            return "none";
        case State::NotSeen:
            return "not seen";
        case State::Unstable:
            return "unstable";
        case State::Ok:
            return "ok";
    }
    return "none";
}

std::optional<double> ReferenceMonitor::deviationC() const {
    if (!m_reading) return std::nullopt;
    return *m_reading - m_setC;
}

std::optional<GridPoint> ReferenceMonitor::where() const {
    if (!m_source) return std::nullopt;
    return GridPoint{m_source->x, m_source->y};
}

std::optional<GridBox> ReferenceMonitor::patch() const {
    if (!m_source) return std::nullopt;
    constexpr int side = 2 * kPatchRadius + 1;
    return GridBox{m_source->x - kPatchRadius, m_source->y - kPatchRadius, side, side};
}

std::optional<double> ReferenceMonitor::patchMean(const TemperatureMap& map) const {
    double sum = 0.0, low = 1e9, high = -1e9;
    int count = 0;
    for (int dy = -kPatchRadius; dy <= kPatchRadius; ++dy)
        for (int dx = -kPatchRadius; dx <= kPatchRadius; ++dx) {
            const int x = m_source->x + dx, y = m_source->y + dy;
            if (!map.contains(x, y)) continue;
            const double c = map.at(x, y);
            sum += c, low = std::min(low, c), high = std::max(high, c), ++count;
        }
    if (count == 0 || high - low > kUniformC) return std::nullopt;
    const double mean = sum / count;
    if (!(std::abs(mean - m_setC) <= m_settings.referenceSeenC)) return std::nullopt;
    return mean;
}

void ReferenceMonitor::trim(std::deque<Sample>& samples, double fromS) {
    while (!samples.empty() && samples.front().tS < fromS) samples.pop_front();
}

void ReferenceMonitor::forget() {
    if (!m_source) return;
    m_raw.clear();
    m_smoothed.clear();
    m_reading.reset();
    m_state = State::NotSeen;
}

void ReferenceMonitor::add(double tS, const TemperatureMap& map) {
    if (!m_source) return;
    const std::optional<double> mean = patchMean(map);
    if (!mean) {
        forget();
        return;
    }
    m_raw.push_back({tS, *mean});
    trim(m_raw, tS - kSmoothS);
    double sum = 0.0;
    for (const Sample& s : m_raw) sum += s.c;
    m_reading = sum / m_raw.size();
    m_smoothed.push_back({tS, *m_reading});
    trim(m_smoothed, tS - m_settings.referenceWindowS);
    const auto [low, high] =
        std::minmax_element(m_smoothed.begin(), m_smoothed.end(),
                            [](const Sample& a, const Sample& b) { return a.c < b.c; });
    const bool steady = high->c - low->c <= m_settings.referenceStableC;
    // Steady only once it was watched for half the window.
    const bool watched = tS - m_smoothed.front().tS >= m_settings.referenceWindowS / 2;
    m_state = !watched ? State::NotSeen : steady ? State::Ok : State::Unstable;
}

}  // namespace screen
