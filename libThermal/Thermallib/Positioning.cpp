// Turning the camera: motor requests with the camera's automatic flat-field
// correction held off while the request waits, and the motor's events.
#include "ThermalController.h"
#include "ThermalTCMDevice.h"

namespace {
constexpr int FFC_MODE_AUTOMATIC = 0;
constexpr int FFC_MODE_OFF = 1;
}  // namespace

void ThermalController::enableFFC(bool enable) {
    if (m_magDevice.IsInitialized())
        m_magDevice.SetFFCMode(enable ? FFC_MODE_AUTOMATIC : FFC_MODE_OFF);
}

// The module's answer only confirms the request, so the result is true
// whatever it answered.
template <class Request>
bool ThermalController::withFFCHeld(Request request) {
    const std::shared_ptr<ThermalTCMDevice> device = getTCMDevice();
    QorMotorDevice* motor = device->getMotorDevice();
    if (!motor) return true;
    enableFFC(false);
    request(*motor);
    enableFFC(true);
    return true;
}

bool ThermalController::rotate(int angle) {
    return withFFCHeld([angle](QorMotorDevice& motor) { motor.rotate(angle); });
}

bool ThermalController::limitReset() {
    return withFFCHeld([](QorMotorDevice& motor) { motor.limitReset(); });
}

void ThermalController::onMotorDone() { enableFFC(true); }

void ThermalController::onPlace(bool placed) {
    if (const LimitCallback callback = m_pfnLimitEvent.load(std::memory_order_acquire))
        m_moduleGate.run([&] { callback(placed); });
}

void ThermalController::setLimitEventListener(LimitCallback callback) {
    m_pfnLimitEvent = callback;
}
