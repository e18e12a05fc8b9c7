#ifndef THERMAL_CALIBRATIONRECORDS_H
#define THERMAL_CALIBRATIONRECORDS_H

#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "CalibrationData.h"

// Adds count records to map, IR serial -> packed offsets, in their order: a
// later record of a serial overwrites an earlier one. The map's keys are the
// records' own serials, so the records must outlive the map.
void addCalibrationRecords(const CalibrationRecord* records, size_t count,
                           std::unordered_map<std::string_view, int>& map);

#endif
