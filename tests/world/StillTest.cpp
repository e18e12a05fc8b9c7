// The real stills read as temperature maps, and their resampling to the
// camera's grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "Still.h"

namespace {

// Reads stills from the test data folder and small byte strings built in place, through
// `Still::load` and `Still::parse`. Accepted images are checked by size, temperature range and
// averages after resampling; refused ones by a fragment of the reason left in the error string.
const std::string kStills = THERMAL_STILLS_DIR;

TEST(Still, RealStillsReadWithTheirSizeAndRange) {
    struct Case {
        const char* file;
        int width, height;
        float lowC, highC;
    };
    // The expected extremes are rounded to a tenth of a degree, which can be off by 0.05; the
    // tolerance of 0.06 leaves room for that.
    for (const Case& c : {Case{"face-closeup.pgm", 320, 240, 19.8f, 37.2f},
                          Case{"lab-five-people.pgm", 180, 180, 18.6f, 34.3f},
                          Case{"crowd.pgm", 160, 120, 18.8f, 35.6f}}) {
        std::string error;
        const std::optional<world::Still> still = world::Still::load(kStills + "/" + c.file, error);
        ASSERT_TRUE(still) << error;
        EXPECT_EQ(still->width, c.width) << c.file;
        EXPECT_EQ(still->height, c.height) << c.file;
        const auto [low, high] = std::minmax_element(still->celsius.begin(), still->celsius.end());
        EXPECT_NEAR(*low, c.lowC, 0.06) << c.file;
        EXPECT_NEAR(*high, c.highC, 0.06) << c.file;
    }
}

TEST(Still, ResamplingKeepsTheMeanAndAHalvedImageAveragesBlocks) {
    std::string error;
    const std::optional<world::Still> face =
        world::Still::load(kStills + "/face-closeup.pgm", error);
    ASSERT_TRUE(face) << error;
    const world::Still small = face->resampled(160, 120);
    ASSERT_EQ(small.celsius.size(), 160u * 120u);
    // The start value 0.0 makes the sum run in double; an integer 0 would cut off the fraction at
    // each addition.
    const auto mean = [](const world::Still& s) {
        return std::accumulate(s.celsius.begin(), s.celsius.end(), 0.0) / s.celsius.size();
    };
    EXPECT_NEAR(mean(small), mean(*face), 0.01);
    // Halving 320 x 240 maps each new pixel to a block of 2 x 2 old ones, so pixel (5, 10) is the
    // average of 10..11 by 20..21.
    const double block =
        (face->at(10, 20) + face->at(11, 20) + face->at(10, 21) + face->at(11, 21)) / 4;
    EXPECT_NEAR(small.at(5, 10), block, 1e-4);
}

TEST(Still, MalformedFilesAreRefusedWithAReason) {
    // Four samples of two bytes each make the 8 bytes after the header. The case below that drops
    // the last byte is therefore refused for its length alone.
    const std::string twoByTwo = "P5\n2 2\n65535\n" + std::string(8, '\x70');
    struct Case {
        std::string bytes;
        const char* reason;
    };
    for (const Case& c :
         {Case{"P2\n2 2\n65535\n", "not a binary PGM"}, Case{"P5\n2\n", "malformed PGM header"},
          Case{"P5\n2 2\n255\n" + std::string(4, 'x'), "16-bit"},
          Case{twoByTwo.substr(0, twoByTwo.size() - 1), "not 2 x 2"},
          Case{"P5\n99999 2\n65535\n", "malformed PGM header"}}) {
        std::string error;
        EXPECT_FALSE(world::Still::parse(c.bytes, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The uncut image must be accepted, which shows that the shortened one was not refused for its
    // header.
    std::string error;
    ASSERT_TRUE(world::Still::parse(twoByTwo, error)) << error;
    // A device that never ends has to be turned away by its file type, as reading it to the end
    // would not return.
    EXPECT_FALSE(world::Still::load("/dev/zero", error));
    EXPECT_NE(error.find("regular file"), std::string::npos) << error;
}

}  // namespace
