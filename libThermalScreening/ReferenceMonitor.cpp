#include "ReferenceMonitor.h"

#include <algorithm>
#include <cmath>

namespace screen {

namespace {

// Pixel noise is averaged over this long before the steadiness is judged.
constexpr double kSmoothS = 0.5;
// The patch is read over (2 r + 1)^2 pixels; its pixels differ by at most
// kUniformC on a uniform source.
constexpr int kPatchRadius = 1;
constexpr double kUniformC = 0.6;
// The fastest a camera's reading of a steady source moves: 6 °C a minute,
// far above the drift of a warmed-up microbolometer (well under 1 °C a
// minute) and the stand-in's steepest scripted drift (2.4 °C a minute);
// plus a step that noise and a flat-field correction may make at once. A
// head or a hand over the source steps by a degree or more within a frame.
constexpr double kMaxDriftCPerS = 0.1;
constexpr double kMaxStepC = 0.25;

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
        case State::Covered:
            return "covered";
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

bool ReferenceMonitor::usable() const {
    return m_state == State::Ok || m_state == State::None ||
           (m_state == State::Covered && m_lastS - *m_coveredFromS <= m_settings.referenceHoldS);
}

bool ReferenceMonitor::consistent(double tS, double c) const {
    return std::abs(c - *m_reading) <= kMaxStepC + kMaxDriftCPerS * (tS - m_readS);
}

// Held while covered; past the hold the source must be watched anew.
void ReferenceMonitor::cover(double tS, bool seen) {
    if (!m_coveredFromS) m_coveredFromS = tS;
    const bool held = tS - *m_coveredFromS <= m_settings.referenceHoldS;
    m_state = held || seen ? State::Covered : State::NotSeen;
}

void ReferenceMonitor::trim(std::deque<Sample>& samples, double fromS) {
    while (!samples.empty() && samples.front().tS < fromS) samples.pop_front();
}

void ReferenceMonitor::forget() {
    if (!m_source) return;
    m_raw.clear();
    m_smoothed.clear();
    m_reading.reset();
    m_coveredFromS.reset();
    m_state = State::NotSeen;
}

void ReferenceMonitor::add(double tS, const TemperatureMap& map) {
    if (!m_source) return;
    m_lastS = tS;
    const std::optional<double> mean = patchMean(map);
    if (m_reading && (!mean || !consistent(tS, *mean))) {
        cover(tS, mean.has_value());
        return;
    }
    if (!mean) {
        forget();
        return;
    }
    m_coveredFromS.reset();
    m_readS = tS;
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
