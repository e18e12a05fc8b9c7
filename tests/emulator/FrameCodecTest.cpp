/*
 * Compares the frame encoder, the field readers and FrameExtractor with frames written out in hex.
 * A frame is 7E, a 16-bit length, a header sum, main and sub command, a 16-bit frame number, extra
 * data and a body sum. The length counts from the main command to the body sum, at least 5, and
 * each sum is the low byte of the total it covers. In 7E 00 05 83 02 10 00 01 13, 7E + 00 + 05
 * gives 83 and 02 + 10 + 00 + 01 gives 13.
 */
#include <gtest/gtest.h>

#include "FrameCodec.h"
#include "SlaveLink.h"

namespace {

using emutest::concat;
using emutest::hex;
using sim::Bytes;
using sim::FrameExtractor;

TEST(FrameCodec, EncodesTheLineLayout) {
    EXPECT_EQ(sim::encodeFrame(0x02, 0x10, 1, {}), hex("7E 00 05 83 02 10 00 01 13"));
    // The number goes out high byte first: 0x0102 becomes 01 02.
    EXPECT_EQ(sim::encodeFrame(0x02, 0x77, 0x0102, hex("00 32")),
              hex("7E 00 07 85 02 77 01 02 00 32 AE"));
    // Only the low 16 bits of the frame number reach the line.
    EXPECT_EQ(sim::encodeFrame(0x02, 0x07, 0x18001, hex("11 22 33")),
              hex("7E 00 08 86 02 07 80 01 11 22 33 F0"));
}

TEST(FrameCodec, ReadsTheFieldsOfAFrame) {
    const Bytes vecFrame = hex("7E 00 08 86 02 07 80 01 11 22 33 F0");
    EXPECT_EQ(sim::frameMain(vecFrame), 0x02);
    EXPECT_EQ(sim::frameSub(vecFrame), 0x07);
    EXPECT_EQ(sim::frameNumber(vecFrame), 0x8001u);
    EXPECT_EQ(sim::frameExtra(vecFrame), hex("11 22 33"));
    EXPECT_TRUE(sim::frameExtra(hex("7E 00 05 83 02 10 00 01 13")).empty());
}

struct StreamCase {
    const char* szName;
    const char* szStream;
    std::vector<const char*> vecFrames;
    // Counts frames with a good header and a wrong body sum; a header refused for its length adds
    // nothing.
    size_t nBadFrames;
};

// Test names and failure messages show the case by its name.
void PrintTo(const StreamCase& c, std::ostream* pOut) { *pOut << c.szName; }

class FrameExtractorStream : public testing::TestWithParam<StreamCase> {};

// Whatever the chunking, the stream yields the same frames: every split point
// of the stream into two chunks is tried, and byte-by-byte delivery.
TEST_P(FrameExtractorStream, FindsTheSameFramesInAnyChunking) {
    const Bytes vecStream = hex(GetParam().szStream);
    std::vector<Bytes> vecExpected;
    for (const char* szFrame : GetParam().vecFrames) vecExpected.push_back(hex(szFrame));

    // The bounds include 0 and the full size, so an empty first or second chunk is tried as well.
    // Each split gets a new extractor, because bytes and counts carry over between pushes.
    for (size_t nSplit = 0; nSplit <= vecStream.size(); ++nSplit) {
        FrameExtractor extractor;
        std::vector<Bytes> vecGot = extractor.push(vecStream.data(), nSplit);
        for (Bytes& f : extractor.push(vecStream.data() + nSplit, vecStream.size() - nSplit))
            vecGot.push_back(std::move(f));
        EXPECT_EQ(vecGot, vecExpected) << "split at " << nSplit;
        EXPECT_EQ(extractor.badFrames(), GetParam().nBadFrames) << "split at " << nSplit;
    }
    FrameExtractor extractor;
    std::vector<Bytes> vecGot;
    for (uint8_t by : vecStream)
        for (Bytes& f : extractor.push(&by, 1)) vecGot.push_back(std::move(f));
    EXPECT_EQ(vecGot, vecExpected);
}

// In TooShortLength 7E + 00 + 01 is 7F, and in OversizedLength 7E + 7F + FF is 1FC, so FC: both
// header sums are right and only the length can refuse them. The names become test names, which
// googletest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameExtractorStream,
    testing::Values(StreamCase{"GarbageBefore",
                               "00 7E 00 05 83 02 74 00 01 77",
                               {"7E 00 05 83 02 74 00 01 77"},
                               0},
                    StreamCase{"TwoFramesBackToBack",
                               "7E 00 05 83 02 10 00 01 13 7E 00 06 84 02 11 00 01 01 15",
                               {"7E 00 05 83 02 10 00 01 13", "7E 00 06 84 02 11 00 01 01 15"},
                               0},
                    // A wrong body sum costs one byte; the good frame behind it is found.
                    StreamCase{"BadBodySumThenGoodFrame",
                               "7E 00 05 83 02 10 00 01 14 7E 00 05 83 02 04 00 01 07",
                               {"7E 00 05 83 02 04 00 01 07"},
                               1},
                    // L = 1 passes the header sum but cannot hold a frame.
                    StreamCase{"TooShortLength",
                               "7E 00 01 7F 00 7E 00 05 83 02 12 00 01 15",
                               {"7E 00 05 83 02 12 00 01 15"},
                               0},
                    // A header announcing more than the module buffers is line noise.
                    StreamCase{"OversizedLength",
                               "7E 7F FF FC 7E 00 05 83 02 12 00 01 15 00",
                               {"7E 00 05 83 02 12 00 01 15"},
                               0},
                    StreamCase{"SyncInsideGarbage",
                               "7E 7E 01 7E 00 7E 00 06 84 02 75 00 01 00 78 FF",
                               {"7E 00 06 84 02 75 00 01 00 78"},
                               0}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.szName; });

TEST(FrameExtractor, HoldsAnIncompleteFrameUntilItsLastByte) {
    FrameExtractor extractor;
    const Bytes vecFrame = hex("7E 00 08 86 02 78 00 01 01 01 2C A9");
    // The 12 bytes go in as 8, 3 and 1. The cut after 8 leaves the header and frame number
    // complete but none of the extra data, and only the last byte, the body sum, releases the
    // frame.
    EXPECT_TRUE(extractor.push(vecFrame.data(), 8).empty());
    EXPECT_TRUE(extractor.push(vecFrame.data() + 8, 3).empty());
    const std::vector<Bytes> vecGot = extractor.push(vecFrame.data() + 11, 1);
    ASSERT_EQ(vecGot.size(), 1u);
    EXPECT_EQ(vecGot[0], vecFrame);
}

}  // namespace
