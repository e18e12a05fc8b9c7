/*
 * Collects the kiosk's figures from listener calls and renders them as one metrics page on
 * request. The callbacks change a single set of figures under a mutex; text() copies that set
 * under the same mutex and formats the copy after letting go. Frames, write failures and the
 * broker's figures are not stored here but asked of their sources during each text(). The page
 * therefore mixes one consistent snapshot with values read slightly later.
 */
#include "fleet/KioskMetrics.h"

#include <algorithm>
#include <cmath>

#include "fleet/PrometheusText.h"

namespace screen {

namespace {

// text() walks this list, so a verdict that has not occurred yet still gets a sample of 0. A new
// verdict has to be added here and in kVerdicts, which sizes the counters.
constexpr ScreeningVerdict kAllVerdicts[] = {ScreeningVerdict::Normal, ScreeningVerdict::Elevated,
                                             ScreeningVerdict::Low, ScreeningVerdict::Retry};

template <class T>
double valueOf(const std::function<T()>& source) {
    // Calling an empty std::function would throw, hence the test. A bool source comes out as 0 or
    // 1.
    return source ? static_cast<double>(source()) : 0.0;
}

// A temperature as people read it: to 0.01 °C, without the noise of the
// float it was measured in.
double hundredths(double celsius) { return std::round(celsius * 100.0) / 100.0; }

double secondsOf(int64_t ms) { return static_cast<double>(ms) / 1000.0; }

// "1.2.2" of 10202.
std::string dottedVersion(int version) {
    // For 10202: 10202 / 10000 = 1, 10202 / 100 % 100 = 102 % 100 = 2, and 10202 % 100 = 2.
    return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
           std::to_string(version % 100);
}

}  // namespace

void KioskMetrics::setBuildInfo(int sdkVersion, const KioskFacts& facts) {
    MutexLock lock(m_mutex);
    m_figures.facts = facts;
    m_figures.sdkVersion = dottedVersion(sdkVersion);
}

void KioskMetrics::onOutcome(const ScreeningOutcome& outcome) {
    const int64_t now = m_clock();
    MutexLock lock(m_mutex);
    // The verdict's integer value is the index and is not range-checked: it must lie in 0 to
    // kVerdicts - 1.
    ++m_figures.screenings[static_cast<int>(outcome.verdict)];
    m_figures.lastScreeningMs = now;
}

void KioskMetrics::onDeviceEvent(const DeviceEvent& event) {
    // Only losses are counted; a device coming back shows through onHealth() instead.
    if (event.event != "lost") return;
    MutexLock lock(m_mutex);
    if (event.device == "camera") ++m_figures.cameraLosses;
    if (event.device == "module") ++m_figures.moduleLosses;
}

void KioskMetrics::onHealth(const KioskHealth& health) {
    MutexLock lock(m_mutex);
    m_figures.health = health;
}

std::string KioskMetrics::text() const {
    Figures f;
    {
        MutexLock lock(m_mutex);
        f = m_figures;
    }
    using Kind = PrometheusText::Kind;
    PrometheusText out;
    // dottedVersion() never returns an empty string (0 gives "0.0.0"), so empty means
    // setBuildInfo() has not run.
    if (!f.sdkVersion.empty()) {  // known once the devices run
        out.family("thermal_build_info", Kind::Gauge,
                   "What the kiosk runs: the SDK's version, the module's firmware, the camera's "
                   "serial and the kiosk's id; always 1.");
        out.sample(1, {{"sdk", f.sdkVersion},
                       {"firmware", f.facts.moduleFirmware},
                       {"camera_serial", f.facts.cameraSerial},
                       {"kiosk_id", f.facts.kioskId}});
    }
    out.family("thermal_screenings_total", Kind::Counter, "Screening outcomes by verdict.");
    for (ScreeningVerdict verdict : kAllVerdicts)
        out.sample(static_cast<double>(f.screenings[static_cast<int>(verdict)]),
                   {{"verdict", verdictKey(verdict)}});
    // Left out until the first outcome, as a 0 would read as a screening in 1970.
    if (f.lastScreeningMs) {
        out.family("thermal_last_screening_timestamp_seconds", Kind::Gauge,
                   "Unix time of the last screening outcome.");
        out.sample(secondsOf(*f.lastScreeningMs));
    }
    out.family("thermal_device_up", Kind::Gauge, "1 while the device works, 0 while it is lost.");
    out.sample(f.health.cameraUp ? 1 : 0, {{"device", "camera"}});
    out.sample(f.health.moduleUp ? 1 : 0, {{"device", "module"}});
    out.family("thermal_device_losses_total", Kind::Counter, "Times the device was lost.");
    out.sample(static_cast<double>(f.cameraLosses), {{"device", "camera"}});
    out.sample(static_cast<double>(f.moduleLosses), {{"device", "module"}});
    out.family("thermal_ready", Kind::Gauge, "1 while screening is possible.");
    out.sample(f.health.ready ? 1 : 0);
    out.family("thermal_reference_deviation_celsius", Kind::Gauge,
               "The reference source's reading minus its set temperature (NaN: not seen).");
    out.sample(f.health.referenceDeviationC ? hundredths(*f.health.referenceDeviationC)
                                            : std::nan(""));
    out.family("thermal_frames_total", Kind::Counter, "Camera frames received.");
    out.sample(valueOf(m_sources.frames));
    out.family("thermal_record_write_failures_total", Kind::Counter,
               "Records that could not be written to the database when due.");
    out.sample(valueOf(m_sources.writeFailures));
    if (!m_sources.mqtt) return out.text();

    const Sources::Mqtt& mqtt = *m_sources.mqtt;
    out.family("thermal_records_unsent", Kind::Gauge,
               "Records not yet acknowledged by the fleet's broker.");
    out.sample(valueOf(mqtt.unsentRecords));
    const int64_t oldestMs = mqtt.oldestUnsentMs ? mqtt.oldestUnsentMs() : 0;
    out.family("thermal_records_oldest_unsent_age_seconds", Kind::Gauge,
               "Age of the oldest record not yet acknowledged by the broker (0: none).");
    // The clamp matters when the wall clock was set back: with now at 5000 ms and the oldest
    // record at 7000 ms, the age is 0, not -2 s.
    out.sample(oldestMs ? secondsOf(std::max<int64_t>(0, m_clock() - oldestMs)) : 0.0);
    out.family("thermal_mqtt_connected", Kind::Gauge, "1 while connected to the broker.");
    out.sample(valueOf(mqtt.connected));
    out.family("thermal_mqtt_reconnects_total", Kind::Counter,
               "Connections to the broker made again after it was lost.");
    // This counter is an atomic outside the figures, so countReconnect() needs no lock; relaxed
    // order suffices because no other data depends on it.
    out.sample(static_cast<double>(m_reconnects.load(std::memory_order_relaxed)));
    return out.text();
}

}  // namespace screen
