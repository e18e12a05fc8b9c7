// Any text as the calibration table, read as calibration-embed reads it at
// build time: reading must neither crash nor accept what does not fit. An
// accepted table gives one record per element of RECORDS, each with offsets
// that unpack to the ranges the table allows; a refused one gives a problem
// and no records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "CalibrationData.h"
#include "CalibrationTable.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TableReading reading = readCalibrationTable(text);
    if (!reading.problem.empty()) {
        require(reading.records.empty(), "a refused table has no records");
        return 0;
    }
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false, false);
    require(document.is_object() && document.contains("RECORDS"), "an accepted table has RECORDS");
    require(reading.records.size() == document["RECORDS"].size(), "one record per element");
    for (size_t i = 0; i < reading.records.size(); ++i) {
        const TableRecord& record = reading.records[i];
        const nlohmann::json& element = document["RECORDS"][i];
        require(record.packed >= 0, "packed offsets do not wrap");
        require(record.irSerial == element["IR_SERIAL"].get<std::string>(), "the record's serial");
        require(record.packed / CALIBRATION_PACK_FACTOR == element["KEY_X"].get<int64_t>() &&
                    record.packed % CALIBRATION_PACK_FACTOR == element["KEY_Y"].get<int64_t>(),
                "the record's offsets");
    }
    return 0;
}
