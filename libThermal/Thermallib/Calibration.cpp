// Default calibration offsets: the preset's when it is valid, else the
// compiled-in table's entry for the linked camera, else a fixed pair.
#include "CalibrationData.h"
#include "CalibrationRecords.h"
#include "TCMPresetData.h"
#include "ThermalController.h"

namespace {
constexpr int FALLBACK_X = 107;
constexpr int FALLBACK_Y = 104;
}  // namespace

void ThermalController::loadCompiledCalibration() {
    loadCalibration(calibration_records, calibration_record_count);
}

void ThermalController::loadCalibration(const CalibrationRecord* records, size_t count) {
    addCalibrationRecords(records, count, m_mapCalibration);
}

std::vector<int> ThermalController::getDefaultCalibration() {
    {
        MutexLock lock(m_mtxPreset);
        const TCMPresetData& preset = cachedPresetLocked();
        if (preset.isValid()) return {preset.getOffsetX(), preset.getOffsetY()};
    }
    const auto entry = m_mapCalibration.find(getInnerIRCameraSerial());
    if (entry == m_mapCalibration.end()) return {FALLBACK_X, FALLBACK_Y};
    return {entry->second / CALIBRATION_PACK_FACTOR, entry->second % CALIBRATION_PACK_FACTOR};
}
