// The module device on a real port: frames in pieces, requests out, a line
// that fails, and destruction while frames flow.
#include <gtest/gtest.h>

#include <thread>

#include "LinkTestSupport.h"
#include "PtyPair.h"
#include "QorTCMHeartBeatDevice.h"
#include "StdoutCapture.h"

namespace {

using std::chrono::milliseconds;

TEST(ModuleLinkPty, FramesInPiecesReachThePeripheralAndRequestsCarryTheNumber) {
    PtyPair pty;
    RecordingPeripheral* motor = new RecordingPeripheral({{0x02, 0x74}, {0x02, 0x77}});
    TestModule module{{motor}};
    module.init();
    ASSERT_TRUE(module.open(pty.slaveName()));
    EXPECT_TRUE(module.isOpened());

    // Before any frame came, host frames carry 1.
    motor->send(0x02, 0x77, {0x00, 0x32});
    EXPECT_EQ(pty.read(11, milliseconds(2000)), makeFrame(0x02, 0x77, 1, {0x00, 0x32}));

    const Bytes done = makeFrame(0x02, 0x74, 0x0041);
    ASSERT_TRUE(pty.write(Bytes{0x00, 0x13}));
    ASSERT_TRUE(pty.write(Bytes(done.begin(), done.begin() + 4)));
    std::this_thread::sleep_for(milliseconds(30));
    ASSERT_TRUE(pty.write(Bytes(done.begin() + 4, done.end())));
    ASSERT_TRUE(motor->waitForFrames(1, milliseconds(2000)));
    EXPECT_EQ(motor->frames()[0], done);
    EXPECT_EQ(module.getFrameValue(), 0x42);

    // Requests between two received frames carry the same number.
    motor->send(0x02, 0x77, {0x01, 0x1E});
    motor->send(0x02, 0x77, {0x01, 0x1E});
    const Bytes expected = makeFrame(0x02, 0x77, 0x42, {0x01, 0x1E});
    EXPECT_EQ(pty.read(22, milliseconds(2000)), concat({expected, expected}));

    module.close();
    EXPECT_FALSE(module.isOpened());
    ASSERT_TRUE(module.open(pty.slaveName()));
    ASSERT_TRUE(pty.write(makeFrame(0x02, 0x74, 0x7FFF)));
    ASSERT_TRUE(motor->waitForFrames(2, milliseconds(2000)));
    EXPECT_EQ(module.getFrameValue(), 1);
}

TEST(ModuleLinkPty, FailedLineClosesTheLinkAndStopsSupervision) {
    PtyPair pty;
    auto* beat = new QorTCMHeartBeatDevice(milliseconds(50));
    TestModule module{{beat}};
    module.init();
    ASSERT_EQ(module.getTCMHeartBeatDevice(), beat);
    EXPECT_EQ(module.getTCMUpdaterDevice(), nullptr);

    struct Lost : IHeartBeatDelegate {
        std::atomic<int> count{0};
        void onHeartBeatLost(QorTCMHeartBeatDevice*) override { ++count; }
    } lost;
    beat->setHeartBeatDelegate(&lost);

    ASSERT_TRUE(module.open(pty.slaveName()));  // starts supervision
    std::this_thread::sleep_for(milliseconds(180));
    EXPECT_GE(lost.count.load(), 1);

    StdoutCapture captured;
    pty.closeMaster();
    pty.closeSlave();
    for (int i = 0; i < 300 && module.isOpened(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(captured.text(), "error");
    EXPECT_FALSE(module.isOpened());
    const int after = lost.count.load();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(lost.count.load(), after);  // supervision stopped with the link

    // A later open works again.
    PtyPair other;
    ASSERT_TRUE(module.open(other.slaveName()));
    EXPECT_TRUE(module.isOpened());
    module.close();
}

TEST(ModuleLinkPty, DestructionWhileFramesFlowReachesNoPeripheralAfterwards) {
    for (int round = 0; round < 5; ++round) {
        PtyPair pty;
        auto* module = new TestModule({new RecordingPeripheral({}, true)});
        module->init();
        ASSERT_TRUE(module->open(pty.slaveName()));
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            const Bytes frame = makeFrame(0x02, 0x78, 1, {0x01, 0x01, 0x00});
            while (!stop.load()) {
                if (!pty.write(frame)) break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::this_thread::sleep_for(milliseconds(30));
        delete module;  // must not crash or touch freed peripherals (see ASan runs)
        stop = true;
        pty.flush();
        feeder.join();
    }
}

}  // namespace
