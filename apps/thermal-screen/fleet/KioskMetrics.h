// KioskMetrics: the kiosk's figures for /metrics: what it runs (SDK,
// firmware, camera serial, kiosk id), screenings by verdict and the time of
// the last one, device states and losses, readiness, the reference's
// deviation, frames, failed record writes and, with a broker only, the
// unsent records, the age of the oldest, the connection and its reconnects.
// No personal data.
//
// The listener calls and setBuildInfo() come on the main thread;
// countReconnect() and text() may be called on any thread (text() on the
// web server's) and block only for a copy of the figures.
#ifndef THERMAL_SCREEN_FLEET_KIOSKMETRICS_H
#define THERMAL_SCREEN_FLEET_KIOSKMETRICS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Mutex.h"
#include "kiosk/ScreeningListener.h"
#include "records/StoredRecord.h"
#include "records/WallTime.h"

namespace screen {

class KioskMetrics : public ScreeningListener {
public:
    // Figures kept elsewhere, read on the caller's thread of text(): each
    // must be safe to call from any thread. Unset: 0.
    struct Sources {
        std::function<uint64_t()> frames;
        std::function<int64_t()> writeFailures;
        // The records' way to the broker; set with --mqtt only: without a
        // broker there is no MQTT metric and no unsent count.
        struct Mqtt {
            std::function<int64_t()> unsentRecords;
            std::function<int64_t()> oldestUnsentMs;  // wall time; 0: none unsent
            std::function<bool()> connected;
        };
        std::optional<Mqtt> mqtt;
    };

    explicit KioskMetrics(Sources sources, WallClock clock = &systemWallMs)
        : m_sources(std::move(sources)), m_clock(std::move(clock)) {}

    // The facts of thermal_build_info, which appears with them; sdkVersion
    // as GetSDKVersion answers it (major * 10000 + minor * 100 + patch).
    void setBuildInfo(int sdkVersion, const KioskFacts& facts);
    // The broker connection came back after it was lost (any thread).
    void countReconnect() { m_reconnects.fetch_add(1, std::memory_order_relaxed); }

    void onOutcome(const ScreeningOutcome& outcome) override;
    void onDeviceEvent(const DeviceEvent& event) override;
    void onHealth(const KioskHealth& health) override;

    // The metrics in the Prometheus text format 0.0.4.
    std::string text() const;

private:
    static constexpr int kVerdicts = 4;
    struct Figures {
        KioskFacts facts;
        std::string sdkVersion;
        uint64_t screenings[kVerdicts] = {};
        std::optional<int64_t> lastScreeningMs;
        uint64_t cameraLosses = 0;
        uint64_t moduleLosses = 0;
        KioskHealth health;
    };

    const Sources m_sources;
    const WallClock m_clock;
    std::atomic<uint64_t> m_reconnects{0};
    mutable Mutex m_mutex;
    Figures m_figures GUARDED_BY(m_mutex);
};

}  // namespace screen

#endif
