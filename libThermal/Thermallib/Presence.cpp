// Distance reports from the proximity sensor (reader thread) and the
// flat-field correction schedule they drive.
#include "ThermalController.h"

void ThermalController::setNewDistance(DistanceCallback callback) { m_pfnNewDistance = callback; }

void ThermalController::setDistanceError(DistanceErrorCallback callback) {
    m_pfnDistanceError = callback;
}

// A correction starts on a report of nobody once more than 60 s have passed
// since the last one started and more than 5 s since the last measured
// distance. Without a distance callback the reports have no effect at all.
void ThermalController::onDistance(int distance) {
    m_moduleGate.run([&] { reportDistance(distance); });
}

void ThermalController::reportDistance(int distance) {
    const DistanceCallback callback = m_pfnNewDistance.load(std::memory_order_acquire);
    if (!callback) return;
    if (distance < 0) {
        callback(static_cast<float>(distance));
        const uint32_t now = getCurrentTime();
        const uint32_t sinceCorrection = now - m_nLastTriggerTime.load();
        const int64_t sincePresence = static_cast<int64_t>(now) - m_lLastPresenceTime.load();
        if (sinceCorrection > FFC_INTERVAL_MS && sincePresence > FFC_ABSENCE_MS) trigger();
        return;
    }
    m_lLastPresenceTime = static_cast<int64_t>(getCurrentTime());
    float value = static_cast<float>(distance);
    if (unitMode() != 0) value *= MM_TO_INCH;
    callback(value);
}

void ThermalController::onFail() {
    if (const DistanceErrorCallback callback = m_pfnDistanceError.load(std::memory_order_acquire))
        m_moduleGate.run(callback);
}

bool ThermalController::trigger() {
    if (m_magDevice.IsInitialized()) {
        updateTriggerTime(true);
        m_magDevice.TriggerFFC();
    }
    return true;
}
