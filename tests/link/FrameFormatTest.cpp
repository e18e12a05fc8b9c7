// Frame layout, checksums and the 32-bit conversions, against fixed vectors.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "LinkTestSupport.h"

namespace {

// Checks the bytes that FTDICommand builds and takes apart, its checksum, and the big-endian
// integer conversions of TCMVirtualDevice. Each FrameVector pairs a command with the exact bytes
// expected, and the parameterised test sends it through the constructors, init() and the wrapping
// of finished bytes, which must all agree. The plain tests then cover the length field, the limits
// of checksum() and input too short to be a frame.
struct FrameVector {
    const char* name;
    unsigned char main;
    unsigned char sub;
    // Wider than the two bytes it gets in the frame, so a vector can also hold a number that does
    // not fit.
    int frame;
    Bytes extra;
    // Written out by hand rather than computed, so an error in checksum() cannot hide in both
    // sides of the comparison.
    Bytes expected;
};

void PrintTo(const FrameVector& v, std::ostream* os) { *os << v.name; }

class FrameVectors : public ::testing::TestWithParam<FrameVector> {};

TEST_P(FrameVectors, BuildsTheExpectedBytes) {
    const FrameVector& v = GetParam();
    FTDICommand withExtra(v.main, v.sub, v.extra, v.frame);
    EXPECT_EQ(hex(withExtra.getCommand()), hex(v.expected));
    EXPECT_EQ(withExtra.getExtra(), v.extra);

    // Starts as a different command, so anything that init() failed to replace would show in the
    // bytes.
    FTDICommand viaInit(0x00, 0x00, 0);
    viaInit.init(v.main, v.sub, v.extra, v.frame);
    EXPECT_EQ(viaInit.getCommand(), v.expected);

    // The constructor without extra bytes can only match vectors that have none.
    if (v.extra.empty()) {
        FTDICommand noExtra(v.main, v.sub, v.frame);
        EXPECT_EQ(noExtra.getCommand(), v.expected);
    }

    // The way back: the object is made from finished bytes, and getExtra() must cut out what lies
    // between the frame number and the body sum.
    FTDICommand wrapped(v.expected);
    EXPECT_EQ(wrapped.getCommand(), v.expected);
    EXPECT_EQ(wrapped.getExtra(), v.extra);
}

// Worked through for rotate_50_frame_0102: two extra bytes make the length 5 + 2 = 7, the header
// sum is 0x7E + 0x07 = 0x85, and the body sum is 0x02 + 0x77 + 0x01 + 0x02 + 0x00 + 0x32 = 0xAE.
// In frame_7FFF the body adds up to 0x190 and keeps 0x90. Number 0x12345 is sent as 0x23 0x45.
INSTANTIATE_TEST_SUITE_P(
    Examples, FrameVectors,
    ::testing::Values(
        FrameVector{"read_preset",
                    0x02,
                    0x10,
                    1,
                    {},
                    {0x7E, 0x00, 0x05, 0x83, 0x02, 0x10, 0x00, 0x01, 0x13}},
        FrameVector{"rotate_50_frame_0102",
                    0x02,
                    0x77,
                    0x0102,
                    {0x00, 0x32},
                    {0x7E, 0x00, 0x07, 0x85, 0x02, 0x77, 0x01, 0x02, 0x00, 0x32, 0xAE}},
        FrameVector{"rotate_minus_30",
                    0x02,
                    0x77,
                    5,
                    {0x01, 0x1E},
                    {0x7E, 0x00, 0x07, 0x85, 0x02, 0x77, 0x00, 0x05, 0x01, 0x1E, 0x9D}},
        FrameVector{"limit_reset",
                    0x02,
                    0x76,
                    1,
                    {},
                    {0x7E, 0x00, 0x05, 0x83, 0x02, 0x76, 0x00, 0x01, 0x79}},
        FrameVector{
            "version", 0x02, 0x04, 1, {}, {0x7E, 0x00, 0x05, 0x83, 0x02, 0x04, 0x00, 0x01, 0x07}},
        FrameVector{"firmware_packet",
                    0x02,
                    0x07,
                    0x8001,
                    {0x11, 0x22, 0x33},
                    {0x7E, 0x00, 0x08, 0x86, 0x02, 0x07, 0x80, 0x01, 0x11, 0x22, 0x33, 0xF0}},
        FrameVector{"frame_7FFF",
                    0x02,
                    0x10,
                    0x7FFF,
                    {},
                    {0x7E, 0x00, 0x05, 0x83, 0x02, 0x10, 0x7F, 0xFF, 0x90}},
        FrameVector{"frame_above_FFFF_keeps_low_16_bits",
                    0x02,
                    0x10,
                    0x12345,
                    {},
                    {0x7E, 0x00, 0x05, 0x83, 0x02, 0x10, 0x23, 0x45, 0x7A}}),
    [](const ::testing::TestParamInfo<FrameVector>& info) { return std::string(info.param.name); });

TEST(FrameFormat, FrameWithoutExtraIsNineBytesWithLengthFive) {
    FTDICommand cmd(0x02, 0x01, 7);
    const Bytes& bytes = cmd.getCommand();
    ASSERT_EQ(bytes.size(), 9u);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x05);
    EXPECT_TRUE(cmd.getExtra().empty());
}

