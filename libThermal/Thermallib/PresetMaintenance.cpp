// The preset in the module's EEPROM with the controller's cache of it, the
// module's soft reset and the firmware update's progress reports.
#include "QorEEROMDevice.h"
#include "TCMPresetData.h"
#include "ThermalController.h"
#include "ThermalTCMDevice.h"

bool ThermalController::updatePreset(int offsetX, int offsetY, std::string serialNumber) {
    TCMPresetData preset;
    preset.setOffsetX(offsetX);
    preset.setOffsetY(offsetY);
    preset.setSerial(std::move(serialNumber));
    return getTCMDevice()->getEERomDevice()->writePreset(preset.getData());
}

void ThermalController::preloadEEPOM() {
    MutexLock lock(m_mtxPreset);
    preloadLocked();
}

// Replaces the cache with what the module returns, valid or not. The read comes before the delete,
// so an exception thrown by it leaves the old cache in place.
void ThermalController::preloadLocked() {
    std::vector<unsigned char> bytes = getTCMDevice()->getEERomDevice()->readPreset();
    delete m_pPresetData;
    m_pPresetData = new TCMPresetData(std::move(bytes));
}

// The reference is good only while m_mtxPreset stays locked, since the next preloadLocked or
// dropPreset deletes the object behind it. An invalid preset stays cached too, so the getters
// don't read the module again for it.
const TCMPresetData& ThermalController::cachedPresetLocked() {
    if (!m_pPresetData) preloadLocked();
    return *m_pPresetData;
}

bool ThermalController::hasPreset() {
    MutexLock lock(m_mtxPreset);
    // Reads the module even when the cache is filled; getters called afterwards use what was read
    // here.
    preloadLocked();
    return m_pPresetData->isValid();
}

int ThermalController::getPresetOffsetX() {
    MutexLock lock(m_mtxPreset);
    const TCMPresetData& preset = cachedPresetLocked();
    return preset.isValid() ? preset.getOffsetX() : 0;
}

int ThermalController::getPresetOffsetY() {
    MutexLock lock(m_mtxPreset);
    const TCMPresetData& preset = cachedPresetLocked();
    return preset.isValid() ? preset.getOffsetY() : 0;
}

std::string ThermalController::getPresetSerial() {
    MutexLock lock(m_mtxPreset);
    const TCMPresetData& preset = cachedPresetLocked();
    return preset.isValid() ? preset.getSerial() : std::string();
}

bool ThermalController::softReset() { return getTCMDevice()->getTCMUpdaterDevice()->softReset(); }

void ThermalController::setUpdateCallback(UpdateCallback callback) {
    m_pfnUpdateCallback = callback;
}

void ThermalController::onUpdate(QorTCMUpdaterDevice*, bool success, int progress) {
    // One load serves both the null test and the call, so a setUpdateCallback(nullptr) in between
    // can't lead to a call through null.
    if (const UpdateCallback callback = m_pfnUpdateCallback.load(std::memory_order_acquire))
        m_updateGate.run([&] { callback(success, progress); });
}
