#ifndef THERMAL_CALIBRATIONRECORDS_H
#define THERMAL_CALIBRATIONRECORDS_H

#include <cstddef>
#include <string>
#include <unordered_map>

// Reads the calibration table's records from its JSON text
//   {"RECORDS": [{"IR_SERIAL": <string>, "KEY_X": <int>, "KEY_Y": <int>, ...}, ...]}
// into map, IR_SERIAL -> KEY_X * 1000 + KEY_Y (32-bit, wrapping), later
// records overwriting earlier ones. Elements that are not such records are
// skipped; a text that does not parse as JSON, or has no RECORDS array,
// leaves map as it was. The text is read in one pass without building a
// document, so the table of the product's size loads in about a millisecond.
void readCalibrationRecords(const char* json, size_t length,
                            std::unordered_map<std::string, int>& map);

#endif
