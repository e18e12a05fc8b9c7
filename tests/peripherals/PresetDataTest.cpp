/*
 * Pins down the stored form of a TCMPresetData record and how it is read back. Bytes 0 to 2 hold
 * the magic, byte 3 the version, 4 to 7 offset X, 8 to 11 offset Y, 12 to 27 the serial, and 0xFF
 * fills the rest up to 96. The constructor decodes given bytes and keeps them for getRawData,
 * while getData encodes the current fields anew. Most tests therefore change single bytes of
 * exampleRecord() or send values through both directions with roundTrip.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PresetTestData.h"
#include "TCMPresetData.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Changes the version byte alone, so the magic and the stored fields stay those of the example.
Bytes withHeader(unsigned char version) {
    Bytes bytes = exampleRecord();
    bytes[3] = version;
    return bytes;
}

// Encodes with one record and decodes with a second, so the values read back come from the bytes
// and not from the setters.
TCMPresetData roundTrip(int x, int y, const std::string& serial) {
    TCMPresetData record;
    record.setOffsetX(x);
    record.setOffsetY(y);
    record.setSerial(serial);
    return TCMPresetData(record.getData());
}

TEST(PresetData, DefaultRecordIsAnErasedBlock) {
    TCMPresetData record;
    EXPECT_EQ(record.getRawData(), Bytes(96, 0xFF));
    EXPECT_FALSE(record.isValid());
    EXPECT_EQ(record.getOffsetX(), 0);
    EXPECT_EQ(record.getOffsetY(), 0);
    EXPECT_EQ(record.getSerial(), "");
}

TEST(PresetData, EncodesTheExampleByteForByte) {
    TCMPresetData record;
    record.setOffsetX(10);
    record.setOffsetY(-3);
    record.setSerial("AB12");
    EXPECT_EQ(record.getData(), exampleRecord());
    EXPECT_FALSE(record.isValid()) << "encoding alone does not make a record valid";
}

TEST(PresetData, DecodesTheExample) {
    TCMPresetData record(exampleRecord());
    EXPECT_TRUE(record.isValid());
    EXPECT_EQ(record.getOffsetX(), 10);
    EXPECT_EQ(record.getOffsetY(), -3);
    EXPECT_EQ(record.getSerial(), "AB12");
}

TEST(PresetData, BlocksWithoutTheMagicAreNotValidAndKeepDefaults) {
    Bytes wrongMagic = exampleRecord();
    // The example holds 0x52 here; one wrong magic byte is enough to leave all fields at their
    // defaults.
    wrongMagic[2] = 0x53;
    for (const Bytes& bytes : {Bytes(96, 0xFF), Bytes(96, 0x00), wrongMagic}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        TCMPresetData record(bytes);
        EXPECT_FALSE(record.isValid());
        EXPECT_EQ(record.getOffsetX(), 0);
        EXPECT_EQ(record.getOffsetY(), 0);
        EXPECT_EQ(record.getSerial(), "");
    }
}

TEST(PresetData, VersionZeroIsValidWithDefaults) {
    // The bytes still hold 10, -3 and "AB12", so the defaults show that version 0 makes the
    // decoder skip the fields.
    TCMPresetData record(withHeader(0));
    EXPECT_TRUE(record.isValid());
    EXPECT_EQ(record.getOffsetX(), 0);
    EXPECT_EQ(record.getOffsetY(), 0);
    EXPECT_EQ(record.getSerial(), "");
}

TEST(PresetData, NewerVersionsDecodeAsVersionOne) {
    for (unsigned char version : {1, 2, 7, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(version));
        TCMPresetData record(withHeader(version));
        EXPECT_TRUE(record.isValid());
        EXPECT_EQ(record.getOffsetX(), 10);
        EXPECT_EQ(record.getOffsetY(), -3);
        EXPECT_EQ(record.getSerial(), "AB12");
    }
}

TEST(PresetData, OffsetsRoundTripAsBigEndianTwosComplement) {
    // The lowest int is written as -0x7FFFFFFF - 1 because 0x80000000 does not fit an int and
    // would be an unsigned literal.
    const struct {
        int value;
        Bytes stored;
    } cases[] = {
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x7FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
        {-0x7FFFFFFF - 1, {0x80, 0x00, 0x00, 0x00}},
        {0x01020304, {0x01, 0x02, 0x03, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TCMPresetData record = roundTrip(c.value, c.value, "");
        // Both iterators must belong to one vector, so this relies on getRawData returning a
        // reference and not a copy.
        EXPECT_EQ(Bytes(record.getRawData().begin() + 4, record.getRawData().begin() + 8),
                  c.stored);
        EXPECT_EQ(Bytes(record.getRawData().begin() + 8, record.getRawData().begin() + 12),
                  c.stored);
        EXPECT_EQ(record.getOffsetX(), c.value);
        EXPECT_EQ(record.getOffsetY(), c.value);
    }
}

TEST(PresetData, SerialIsCutToSixteenBytes) {
    // Twenty characters lose their last four. Exactly sixteen fill the field with no zero byte to
    // end it, and an empty serial is stored as sixteen zeros.
    const struct {
        std::string serial;
        std::string readBack;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"0123456789ABCDEF", "0123456789ABCDEF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        TCMPresetData record = roundTrip(1, 2, c.serial);
        const Bytes& stored = record.getRawData();
        Bytes expected(c.readBack.begin(), c.readBack.end());
        expected.resize(16, 0x00);
        EXPECT_EQ(Bytes(stored.begin() + 12, stored.begin() + 28), expected);
        // The serial field ends at byte 28, which leaves 96 - 28 = 68 bytes of fill.
        EXPECT_EQ(Bytes(stored.begin() + 28, stored.end()), Bytes(68, 0xFF));
        EXPECT_EQ(record.getSerial(), c.readBack);
    }
}

TEST(PresetData, ZeroByteEndsTheSerial) {
    Bytes bytes = exampleRecord();
    bytes[14] = 0x00;  // "AB" 00 "2"
    EXPECT_EQ(TCMPresetData(bytes).getSerial(), "AB");
}

TEST(PresetData, RawDataIsTheBytesAndDataIsReencoded) {
    Bytes bytes = exampleRecord();
    bytes[20] = 0x55;  // past the serial's end, not a field
    bytes[60] = 0x00;  // in the fill
    TCMPresetData record(bytes);
    EXPECT_EQ(record.getRawData(), bytes);
    // The serial ends at the first zero, byte 16, so the 0x55 behind it is never decoded; encoding
    // writes zeros there and 0xFF at byte 60.
    EXPECT_EQ(record.getData(), exampleRecord());
}

TEST(PresetData, SettersChangeNeitherBytesNorValidity) {
    TCMPresetData record(exampleRecord());
    record.setOffsetX(99);
    record.setSerial("ZZ");
    // The setters touch the fields only; new values reach bytes through getData.
    EXPECT_EQ(record.getRawData(), exampleRecord());
    EXPECT_TRUE(record.isValid());
}

TEST(PresetData, ShortBlocksArePaddedWithFill) {
    // Ends right after offset X. The padding then reads as offset Y 0xFFFFFFFF, which is -1, and
    // as a serial of sixteen 0xFF bytes, since no zero ends it.
    Bytes header = {0x51, 0x4F, 0x52, 0x01, 0x00, 0x00, 0x00, 0x0A};
    TCMPresetData record(header);
    ASSERT_EQ(record.getRawData().size(), 96u);
    EXPECT_TRUE(record.isValid());
    EXPECT_EQ(record.getOffsetX(), 10);
    EXPECT_EQ(record.getOffsetY(), -1);
    EXPECT_EQ(record.getSerial(), std::string(16, '\xFF'));

    EXPECT_FALSE(TCMPresetData(Bytes{}).isValid());
}

TEST(PresetData, LongBlocksKeepTheirSizeAndGetFilledTails) {
    Bytes bytes = exampleRecord();
    bytes.resize(120, 0x11);
    TCMPresetData record(bytes);
    EXPECT_TRUE(record.isValid());
    EXPECT_EQ(record.getRawData().size(), 120u);
    Bytes expected = exampleRecord();
    // The 24 added bytes of 0x11 stay in the raw data, but encoding turns them into fill.
    expected.resize(120, 0xFF);
    EXPECT_EQ(record.getData(), expected);
}

}  // namespace
