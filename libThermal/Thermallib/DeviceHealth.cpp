// Device health: the live state of the camera and the module, its reports
// to the host on the event thread, the frame watchdog and self-recovery.
#include <algorithm>
#include <chrono>

#include "ThermalController.h"
#include "ThermalTCMDevice.h"

int64_t ThermalController::steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ThermalController::setDeviceStateDelegate(StateCallback callback) {
    m_pfnDeviceState = callback;
}

int ThermalController::getDeviceState(int device) const {
    if (device != THERMAL_DEVICE_CAMERA && device != THERMAL_DEVICE_MODULE) return -1;
    return m_aDeviceState[device].load();
}

void ThermalController::setAutoReconnect(bool on) {
    m_bAutoReconnect = on;
    if (on) m_lifecycle.wake();
}

// Recording the change and queueing its report under one lock keeps the
// reports in the order of the changes, whichever threads make them.
void ThermalController::setDeviceState(int device, int state) {
    MutexLock lock(m_mtxState);
    if (m_aDeviceState[device].load() == state) return;
    m_aDeviceState[device].store(state);
    const uint64_t generation = m_nStateGeneration;
    m_events.post(
        [this, device, state, generation] { deliverDeviceState(device, state, generation); });
}

// Reports queued before a stop are not delivered (a report that passed its
// check just before is waited for by the Stop on the lifecycle thread).
void ThermalController::resetDeviceStates() {
    MutexLock lock(m_mtxState);
    ++m_nStateGeneration;
    for (std::atomic<int>& state : m_aDeviceState) state.store(THERMAL_STATE_DOWN);
}

// The check runs inside the gate, so that a stop's wait sees a report from
// the moment it may still start.
void ThermalController::deliverDeviceState(int device, int state, uint64_t generation) {
    m_eventGate.run([&] {
        {
            MutexLock lock(m_mtxState);
            if (generation != m_nStateGeneration) return;  // a stop came in between
        }
        if (const StateCallback callback = m_pfnDeviceState.load()) callback(device, state);
    });
}

void ThermalController::onLinkLost() {
    m_bModuleLost = true;
    setDeviceState(THERMAL_DEVICE_MODULE, THERMAL_STATE_DOWN);
    m_lifecycle.wake();
}

SdkEventThread::Clock::time_point ThermalController::checkHealth() {
    m_reaper.joinFinished();
    const int64_t now = steadyMilliseconds();
    int64_t next = watchFrames(now);
    if (m_bAutoReconnect) next = std::min({next, recoverModule(now), recoverCamera(now)});
    if (next == NO_DEADLINE) return SdkEventThread::NEVER;
    return SdkEventThread::Clock::now() +
           std::chrono::milliseconds(std::max<int64_t>(next - now, 0));
}

// A frame only stores its time: the watchdog looks again when the newest
// frame it knows of would be FRAME_SILENCE_MS old.
int64_t ThermalController::watchFrames(int64_t now) {
    if (!m_bStreamOpen) return NO_DEADLINE;
    if (m_aDeviceState[THERMAL_DEVICE_CAMERA].load() != THERMAL_STATE_UP) return NO_DEADLINE;
    const int64_t silentAt = m_nLastFrameMs.load() + FRAME_SILENCE_MS;
    if (now < silentAt) return silentAt;
    setDeviceState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_DOWN);
    return NO_DEADLINE;
}

int64_t ThermalController::recoverModule(int64_t now) {
    if (!m_bModuleWanted || !m_bModuleLost) return NO_DEADLINE;
    if (now >= m_nNextModuleAttemptMs) {
        m_nNextModuleAttemptMs = now + MODULE_RETRY_MS;
        reconnectModule();
        if (!m_bModuleLost) return NO_DEADLINE;
    }
    return m_nNextModuleAttemptMs;
}

// Another accessory may stand behind the port now: its preset is read anew.
void ThermalController::reconnectModule() {
    m_moduleGate.close();
    closeModule();
    if (!openGate(m_moduleGate, m_nLastPlace) || !openModule(true)) return;
    m_bModuleLost = false;
    dropPreset();
    setDeviceState(THERMAL_DEVICE_MODULE, THERMAL_STATE_UP);
}

// A stream that is open may resume by itself when the camera comes back (its
// first frame reports the camera up): it is left alone while the camera
// cannot be found. Once a look finds the camera and still no frame comes for
// CAMERA_SETTLE_MS, or when no stream is open, the camera is linked anew.
int64_t ThermalController::recoverCamera(int64_t now) {
    if (!m_bCameraWanted) return NO_DEADLINE;
    if (m_aDeviceState[THERMAL_DEVICE_CAMERA].load() == THERMAL_STATE_UP) {
        m_nCameraFoundMs = -1;
        return NO_DEADLINE;
    }
    if (m_nCameraFoundMs >= 0) {
        const int64_t settled = m_nCameraFoundMs + CAMERA_SETTLE_MS;
        if (now < settled) return settled;
        m_nCameraFoundMs = -1;
        relinkCamera();
        m_nNextCameraProbeMs = now + CAMERA_PROBE_MS;
        return m_nNextCameraProbeMs;
    }
    if (now < m_nNextCameraProbeMs) return m_nNextCameraProbeMs;
    m_nNextCameraProbeMs = now + CAMERA_PROBE_MS;
    if (!m_bStreamOpen) {
        relinkCamera();
    } else if (m_magService.EnumCameras()) {
        m_nCameraFoundMs = now;
        return now + CAMERA_SETTLE_MS;
    }
    return m_nNextCameraProbeMs;
}

// The camera reports up again at its first frame.
void ThermalController::relinkCamera() { startMag(m_nLastPlace); }
