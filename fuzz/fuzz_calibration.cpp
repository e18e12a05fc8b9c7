// Any text as the calibration table: loading it must neither crash nor
// misread it. Without a linked camera the controller looks up the empty
// serial, so a text that parses and holds records for "" decides the default
// calibration: the last such record wins.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "ThermalController.h"
#include "magsim.h"

namespace {

ThermalController* g_controller = nullptr;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The offsets that the last well-formed record for serial "" stands for.
std::optional<std::vector<int>> expectedForEmptySerial(const char* text, size_t size) {
    const nlohmann::json document = nlohmann::json::parse(text, text + size, nullptr, false, false);
    if (!document.is_object() || !document.contains("RECORDS") || !document["RECORDS"].is_array())
        return std::nullopt;
    std::optional<std::vector<int>> expected;
    for (const nlohmann::json& record : document["RECORDS"]) {
        if (!record.is_object() || !record.contains("IR_SERIAL") || !record.contains("KEY_X") ||
            !record.contains("KEY_Y"))
            continue;
        const nlohmann::json& serial = record["IR_SERIAL"];
        const nlohmann::json& x = record["KEY_X"];
        const nlohmann::json& y = record["KEY_Y"];
        if (!serial.is_string() || serial != "" || !x.is_number_integer() || !y.is_number_integer())
            continue;
        const uint32_t packed = static_cast<uint32_t>(x.get<int64_t>()) * 1000u +
                                static_cast<uint32_t>(y.get<int64_t>());
        const int value = static_cast<int>(packed);
        expected = std::vector<int>{value / 1000, value % 1000};
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    magsim_set_auto_frames(0);
    g_controller = ThermalController::getInstance();
    // Fills the preset cache once (the module is absent: an invalid record,
    // after one request timeout), so that later lookups go to the table.
    g_controller->getDefaultCalibration();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    g_controller->loadCalibration(text, size);
    const std::vector<int> offsets = g_controller->getDefaultCalibration();
    require(offsets.size() == 2, "two offsets");
    if (const auto expected = expectedForEmptySerial(text, size))
        require(offsets == *expected, "the last record for the serial wins");
    return 0;
}
