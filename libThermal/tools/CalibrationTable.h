#ifndef THERMAL_CALIBRATIONTABLE_H
#define THERMAL_CALIBRATIONTABLE_H

#include <string>
#include <vector>

// One record of the table as calibration-embed writes it into the library.
struct TableRecord {
    std::string irSerial;
    int packed;  // KEY_X * CALIBRATION_PACK_FACTOR + KEY_Y
};

// The outcome of reading a calibration table: its records in table order, or
// the problem that makes the table unusable.
struct TableReading {
    std::vector<TableRecord> records;
    std::string problem;  // empty when the table has the expected form
};

// Reads a calibration table's JSON text. The expected form: an object whose
// member RECORDS is an array of objects, each with IR_SERIAL (string), KEY_X
// (integer >= 0) and KEY_Y (integer from 0 below CALIBRATION_PACK_FACTOR)
// whose packed value fits in int (32 bits); SERIAL, when present, is a
// string. Of a member given twice, the last value counts. On any other form
// the problem names the first offending record and records is empty.
TableReading readCalibrationTable(const std::string& text);

#endif
