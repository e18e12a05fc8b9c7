// KioskMetrics: the kiosk's figures for /metrics: screenings by verdict,
// device states, readiness, the reference's deviation, frames, unsent
// records, the broker connection and failed record writes. No personal data.
//
// The listener calls come on the main thread; text() may be called on any
// thread (the web server's) and blocks only for a copy of the figures.
#ifndef THERMAL_SCREEN_FLEET_KIOSKMETRICS_H
#define THERMAL_SCREEN_FLEET_KIOSKMETRICS_H

#include <cstdint>
#include <functional>

#include "Mutex.h"
#include "kiosk/ScreeningListener.h"

namespace screen {

class KioskMetrics : public ScreeningListener {
public:
    // Figures kept elsewhere, read on the caller's thread of text(): each
    // must be safe to call from any thread. Unset: 0.
    struct Sources {
        std::function<uint64_t()> frames;
        std::function<int64_t()> unsentRecords;
        std::function<bool()> mqttConnected;
        std::function<int64_t()> writeFailures;
    };

    explicit KioskMetrics(Sources sources) : m_sources(std::move(sources)) {}

    void onOutcome(const ScreeningOutcome& outcome) override;
    void onDeviceEvent(const DeviceEvent&) override {}
    void onHealth(const KioskHealth& health) override;

    // The metrics in the Prometheus text format 0.0.4.
    std::string text() const;

private:
    static constexpr int kVerdicts = 4;
    const Sources m_sources;
    mutable Mutex m_mutex;
    uint64_t m_screenings[kVerdicts] GUARDED_BY(m_mutex) = {};
    KioskHealth m_health GUARDED_BY(m_mutex);
};

}  // namespace screen

#endif
