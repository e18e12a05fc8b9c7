/*
 * Collects outcomes and device health as they are reported and turns them into Prometheus text on
 * request. onOutcome and onHealth store under m_mutex, and text copies both under the same lock
 * before formatting. The remaining values are not stored here but fetched from m_sources at each
 * call of text.
 */
#include "fleet/KioskMetrics.h"

#include <cmath>

#include "fleet/PrometheusText.h"

namespace screen {

namespace {

// text walks this list, so verdicts not seen yet are reported as 0. A verdict missing from it
// would be counted but not shown.
constexpr ScreeningVerdict kAllVerdicts[] = {ScreeningVerdict::Normal, ScreeningVerdict::Elevated,
                                             ScreeningVerdict::Low, ScreeningVerdict::Retry};

template <class T>
double valueOf(const std::function<T()>& source) {
    // An unset source reads as 0, since calling an empty std::function would throw. A bool source
    // gives 1 or 0.
    return source ? static_cast<double>(source()) : 0.0;
}

}  // namespace

void KioskMetrics::onOutcome(const ScreeningOutcome& outcome) {
    MutexLock lock(m_mutex);
    // The verdict's number is the index, so each value has to lie below kVerdicts.
    ++m_screenings[static_cast<int>(outcome.verdict)];
}

void KioskMetrics::onHealth(const KioskHealth& health) {
    MutexLock lock(m_mutex);
    m_health = health;
}

std::string KioskMetrics::text() const {
    uint64_t screenings[kVerdicts];
    KioskHealth health;
    {
        // The lock covers only the copying, so the counts and the health belong to one moment and
        // reporting threads do not wait for the formatting. The sources are called after it is
        // released.
        MutexLock lock(m_mutex);
        std::copy(std::begin(m_screenings), std::end(m_screenings), screenings);
        health = m_health;
    }
    using Kind = PrometheusText::Kind;
    PrometheusText out;
    out.family("thermal_screenings_total", Kind::Counter, "Screening outcomes by verdict.");
    for (ScreeningVerdict verdict : kAllVerdicts)
        out.sample(static_cast<double>(screenings[static_cast<int>(verdict)]),
                   {{"verdict", verdictKey(verdict)}});
    out.family("thermal_device_up", Kind::Gauge, "1 while the device works, 0 while it is lost.");
    out.sample(health.cameraUp ? 1 : 0, {{"device", "camera"}});
    out.sample(health.moduleUp ? 1 : 0, {{"device", "module"}});
    out.family("thermal_ready", Kind::Gauge, "1 while screening is possible.");
    out.sample(health.ready ? 1 : 0);
    out.family("thermal_reference_deviation_celsius", Kind::Gauge,
               "The reference source's reading minus its set temperature (NaN: not seen).");
    // NaN rather than 0, which would read as a reference exactly at its set temperature.
    out.sample(health.referenceDeviationC.value_or(std::nan("")));
    out.family("thermal_frames_total", Kind::Counter, "Camera frames received.");
    out.sample(valueOf(m_sources.frames));
    out.family("thermal_records_unsent", Kind::Gauge,
               "Records not yet acknowledged by the fleet's broker.");
    out.sample(valueOf(m_sources.unsentRecords));
    out.family("thermal_mqtt_connected", Kind::Gauge, "1 while connected to the broker.");
    out.sample(valueOf(m_sources.mqttConnected));
    out.family("thermal_record_write_failures_total", Kind::Counter,
               "Records that could not be written to the database when due.");
    out.sample(valueOf(m_sources.writeFailures));
    return out.text();
}

}  // namespace screen
