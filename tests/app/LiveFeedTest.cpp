// The live feed encodes only while somebody watches: on the simulation (the
// stand-in camera's frames at 25 per second), with the feed's own client
// call, next(), as the only sign of a watcher.
#include <ModuleEmulator.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <thread>

#include "device/CameraFrames.h"
#include "device/SdkLibrary.h"
#include "web/LiveFeed.h"

namespace {

using namespace screen;
using namespace std::chrono_literals;

class LiveFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        libs_ = loadLibraries("", "", true);
        ASSERT_TRUE(emulator_.start());
        libs_.sdk.SetModulePort(emulator_.devicePath().c_str());
        ASSERT_TRUE(libs_.sdk.Start());
        frames_ = std::make_unique<CameraFrames>(libs_.sdk);
        feed_ = std::make_unique<LiveFeed>(*frames_);
        feed_->start();
    }
    void TearDown() override {
        if (feed_) feed_->stop();
        libs_.sdk.Stop();
    }

    uint64_t cameraSequence() const {
        ThermalFrameInfo info{};
        libs_.sdk.WaitNewIRFrame(0, 0, nullptr, 0, &info);
        return info.sequence;
    }
    // A client that reads pictures for the given time; the pictures it got.
    std::vector<Picture> watch(std::chrono::milliseconds time) {
        std::vector<Picture> pictures;
        const auto end = std::chrono::steady_clock::now() + time;
        uint64_t sent = 0;
        while (std::chrono::steady_clock::now() < end) {
            Picture picture;
            if (feed_->next(sent, picture, 500ms) != LiveFeed::Wait::Picture) continue;
            sent = picture.sequence;
            pictures.push_back(picture);
        }
        return pictures;
    }

    LoadedLibraries libs_;
    sim::ModuleEmulator emulator_;
    std::unique_ptr<CameraFrames> frames_;
    std::unique_ptr<LiveFeed> feed_;
};

TEST_F(LiveFeedTest, EncodesOnlyWhileWatchedAndNeverServesAnOldPicture) {
    // Nobody watches: frames come, nothing is encoded.
    std::this_thread::sleep_for(1s);
    EXPECT_GT(cameraSequence(), 10u);
    EXPECT_EQ(feed_->published(), 0u);

    // A watcher gets the camera's frames from the newest one on.
    uint64_t camera = cameraSequence();
    std::vector<Picture> pictures = watch(1s);
    ASSERT_GE(pictures.size(), 15u);  // of about 25
    EXPECT_GE(pictures.front().sequence, camera);
    EXPECT_GT(pictures.front().jpeg->size(), 1000u);
    EXPECT_EQ(pictures.front().jpeg->substr(0, 2), "\xFF\xD8");
    // At the camera's own size with every pixel's colour (no chroma subsampling):
    // the browser enlarges it.
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = -1, colours = -1;
    const std::string& jpeg = *pictures.front().jpeg;
    ASSERT_EQ(tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                  jpeg.size(), &width, &height, &subsampling, &colours),
              0);
    tjDestroy(decoder);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    EXPECT_EQ(subsampling, TJSAMP_444);

    // Once nobody has asked for kIdleAfter the encoder sleeps again.
    std::this_thread::sleep_for(LiveFeed::kIdleAfter + 500ms);
    const uint64_t asleep = feed_->published();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(feed_->published(), asleep);

    // A later watcher's first picture is of the newest frame, never the
    // picture kept from before.
    camera = cameraSequence();
    pictures = watch(500ms);
    ASSERT_FALSE(pictures.empty());
    EXPECT_GE(pictures.front().sequence, camera);
}

TEST_F(LiveFeedTest, StopEndsEveryWait) {
    std::thread client([&] {
        Picture picture;
        uint64_t sent = 0;
        LiveFeed::Wait wait = LiveFeed::Wait::Picture;
        while ((wait = feed_->next(sent, picture, 10s)) == LiveFeed::Wait::Picture)
            sent = picture.sequence;
        EXPECT_EQ(wait, LiveFeed::Wait::Stopped);
    });
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    feed_->stop();
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    Picture picture;
    EXPECT_EQ(feed_->next(0, picture, 10s), LiveFeed::Wait::Stopped);
}

}  // namespace
