// Default calibration offsets: the preset's when it is valid, else the
// compiled-in table's entry for the linked camera, else a fixed pair.
#include <nlohmann/json.hpp>

#include "CalibrationData.h"
#include "TCMPresetData.h"
#include "ThermalController.h"

namespace {
constexpr int PACK_FACTOR = 1000;
constexpr int FALLBACK_X = 107;
constexpr int FALLBACK_Y = 104;

bool isRecord(const nlohmann::json& record) {
    if (!record.is_object()) return false;
    const auto serial = record.find("IR_SERIAL");
    const auto x = record.find("KEY_X");
    const auto y = record.find("KEY_Y");
    return serial != record.end() && serial->is_string() && x != record.end() &&
           x->is_number_integer() && y != record.end() && y->is_number_integer();
}

// KEY_X * 1000 + KEY_Y in 32-bit arithmetic, wrapping instead of overflowing.
int pack(const nlohmann::json& record) {
    const auto x = static_cast<uint32_t>(record["KEY_X"].get<int64_t>());
    const auto y = static_cast<uint32_t>(record["KEY_Y"].get<int64_t>());
    return static_cast<int>(x * PACK_FACTOR + y);
}
}  // namespace

void ThermalController::loadCalibrationJson() { loadCalibration(xy_json, xy_json_length); }

void ThermalController::loadCalibration(const char* json, size_t length) {
    const nlohmann::json document =
        nlohmann::json::parse(json, json + length, nullptr, /*allow_exceptions=*/false,
                              /*ignore_comments=*/false);
    if (!document.is_object()) return;
    const auto records = document.find("RECORDS");
    if (records == document.end() || !records->is_array()) return;
    // Later records overwrite earlier ones: the last record of a serial wins.
    for (const nlohmann::json& record : *records)
        if (isRecord(record))
            m_mapCalibration[record["IR_SERIAL"].get<std::string>()] = pack(record);
}

std::vector<int> ThermalController::getDefaultCalibration() {
    {
        std::lock_guard<std::mutex> lock(m_mtxPreset);
        const TCMPresetData& preset = cachedPresetLocked();
        if (preset.isValid()) return {preset.getOffsetX(), preset.getOffsetY()};
    }
    const auto entry = m_mapCalibration.find(getInnerIRCameraSerial());
    if (entry == m_mapCalibration.end()) return {FALLBACK_X, FALLBACK_Y};
    return {entry->second / PACK_FACTOR, entry->second % PACK_FACTOR};
}
