// The preset in the emulated EEPROM through the controller's cache.
#include <cstring>
#include <string>

#include "E2eSupport.h"

namespace {

// Both offsets are big-endian 32-bit values: 00 00 00 0A is 10, and FF FF FF FD is -3 in two's
// complement. The serial starts at byte 12.
const sim::Bytes kExampleRecord = [] {
    sim::Bytes record = {0x51, 0x4F, 0x52, 0x01, 0x00, 0x00, 0x00, 0x0A,
                         0xFF, 0xFF, 0xFF, 0xFD, 0x41, 0x42, 0x31, 0x32};
    // Each resize fills only the bytes it adds, so the order matters: zeros pad the serial to 16
    // bytes (12 to 27), then 0xFF fills up to the 96 bytes of the record.
    record.resize(28, 0x00);
    record.resize(96, 0xFF);
    return record;
}();

constexpr uint8_t SUB_READ = 0x10;
constexpr uint8_t SUB_WRITE = 0x11;

class Preset : public e2e::WithModule {};

TEST_F(Preset, UpdateSendsTheRecordAndHasPresetReadsItBack) {
    ASSERT_TRUE(UpdatePreset(10, -3, "AB12"));
    const auto writes = framesWithSub(SUB_WRITE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(sim::frameExtra(writes[0]), kExampleRecord);
    EXPECT_EQ(m_module.eeprom(), kExampleRecord);

    EXPECT_TRUE(HasPreset());
    EXPECT_EQ(GetPresetOffsetX(), 10);
    EXPECT_EQ(GetPresetOffsetY(), -3);
    char serial[32] = {};
    GetPresetSerial(serial);
    // All 32 bytes are compared, so anything but NUL after the four characters fails.
    EXPECT_EQ(std::string(serial, sizeof serial), std::string("AB12") + std::string(28, '\0'));
    int offsets[2];
    GetDefaultCalibration(offsets);
    EXPECT_EQ(offsets[0], 10);
    EXPECT_EQ(offsets[1], -3);
}

TEST_F(Preset, CachedRecordAnswersUntilHasPresetOrStop) {
    EXPECT_EQ(GetPresetOffsetX(), 0);  // empty EEPROM read and cached
    ASSERT_TRUE(UpdatePreset(7, 8, "C"));
    EXPECT_EQ(GetPresetOffsetX(), 0);  // still the cached record
    // One read served both getters, and the write in between caused none.
    EXPECT_EQ(framesWithSub(SUB_READ).size(), 1u);
    EXPECT_TRUE(HasPreset());
    EXPECT_EQ(GetPresetOffsetX(), 7);
    // HasPreset made the second read and refreshed the cache that the getter then used.
    EXPECT_EQ(framesWithSub(SUB_READ).size(), 2u);

    Stop();
    ASSERT_TRUE(Start());
    char serial[32] = {};
    GetPresetSerial(serial);  // the cache went with Stop: read again
    EXPECT_STREQ(serial, "C");
    EXPECT_EQ(framesWithSub(SUB_READ).size(), 3u);
}

TEST_F(Preset, HasPresetReadsTheModuleEveryTime) {
    EXPECT_FALSE(HasPreset());
    EXPECT_FALSE(HasPreset());
    EXPECT_EQ(framesWithSub(SUB_READ).size(), 2u);
}

TEST_F(Preset, LongSerialIsStoredAsItsFirstSixteenCharacters) {
    // Twenty letters go in; A to P are the sixteen that fit the field.
    ASSERT_TRUE(UpdatePreset(1, 1, "ABCDEFGHIJKLMNOPQRST"));
    ASSERT_TRUE(HasPreset());
    char serial[32];
    memset(serial, 0, sizeof serial);
    GetPresetSerial(serial);
    EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOP");
}

TEST_F(Preset, RefusedOrUnansweredWriteReportsFalse) {
    // Each fault is armed for one reply, so the third write shows that the controller recovers
    // after a refusal and a timeout.
    m_module.failReplies(SUB_WRITE, 1);
    EXPECT_FALSE(UpdatePreset(1, 2, "X"));
    m_module.withholdReplies(SUB_WRITE, 1);
    EXPECT_FALSE(UpdatePreset(1, 2, "X"));
    EXPECT_TRUE(UpdatePreset(1, 2, "X"));
}

TEST_F(Preset, NullSerialIsRefusedWithoutSending) {
    EXPECT_FALSE(UpdatePreset(1, 2, nullptr));
    EXPECT_TRUE(framesWithSub(SUB_WRITE).empty());
}

TEST_F(Preset, ValidPresetWinsOverTheCalibrationTable) {
    ASSERT_TRUE(UpdatePreset(-3, 250, "Z"));
    ASSERT_TRUE(HasPreset());
    int offsets[2];
    GetDefaultCalibration(offsets);
    EXPECT_EQ(offsets[0], -3);
    EXPECT_EQ(offsets[1], 250);
}

}  // namespace
