#ifndef THERMAL_CALIBRATIONDATA_H
#define THERMAL_CALIBRATIONDATA_H

#include <cstddef>
#include <string_view>

// A camera's default offsets KEY_X and KEY_Y as one value,
// KEY_X * CALIBRATION_PACK_FACTOR + KEY_Y, with KEY_Y below the factor and the
// value within int.
constexpr int CALIBRATION_PACK_FACTOR = 1000;

// One record of the calibration table: the camera's serial and its packed
// offsets.
struct CalibrationRecord {
    std::string_view irSerial;
    int packed;
};

// The calibration table compiled into the library, its records in table
// order, generated at build time by calibration-embed from the file named by
// THERMAL_CALIBRATION_JSON.
extern const CalibrationRecord calibration_records[];
extern const size_t calibration_record_count;

#endif
