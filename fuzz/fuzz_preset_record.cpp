// The preset record: decoding any bytes, and the round trip of what decodes
// or is set through encoding and decoding again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TCMPresetData.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool sameFields(const TCMPresetData& a, const TCMPresetData& b) {
    return a.getOffsetX() == b.getOffsetX() && a.getOffsetY() == b.getOffsetY() &&
           a.getSerial() == b.getSerial();
}

// The stored form of any record: magic, our version, the fill behind the
// serial; and it decodes to the very fields it was made of.
void checkEncoded(TCMPresetData record) {
    const std::vector<unsigned char> stored = record.getData();
    require(stored.size() >= static_cast<size_t>(TCMPresetData::DATA_SIZE), "stored form complete");
    require(std::memcmp(stored.data(), "QOR", 3) == 0, "stored form carries the magic");
    require(stored[3] == TCMPresetData::VERSION, "stored form carries our version");
    require(
        std::all_of(stored.begin() + 28, stored.end(), [](unsigned char b) { return b == 0xFF; }),
        "fill behind the serial");
    const TCMPresetData decoded(stored);
    require(decoded.isValid(), "stored form is valid");
    require(sameFields(decoded, record), "stored form decodes to the same fields");
}

void checkDecoded(const std::vector<unsigned char>& bytes) {
    const TCMPresetData record(bytes);
    const bool magic = bytes.size() >= 3 && std::memcmp(bytes.data(), "QOR", 3) == 0;
    require(record.isValid() == magic, "valid exactly with the magic");
    require(record.getRawData().size() == std::max<size_t>(bytes.size(), TCMPresetData::DATA_SIZE),
            "raw data padded to the stored size");
    require(record.getSerial().size() <= static_cast<size_t>(TCMPresetData::SERIAL_LENGTH),
            "serial within 16 characters");
    require(record.getSerial().find('\0') == std::string::npos, "serial ends at its first zero");
    if (!record.isValid() || record.getRawData()[3] == 0) {
        // Nothing decoded: the fields keep their defaults.
        require(sameFields(record, TCMPresetData()), "undecoded fields stay at their defaults");
    }
    checkEncoded(record);
}

// Fields set by the host: the serial is stored up to its first zero, at most
// 16 characters.
void checkSet(const uint8_t* data, size_t size) {
    if (size < 8) return;
    int32_t x;
    int32_t y;
    std::memcpy(&x, data, 4);
    std::memcpy(&y, data + 4, 4);
    const std::string serial(reinterpret_cast<const char*>(data + 8), size - 8);
    TCMPresetData record;
    record.setOffsetX(x);
    record.setOffsetY(y);
    record.setSerial(serial);
    const TCMPresetData decoded(record.getData());
    const std::string kept = serial.substr(0, std::min(serial.find('\0'), size_t{16}));
    require(decoded.isValid() && decoded.getOffsetX() == x && decoded.getOffsetY() == y &&
                decoded.getSerial() == kept,
            "set fields survive the stored form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkDecoded(std::vector<unsigned char>(data, data + size));
    checkSet(data, size);
    return 0;
}
