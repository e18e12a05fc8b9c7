// Device health: the live state of the camera and the module, its reports
// to the host on the event thread, the frame watchdog and self-recovery.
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
    if (on) m_events.wake();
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

// Reports queued before a stop are not delivered, and one that passed its
// check just before is waited for (bounded, like the other callbacks): once
// the stop returns, no report of the stopped devices starts.
void ThermalController::resetDeviceStates() {
    {
        MutexLock lock(m_mtxState);
        ++m_nStateGeneration;
        for (std::atomic<int>& state : m_aDeviceState) state.store(THERMAL_STATE_DOWN);
    }
    m_eventGate.waitUntilIdle(std::chrono::milliseconds(CALLBACK_GRACE_MS));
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
    m_events.wake();
}

bool ThermalController::checkHealth() {
    const int64_t now = steadyMilliseconds();
    const bool cameraUp = m_aDeviceState[THERMAL_DEVICE_CAMERA].load() == THERMAL_STATE_UP;
    const int64_t silence = now - m_nLastFrameMs.load();
    if (m_bStreamOpen && cameraUp && silence >= FRAME_SILENCE_MS)
        setDeviceState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_DOWN);
    if (m_bAutoReconnect) {
        if (m_bModuleWanted && m_bModuleLost && now >= m_nNextModuleAttemptMs) {
            m_nNextModuleAttemptMs = now + MODULE_RETRY_MS;
            reconnectModule();
        }
        if (m_bCameraWanted && !cameraUp && silence >= FRAME_SILENCE_MS &&
            now >= m_nNextCameraAttemptMs) {
            m_nNextCameraAttemptMs = now + CAMERA_RETRY_MS;
            reopenCamera();
        }
    }
    return m_bStreamOpen || m_bCameraWanted || (m_bModuleWanted && m_bModuleLost);
}

// Another accessory may stand behind the port now: its preset is read anew.
void ThermalController::reconnectModule() {
    FairLock lock(m_mtxLifecycle);
    if (!m_bModuleWanted || !m_bModuleLost) return;
    if (!openModule(true)) return;
    m_bModuleLost = false;
    dropPreset();
    setDeviceState(THERMAL_DEVICE_MODULE, THERMAL_STATE_UP);
}

// The camera reports up again at its first frame.
void ThermalController::reopenCamera() {
    FairLock lock(m_mtxLifecycle);
    if (!m_bCameraWanted) return;
    m_streamGate.close();
    stopMag();
    startMag();
}
