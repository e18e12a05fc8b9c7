// Any text as the calibration table: reading its records must neither crash
// nor misread them. Every input is read into a map of its own (so that the
// memory stays flat however many serials the inputs name), which already
// holds one entry: a text that does not parse, or has no RECORDS array,
// must leave it as it was; otherwise every well-formed record must be in the
// map, the last one for a serial winning, and nothing else may be added.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "CalibrationRecords.h"

namespace {

using Map = std::unordered_map<std::string, int>;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// A serial no record can name: JSON strings are valid UTF-8.
const std::string kEarlierSerial = "\xFF earlier";
constexpr int kEarlierValue = 123456;

// The map the records stand for, read from the parsed document; false when
// the text is no table.
bool expectedRecords(const char* text, size_t size, Map& expected) {
    const nlohmann::json document = nlohmann::json::parse(text, text + size, nullptr, false, false);
    if (!document.is_object() || !document.contains("RECORDS") || !document["RECORDS"].is_array())
        return false;
    for (const nlohmann::json& record : document["RECORDS"]) {
        if (!record.is_object() || !record.contains("IR_SERIAL") || !record.contains("KEY_X") ||
            !record.contains("KEY_Y"))
            continue;
        const nlohmann::json& serial = record["IR_SERIAL"];
        const nlohmann::json& x = record["KEY_X"];
        const nlohmann::json& y = record["KEY_Y"];
        if (!serial.is_string() || !x.is_number_integer() || !y.is_number_integer()) continue;
        const uint32_t packed = static_cast<uint32_t>(x.get<int64_t>()) * 1000u +
                                static_cast<uint32_t>(y.get<int64_t>());
        expected[serial.get<std::string>()] = static_cast<int>(packed);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Map map{{kEarlierSerial, kEarlierValue}};
    readCalibrationRecords(text, size, map);
    Map expected{{kEarlierSerial, kEarlierValue}};
    expectedRecords(text, size, expected);
    require(map == expected, "the records as the table holds them, the last for a serial winning");
    return 0;
}
