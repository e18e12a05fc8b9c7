// The module device on a real port: frames in pieces, requests out, a line
// that fails, and destruction while frames flow.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "LinkTestSupport.h"
#include "OutcomeRecorder.h"
#include "PtyPair.h"
#include "QorMotorDevice.h"
#include "QorTCMHeartBeatDevice.h"
#include "SdkLogRecorder.h"
#include "StdoutCapture.h"
#include "ThermalSDK.h"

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

// A request waiting for its reply when the line goes (hang-up, or a close on
// another thread) fails at once instead of waiting out its 1000 ms.
class LineGoesDuringARequest : public testing::TestWithParam<bool> {};

TEST_P(LineGoesDuringARequest, TheRequestFailsAtOnce) {
    const bool hangUp = GetParam();
    PtyPair pty;
    auto* motor = new QorMotorDevice();
    TestModule module{{motor}};
    module.init();
    ASSERT_TRUE(module.open(pty.slaveName()));
    StdoutCapture captured;
    OutcomeRecorder outcomes;
    long took = 0;
    bool result = true;
    RequestOutcome::Kind outcome = RequestOutcome::Kind::REPLIED;
    std::thread asking([&] {
        const auto start = std::chrono::steady_clock::now();
        result = motor->limitReset();
        took = msSince(start);
        outcome = OutcomeRecorder::last().kind;
    });
    ASSERT_EQ(pty.read(9, milliseconds(2000)).size(), 9u);  // the request is out
    if (hangUp) {
        pty.closeMaster();
        pty.closeSlave();
    } else {
        module.close();
    }
    asking.join();
    captured.text();
    EXPECT_FALSE(result);
    EXPECT_LT(took, QorMotorDevice::LIMIT_RESET_TIMEOUT_MS / 2);
    EXPECT_EQ(outcome, RequestOutcome::Kind::LINE_LOST);
    EXPECT_FALSE(module.isOpened());
}

INSTANTIATE_TEST_SUITE_P(HangUpOrClose, LineGoesDuringARequest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "HangUp" : "Close");
                         });

// A listener that closes the link from the reader thread: the frames that
// came in the same chunk behind its frame are dropped, and the link opens
// again afterwards with the frame number sequence going on.
TEST(ModuleLinkPty, CloseFromAListenerDispatchesNothingMore) {
    class ClosingPeripheral : public RecordingPeripheral {
    public:
        explicit ClosingPeripheral(TCMDevice*& module)
            : RecordingPeripheral({}, true), m_module(module) {}
        void onHandleFTDICommand(const std::vector<unsigned char>& frame) override {
            RecordingPeripheral::onHandleFTDICommand(frame);
            if (TCMDevice* module = m_module) {
                m_module = nullptr;
                module->close();  // on the reader: does not wait for itself
            }
        }

    private:
        TCMDevice*& m_module;
    };
    PtyPair pty;
    TCMDevice* toClose = nullptr;
    auto* closing = new ClosingPeripheral(toClose);
    TestModule module{{closing}};
    module.init();
    toClose = &module;
    ASSERT_TRUE(module.open(pty.slaveName()));
    ASSERT_TRUE(pty.write(concat({makeFrame(0x02, 0x74, 0x0041), makeFrame(0x02, 0x74, 0x0050),
                                  makeFrame(0x02, 0x74, 0x0060)})));
    ASSERT_TRUE(closing->waitForFrames(1, milliseconds(2000)));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(closing->count(), 1u);
    EXPECT_FALSE(module.isOpened());
    EXPECT_EQ(module.getFrameValue(), 0x42);

    pty.flush();
    ASSERT_TRUE(module.open(pty.slaveName()));  // joins the reader that closed it
    closing->send(0x02, 0x77, {0x00, 0x01});
    EXPECT_EQ(pty.read(11, milliseconds(2000)), makeFrame(0x02, 0x77, 0x42, {0x00, 0x01}));
    ASSERT_TRUE(pty.write(makeFrame(0x02, 0x74, 0x0070)));
    ASSERT_TRUE(closing->waitForFrames(2, milliseconds(2000)));
    module.close();
}

// After a line failure the same module device opens again; its frame number
// sequence goes on. The failure's line reaches a log callback as an error.
TEST(ModuleLinkPty, OpenAfterALineFailureWorksAndTheSequenceGoesOn) {
    auto pty = std::make_unique<PtyPair>();
    auto* motor = new RecordingPeripheral({{0x02, 0x74}, {0x02, 0x77}});
    TestModule module{{motor}};
    module.init();
    ASSERT_TRUE(module.open(pty->slaveName()));
    ASSERT_TRUE(pty->write(makeFrame(0x02, 0x74, 0x0041)));
    ASSERT_TRUE(motor->waitForFrames(1, milliseconds(2000)));

    SdkLogRecorder log;
    pty->closeMaster();
    pty->closeSlave();
    for (int i = 0; i < 300 && module.isOpened(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_FALSE(module.isOpened());
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(log.lines(), (std::vector<SdkLogRecorder::Line>{{THERMAL_LOG_ERROR, "error"}}));

    pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(module.open(pty->slaveName()));
    motor->send(0x02, 0x77, {0x00, 0x01});
    EXPECT_EQ(pty->read(11, milliseconds(2000)), makeFrame(0x02, 0x77, 0x42, {0x00, 0x01}));
    ASSERT_TRUE(pty->write(makeFrame(0x02, 0x74, 0x0043)));
    ASSERT_TRUE(motor->waitForFrames(2, milliseconds(2000)));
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
