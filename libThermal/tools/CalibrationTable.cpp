/*
 * Turns a calibration table's JSON text into records whose two offsets are packed into one int.
 * The text is parsed as a whole, then the records are checked in table order, and the first one at
 * fault ends the reading. An empty problem string means success at both levels, for a single
 * record and for the table, so no failure may come with an empty text.
 */
#include "CalibrationTable.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "CalibrationData.h"

namespace {

// Held as uint64_t so that the range check on the packed value runs in unsigned 64-bit arithmetic.
constexpr uint64_t PACKED_MAX = std::numeric_limits<int>::max();

// The member's value when it is an integer from 0 to max.
std::optional<uint64_t> boundedInteger(const nlohmann::json& record, const char* name,
                                       uint64_t max) {
    const auto member = record.find(name);
    if (member == record.end() || !member->is_number_integer()) return std::nullopt;
    // The parser stores a plain non-negative integer as unsigned and a negative one as signed, so
    // each kind is read in its own type. A number with a fraction, even 1.0, is not an integer and
    // was refused above.
    if (member->is_number_unsigned()) {
        const uint64_t value = member->get<uint64_t>();
        return value <= max ? std::optional<uint64_t>(value) : std::nullopt;
    }
    const int64_t value = member->get<int64_t>();
    if (value < 0 || static_cast<uint64_t>(value) > max) return std::nullopt;
    return static_cast<uint64_t>(value);
}

// The record's problem, or the record itself.
std::string readRecord(const nlohmann::json& record, TableRecord& out) {
    if (!record.is_object()) return "is not an object";
    const auto serial = record.find("IR_SERIAL");
    if (serial == record.end() || !serial->is_string()) return "has no string IR_SERIAL";
    const std::string name = "(IR_SERIAL " + serial->dump() + ")";
    const auto x = boundedInteger(record, "KEY_X", std::numeric_limits<uint64_t>::max());
    if (!x) return name + " has no KEY_X integer >= 0";
    const auto y = boundedInteger(record, "KEY_Y", CALIBRATION_PACK_FACTOR - 1);
    if (!y)
        return name + " has no KEY_Y integer from 0 to " +
               std::to_string(CALIBRATION_PACK_FACTOR - 1);
    // Dividing the limit avoids a product that could itself overflow, as KEY_X may be any 64-bit
    // value. If the factor were 1000, KEY_X 2147483 would pass with KEY_Y 647, giving exactly
    // 2147483647, and be refused with 648.
    if (*x > (PACKED_MAX - *y) / CALIBRATION_PACK_FACTOR)
        return name + " has KEY_X " + std::to_string(*x) + " and KEY_Y " + std::to_string(*y) +
               ": KEY_X * " + std::to_string(CALIBRATION_PACK_FACTOR) + " + KEY_Y wraps in 32 bits";
    const auto extra = record.find("SERIAL");
    if (extra != record.end() && !extra->is_string())
        return name + " has a SERIAL that is not a string";
    // The output is filled only once every check has passed.
    out.irSerial = serial->get<std::string>();
    out.packed = static_cast<int>(*x * CALIBRATION_PACK_FACTOR + *y);
    return std::string();
}

TableReading unusable(std::string problem) { return TableReading{{}, std::move(problem)}; }

}  // namespace

TableReading readCalibrationTable(const std::string& text) {
    nlohmann::json document;
    try {
        // The arguments after the text mean no parser callback, exceptions on errors, and comments
        // in the JSON treated as syntax errors.
        document = nlohmann::json::parse(text, nullptr, true, false);
    } catch (const nlohmann::json::exception& error) {  // a syntax error or a number too large
        return unusable(std::string("is not valid JSON: ") + error.what());
    }
    if (!document.is_object()) return unusable("is not a JSON object");
    const auto records = document.find("RECORDS");
    if (records == document.end() || !records->is_array()) return unusable("has no RECORDS array");
    TableReading reading;
    reading.records.resize(records->size());
    for (size_t i = 0; i < records->size(); ++i) {
        const std::string problem = readRecord((*records)[i], reading.records[i]);
        // Answers a fresh reading, so records already filled are dropped and none come with a
        // problem.
        if (!problem.empty()) return unusable("record " + std::to_string(i) + " " + problem);
    }
    return reading;
}