TEST(FrameFormat, LengthFieldIsBigEndian) {
    // 300 extra bytes give the length 305 = 0x0131. Both length bytes are then non-zero and
    // different, so swapped bytes would be noticed.
    Bytes extra(300, 0x01);
    FTDICommand cmd(0x02, 0x11, extra, 1);
    const Bytes& bytes = cmd.getCommand();
    ASSERT_EQ(bytes.size(), 309u);
    EXPECT_EQ((bytes[1] << 8) | bytes[2], 305);
    EXPECT_EQ(bytes[3], FTDICommand::checksum(bytes, 0, 3));
    // The end index is exclusive: 308 is the position of the body sum itself, which must not be
    // added in.
    EXPECT_EQ(bytes.back(), FTDICommand::checksum(bytes, 4, 308));
    EXPECT_EQ(cmd.getExtra(), extra);
}

TEST(FrameFormat, ChecksumWrapsAndClamps) {
    EXPECT_EQ(FTDICommand::checksum({0xFF, 0x02}, 0, 2), 0x01);
    const Bytes bytes{0x10, 0x20, 0x30};
    // The range is cut to the three bytes that exist: 0x10 + 0x20 + 0x30 = 0x60.
    EXPECT_EQ(FTDICommand::checksum(bytes, -5, 100), 0x60);
    EXPECT_EQ(FTDICommand::checksum(bytes, 1, 2), 0x20);
    // A start behind the end is an empty range and sums to zero, as does any range over an empty
    // vector.
    EXPECT_EQ(FTDICommand::checksum(bytes, 2, 1), 0x00);
    EXPECT_EQ(FTDICommand::checksum({}, 0, 4), 0x00);
}

TEST(FrameFormat, ChecksumMatchesAPlainSumAtEveryLengthAndOffset) {
    std::mt19937 rng(7);
    Bytes bytes(70000);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    // The model to compare with: one byte at a time, with the same clamping of both ends.
    auto plain = [&](int start, int end) {
        unsigned int sum = 0;
        for (int i = std::max(0, start); i < std::min(end, static_cast<int>(bytes.size())); ++i)
            sum += bytes[static_cast<size_t>(i)];
        return static_cast<unsigned char>(sum & 0xFF);
    };
    // Nine neighbouring starts, each with lengths from 0 to 2099, cover the odd beginnings and
    // remainders that a sum taken in blocks could get wrong.
    for (int start = 0; start < 9; ++start)
        for (int end = start; end < start + 2100; ++end)
            ASSERT_EQ(FTDICommand::checksum(bytes, start, end), plain(start, end))
                << start << " " << end;
    // Ends around 65536 and at the buffer's size of 70000; 80000 lies beyond it and must be
    // clamped.
    for (int end : {65535, 65536, 65539, 69999, 70000, 80000})
        EXPECT_EQ(FTDICommand::checksum(bytes, 3, end), plain(3, end));
    // The largest byte everywhere drives the total to 17,850,000, far beyond 16 bits; its low byte
    // is 0x90.
    const Bytes ones(70000, 0xFF);
    EXPECT_EQ(FTDICommand::checksum(ones, 0, 70000),
              static_cast<unsigned char>((70000u * 255u) & 0xFF));
}

TEST(FrameFormat, WrappedShortFrameHasNoExtra) {
    // Three bytes end before the place where extra bytes would begin, so the result must be empty
    // and not a read past the end. Nine bytes are the limit case: a whole frame with nothing
    // between number and sum.
    FTDICommand wrapped(Bytes{0x7E, 0x00, 0x05});
    EXPECT_TRUE(wrapped.getExtra().empty());
    FTDICommand nine(Bytes{0x7E, 0x00, 0x05, 0x83, 0x02, 0x10, 0x00, 0x01, 0x13});
    EXPECT_TRUE(nine.getExtra().empty());
}

TEST(IntegerBytes, Conversions) {
    // 258 is 1 * 256 + 2, with the highest byte first.
    EXPECT_EQ(TCMVirtualDevice::integer2Bytes(258), (Bytes{0x00, 0x00, 0x01, 0x02}));
    EXPECT_EQ(TCMVirtualDevice::bytes2Integer({0x00, 0x00, 0x01, 0x02}, 0), 258);
    // Bytes with the top bit set must come back as a negative number in two's complement.
    EXPECT_EQ(TCMVirtualDevice::bytes2Integer({0xFF, 0xFF, 0xFF, 0xFE}, 0), -2);
    EXPECT_EQ(TCMVirtualDevice::integer2Bytes(-2), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    // The second argument is the offset of the first byte, so 0xAA is skipped.
    EXPECT_EQ(TCMVirtualDevice::bytes2Integer({0xAA, 0x12, 0x34, 0x56, 0x78}, 1), 0x12345678);
    EXPECT_EQ(TCMVirtualDevice::integer2Bytes(INT32_MIN), (Bytes{0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(TCMVirtualDevice::bytes2Integer({0x80, 0x00, 0x00, 0x00}, 0), INT32_MIN);
    for (int v : {0, 1, -1, 0x7FFFFFFF, 123456789, -987654321})
        EXPECT_EQ(TCMVirtualDevice::bytes2Integer(TCMVirtualDevice::integer2Bytes(v), 0), v);
}

}  // namespace
