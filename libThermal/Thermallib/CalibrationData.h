#ifndef THERMAL_CALIBRATIONDATA_H
#define THERMAL_CALIBRATIONDATA_H

#include <cstddef>

// The calibration table compiled into the library: a zero-terminated JSON
// text {"RECORDS": [{"IR_SERIAL": ..., "KEY_X": ..., "KEY_Y": ...}, ...]},
// generated at build time from the file named by THERMAL_CALIBRATION_JSON.
extern const char xy_json[];
// Length of the text without its terminating zero.
extern const size_t xy_json_length;

#endif
