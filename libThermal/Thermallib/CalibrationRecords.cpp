/*
 * Merges calibration records into a map keyed by serial, reserving room for all of them first to
 * avoid repeated rehashing.
 */
#include "CalibrationRecords.h"

void addCalibrationRecords(const CalibrationRecord* records, size_t count,
                           std::unordered_map<std::string_view, int>& map) {
    map.reserve(map.size() + count);
    for (size_t i = 0; i < count; ++i) map.insert_or_assign(records[i].irSerial, records[i].packed);
}
