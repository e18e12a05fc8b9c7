/*
 * Drives firmware updates and single requests of a QorTCMUpdaterDevice against a scripted module.
 * startUpdate runs begin, numbered packets and completion on a thread of its own, and module()
 * answers each request as its ModuleScript says. Progress reports land in ProgressRecorder, where
 * the test thread waits for the final one before it checks frames and texts. A Gate stops the
 * module in mid-request, so that a test can act while an update or a request is surely under way.
 * Tests of single steps call beginUpdate, transmitData or completeUpdate directly and need no such
 * waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeModuleLink.h"
#include "OutcomeRecorder.h"
#include "QorTCMUpdaterDevice.h"
#include "SdkLogRecorder.h"
#include "StdoutCapture.h"
#include "ThermalSDK.h"

namespace {

using Report = std::pair<bool, int>;
using Reports = std::vector<Report>;

// Collects the progress reports and lets the test wait for the last one of
// an update (a failure or 100).
class ProgressRecorder : public ITCMUpdateDelegate {
public:
    // Stores the report, runs the hook, and only then counts a final report. A waiter woken by the
    // count can therefore rely on the hook having finished. An update restarted from the hook also
    // adds its reports after the one that triggered it.
    void onUpdate(QorTCMUpdaterDevice*, bool success, int progress) override {
        std::function<void(bool, int)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.emplace_back(success, progress);
            // The hook is copied under the lock but called without it, because std::mutex is not
            // recursive and a hook that used this recorder would block itself.
            hook = onReport;
        }
        if (hook) hook(success, progress);
        std::lock_guard<std::mutex> lock(m_mutex);
        // A failure at whatever progress is final, and so is a success at 100; a success at 99 is
        // not.
        if (!success || progress == 100) ++m_finals;
        m_cv.notify_all();
    }

    // The reports once `finals` updates have ended (bounded, so that a broken
    // update fails the test rather than hanging it).
    Reports waitForEnd(int finals = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // After 30 seconds the wait ends anyway and the caller gets what has arrived, so a stuck
        // update shows up as a list that is too short.
        m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_finals >= finals; });
        return m_reports;
    }

    // Must run between updates. Without the reset of m_finals the next waitForEnd would return at
    // once, with the count of the update before.
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
        m_finals = 0;
    }

    std::function<void(bool, int)> onReport;  // set before the update starts

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Reports m_reports;
    int m_finals = 0;
};

// Holds a thread until the test lets it go.
class Gate {
public:
    // Tells waitReached that the thread has arrived, then blocks it until open. The flags keep
    // their values, so either side may come first without losing a wake-up, and once opened the
    // gate no longer stops later callers.
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_reached = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
    }
    // Has no time limit, unlike waitForEnd: it returns only once some thread has entered pass.
    void waitReached() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_reached; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        // Both directions share one condition variable, so all waiters are woken and each checks
        // its own flag.
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_reached = false;
    bool m_open = false;
};

// Joins the two number bytes, high byte first: 0x80, 0x01 gives 0x8001.
int frameNumberOf(const Bytes& frame) {
    return frame[FTDI_FRAME_INDEX] << 8 | frame[FTDI_FRAME_INDEX + 1];
}

// How the stand-in module answers the updater's requests.
struct ModuleScript {
    // By default begin and completion are confirmed; another value, such as 0x00, refuses the
    // step.
    unsigned char beginByte = 0x01;
    unsigned char completeByte = 0x01;
    // The default -1 matches no packet, as indexes start at 0.
    int silentPacket = -1;      // index of a packet left unanswered
    // Not owned: the gate must outlive every request that can still reach it.
    Gate* beginGate = nullptr;  // holds the begin request until opened
};

// The script is copied into the returned function, so a temporary such as module({}) is fine.
// Replies take over the subcommand of the request. Version and soft reset requests match no branch
// and get no answer.
FakeModuleLink::Responder module(ModuleScript script) {
    return [script](FakeModuleLink& link, const Bytes& request) {
        const unsigned char sub = request[FTDI_SUBCMD_INDEX];
        if (sub == SUBCMD_BEGIN_UPDATE) {
            // While the gate is closed no reply goes out, so the update stays in its begin step.
            if (script.beginGate) script.beginGate->pass();
            link.deliver(moduleFrame(MAINCMD_TCM, sub, {script.beginByte}));
        } else if (sub == SUBCMD_TRANSMIT) {
            // Packets are numbered from 0x8001, so number 0x8002 is index 1.
            if (frameNumberOf(request) - 0x8001 != script.silentPacket) {
                link.deliver(moduleFrame(MAINCMD_TCM, sub, {0x01}));
            }
        } else if (sub == SUBCMD_STOP_UPDATE) {
            link.deliver(moduleFrame(MAINCMD_TCM, sub, {script.completeByte}));
        }
    };
}

Bytes imageOf(size_t size) {
    Bytes image(size);
    // The pattern repeats after 251 bytes, not after 128, so neighbouring packets differ: the
    // second starts with 128 and the third with 256 % 251 = 5. Swapped or repeated packets would
    // show in the comparison.
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<unsigned char>(i % 251);
    return image;
}

class UpdaterDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        updater.setDataComm(&link);
        updater.setFrameDelegate(&frames);
        updater.setUpdateDelegate(&progress);
    }
    // Late deliveries must be over before the members they use are destroyed.
    void TearDown() override { link.finishDeliveries(); }

    // Runs one update of image to its end; its reports.
    Reports update(const Bytes& image) {
        progress.clear();
        // Accepting an image says nothing about its size: an empty or oversized one also passes
        // here and fails later through a report.
        EXPECT_TRUE(updater.setFirmData(image));
        EXPECT_TRUE(updater.startUpdate());
        return progress.waitForEnd();
    }

    // Declared last, so destroyed first: its destructor waits for the update
    // thread, which still uses the link and the recorder.
    ProgressRecorder progress;
    FixedFrameSource frames{1};
    FakeModuleLink link{&updater};
    QorTCMUpdaterDevice updater;
};

TEST_F(UpdaterDeviceTest, ProgressRisesWithEachPacket) {
    // The values follow 1 + 98 * sent / packets, rounded down. 1000 bytes make 8 packets, so the
    // first gives 1 + 12 = 13 and the last 1 + 98 = 99; 100 comes only after the completion.
    const struct {
        size_t size;
        Reports reports;
    } cases[] = {
        {128, {{true, 1}, {true, 99}, {true, 100}}},
        {129, {{true, 1}, {true, 50}, {true, 99}, {true, 100}}},
        {300, {{true, 1}, {true, 33}, {true, 66}, {true, 99}, {true, 100}}},
        {1000,
         {{true, 1},
          {true, 13},
          {true, 25},
          {true, 37},
          {true, 50},
          {true, 62},
          {true, 74},
          {true, 86},
          {true, 99},
          {true, 100}}},
    };
    link.setResponder(module({}));
    // Updates print their outcome lines even without the log switch; the capture keeps them out of
    // the test output.
    StdoutCapture captured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(update(imageOf(c.size)), c.reports);
    }
    captured.text();
}

TEST_F(UpdaterDeviceTest, ImageGoesOutInNumberedPacketsBetweenBeginAndCompletion) {
    link.setResponder(module({}));
    const Bytes image = imageOf(300);
    StdoutCapture captured;
    update(image);
    captured.text();

    // Hides the fixture's frame source of the same name for the rest of the test.
    const std::vector<Bytes> frames = link.written();
    // One begin, three packets for 300 bytes (128 + 128 + 44) and one completion.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], (Bytes{0x7E, 0x00, 0x05, 0x83, 0x02, 0x05, 0x00, 0x01, 0x08}));
    EXPECT_EQ(frames[4], (Bytes{0x7E, 0x00, 0x05, 0x83, 0x02, 0x06, 0x00, 0x01, 0x09}));
    Bytes sent;
    const size_t sizes[] = {128, 128, 44};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes& packet = frames[1 + i];
        EXPECT_EQ(packet[FTDI_SUBCMD_INDEX], SUBCMD_TRANSMIT);
        EXPECT_EQ(frameNumberOf(packet), 0x8001 + i);
        const Bytes extra = extraOf(packet);
        EXPECT_EQ(extra.size(), sizes[i]);
        sent.insert(sent.end(), extra.begin(), extra.end());
    }
    EXPECT_EQ(sent, image);
    // Four leading bytes, two command bytes, two number bytes, 128 of data and the closing sum
    // make 137. The length field counts the 133 after the first four, which is 0x85, and 0x7E +
    // 0x85 = 0x103 leaves 0x03 in the fourth byte.
    EXPECT_EQ(frames[1].size(), 137u);
    EXPECT_EQ(Bytes(frames[1].begin(), frames[1].begin() + 8),
              (Bytes{0x7E, 0x00, 0x85, 0x03, 0x02, 0x07, 0x80, 0x01}));
}

TEST_F(UpdaterDeviceTest, PacketFrameCarriesItsIndex) {
    link.setResponder(replyWith({0x01}));
    StdoutCapture captured;
    EXPECT_TRUE(updater.transmitData({0x11, 0x22, 0x33}, 0));
    // 0x8001 + 0x7FFE = 0xFFFF, the highest number that two bytes can hold.
    EXPECT_TRUE(updater.transmitData({0x11}, 0x7FFE));
    captured.text();
    const std::vector<Bytes> frames = link.written();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0],
              (Bytes{0x7E, 0x00, 0x08, 0x86, 0x02, 0x07, 0x80, 0x01, 0x11, 0x22, 0x33, 0xF0}));
    EXPECT_EQ(frameNumberOf(frames[1]), 0xFFFF);
}

// A failed step ends the update: its reports, its texts, and nothing sent
// after the failed request.
struct FailureCase {
    const char* name;
    ModuleScript script;
    size_t imageSize;
    Reports reports;
    const char* texts;
    // Counts the begin request, the packets sent and the completion, the failed request included.
    size_t framesSent;
};

// GoogleTest finds this function by argument lookup and prints the name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

ModuleScript scriptWith(unsigned char beginByte, unsigned char completeByte, int silentPacket) {
    ModuleScript script;
    script.beginByte = beginByte;
    script.completeByte = completeByte;
    script.silentPacket = silentPacket;
    return script;
}

// A failed packet is reported with the progress it would have reached: of three packets the second
// would give 66, hence {false, 66}. A refused begin keeps 1 and a refused completion 99.
const FailureCase kFailureCases[] = {
    {"UnansweredPacket",
     scriptWith(0x01, 0x01, 1),
     300,
     {{true, 1}, {true, 33}, {false, 66}},
     "beginUpdate:1\ntransmitData:1\ntransmitData timeout\ntransmitData fail\n",
     3},
    {"UnansweredFirstPacket",
     scriptWith(0x01, 0x01, 0),
     300,
     {{true, 1}, {false, 33}},
     "beginUpdate:1\ntransmitData timeout\ntransmitData fail\n",
     2},
    {"RefusedBegin",
     scriptWith(0x00, 0x01, -1),
     300,
     {{false, 1}},
     "beginUpdate:0\nbeginUpdate fail\n",
     1},
    {"RefusedCompletion",
     scriptWith(0x01, 0x00, -1),
     128,
     {{true, 1}, {true, 99}, {false, 99}},
     "beginUpdate:1\ntransmitData:1\ncompleteUpdate:0\ncompleteUpdate fail\n",
     3},
};

class UpdaterFailureTest : public UpdaterDeviceTest,
                           public testing::WithParamInterface<FailureCase> {};

TEST_P(UpdaterFailureTest, FailedStepEndsTheUpdate) {
    const FailureCase& c = GetParam();
    link.setResponder(module(c.script));
    StdoutCapture captured;
    EXPECT_EQ(update(imageOf(c.imageSize)), c.reports);
    EXPECT_EQ(captured.text(), c.texts);
    EXPECT_EQ(link.written().size(), c.framesSent) << "nothing is sent after the failed step";
}

INSTANTIATE_TEST_SUITE_P(Steps, UpdaterFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST_F(UpdaterDeviceTest, ImagesThatCannotBeSentAreRefusedBeforeSending) {
    link.setResponder(module({}));
    StdoutCapture captured;
    // startUpdate still returns true for these images; the refusal arrives as a report with
    // progress 0, and no request goes out.
    EXPECT_EQ(update({}), (Reports{{false, 0}}));
    // One byte above 32767 * 128 = 4194176, so it would need a packet number beyond 0xFFFF.
    EXPECT_EQ(update(Bytes(4194177, 0x5A)), (Reports{{false, 0}}));
    EXPECT_EQ(captured.text(), "");
    EXPECT_TRUE(link.written().empty());
}

TEST_F(UpdaterDeviceTest, LargestImageUsesEveryPacketNumber) {
    link.setResponder(module({}));
    StdoutCapture captured;
    // Fills 32767 packets of 128 bytes, numbered 0x8001 to 0xFFFF without a gap.
    const Reports reports = update(Bytes(4194176, 0x5A));
    captured.text();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{true, 100}));
    const std::vector<Bytes> frames = link.written();
    ASSERT_EQ(frames.size(), 32767u + 2);
    // The last frame is the completion, so the last packet is the one before it.
    EXPECT_EQ(frameNumberOf(frames[frames.size() - 2]), 0xFFFF);
}

// The module can also confirm a step with a flash report under another main command; its success
// byte then becomes the result of the step that waits.
TEST_F(UpdaterDeviceTest, FlashReportsEndTheWaitingStepWithTheirSuccessByte) {
    const struct {
        const char* step;
        unsigned char reportSub;
        unsigned char successByte;
        bool result;
    } cases[] = {
        {"begin", SUB_CMD_FLASH_ERASE_DONE, 0x01, true},
        {"packet", SUB_CMD_FLASH_PACK_DONE, 0x01, true},
        {"packet", SUB_CMD_FLASH_WRITE_DONE, 0x00, false},
        {"complete", SUB_CMD_FLASH_WRITE_DONE, 0x01, true},
    };
    StdoutCapture captured;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.reportSub));
        const Bytes report = moduleFrame(MAINCMD_RECV, c.reportSub, {c.successByte});
        // The report is captured by value because it is delivered about 20 ms later, when the step
        // is already waiting.
        link.setResponder(
            [report](FakeModuleLink& l, const Bytes&) { l.deliverLater(report, 20); });
        // Made a std::string so that == compares the text and not two pointers.
        const std::string step = c.step;
        const bool result = step == "begin"    ? updater.beginUpdate()
                            : step == "packet" ? updater.transmitData({0x01}, 0)
                                               : updater.completeUpdate();
        EXPECT_EQ(result, c.result);
    }
    captured.text();
}

TEST_F(UpdaterDeviceTest, PacketWaitIgnoresShortAndForeignReplies) {
    // In turn: the right reply without a success byte, a flash report without one, and a complete
    // reply to a different request. None may end the wait, so each costs one full timeout and one
    // text line.
    const Bytes ignored[] = {moduleFrame(MAINCMD_TCM, SUBCMD_TRANSMIT),
                             moduleFrame(MAINCMD_RECV, SUB_CMD_FLASH_PACK_DONE),
                             moduleFrame(MAINCMD_TCM, SUBCMD_BEGIN_UPDATE, {0x01})};
    StdoutCapture captured;
    for (const Bytes& frame : ignored) {
        SCOPED_TRACE(testing::PrintToString(frame));
        link.setResponder([frame](FakeModuleLink& l, const Bytes&) { l.deliver(frame); });
        EXPECT_FALSE(updater.transmitData({0x01}, 0));
    }
    EXPECT_EQ(captured.text(),
              "transmitData timeout\ntransmitData timeout\ntransmitData timeout\n");
}

TEST_F(UpdaterDeviceTest, VersionIsTheWholeExtraDataOfTheReply) {
    link.setResponder(replyWith({0x31, 0x2E, 0x30, 0x2E, 0x35}));
    StdoutCapture captured;
    EXPECT_EQ(updater.askVersion(), "1.0.5");
    link.setResponder(nullptr);
    // No reply and an empty reply both give an empty string; only the outcome lines, "askVersion
    // timeout" and "askVersion:", tell them apart.
    EXPECT_EQ(updater.askVersion(), "");
    link.setResponder(replyWith({}));
    EXPECT_EQ(updater.askVersion(), "");
    EXPECT_EQ(captured.text(), "askVersion:1.0.5\naskVersion timeout\naskVersion:\n");
    ASSERT_FALSE(link.written().empty());
    // Requests outside the packets carry the frame source's number, here 0x00, 0x01, and the
    // closing sum is 0x02 + 0x04 + 0x00 + 0x01 = 0x07.
    EXPECT_EQ(link.written()[0], (Bytes{0x7E, 0x00, 0x05, 0x83, 0x02, 0x04, 0x00, 0x01, 0x07}));
}

// The version text comes back byte for byte; its outcome line cannot end
// the line or drive a terminal.
TEST_F(UpdaterDeviceTest, VersionTextIsEscapedInItsLineOnly) {
    const std::string forged = "1.0\n\x1b[2Jvisitor 9 pass\\\r\x7f";
    link.setResponder(replyWith(Bytes(forged.begin(), forged.end())));
    StdoutCapture captured;
    EXPECT_EQ(updater.askVersion(), forged);
    // Control bytes become \x and two hex digits, so the line feed reads \x0a. A backslash is
    // doubled, which keeps a real one distinct from the start of an escape.
    EXPECT_EQ(captured.text(), "askVersion:1.0\\x0a\\x1b[2Jvisitor 9 pass\\\\\\x0d\\x7f\n");
}

// Each request reports its outcome on the requesting thread, named and with
// its reply timeout.
TEST_F(UpdaterDeviceTest, RequestsReportTheirOutcome) {
    StdoutCapture captured;
    OutcomeRecorder outcomes;
    link.setResponder(nullptr);
    EXPECT_EQ(updater.askVersion(), "");
    EXPECT_EQ(OutcomeRecorder::last().kind, RequestOutcome::Kind::NO_REPLY);
    EXPECT_EQ(OutcomeRecorder::last().what, "version request");
    EXPECT_EQ(OutcomeRecorder::last().timeoutMs, 200);
    // Starts as "-" so that an empty text afterwards proves the other thread ran and found no
    // outcome of its own.
    std::string otherThread = "-";
    std::thread([&] { otherThread = OutcomeRecorder::last().what; }).join();
    EXPECT_EQ(otherThread, "") << "reported on the requesting thread";

    link.setResponder(replyWith({0x31}));
    EXPECT_TRUE(updater.softReset());
    EXPECT_EQ(OutcomeRecorder::last().kind, RequestOutcome::Kind::REPLIED);

    QorTCMUpdaterDevice unwired;  // no transport: the link is not open
    EXPECT_FALSE(unwired.softReset());
    EXPECT_EQ(OutcomeRecorder::last().kind, RequestOutcome::Kind::NOT_SENT);
    EXPECT_EQ(OutcomeRecorder::last().what, "soft reset request");
}

// With a host callback: the levels, one call per line, nothing on standard
// output.
TEST_F(UpdaterDeviceTest, LinesReachTheLogCallbackWithTheirLevels) {
    ModuleScript script;
    // Packet 0 is confirmed and packet 1 is not, which brings out an info, a debug and two error
    // lines in one update.
    script.silentPacket = 1;
    link.setResponder(module(script));
    StdoutCapture captured;
    SdkLogRecorder log;
    update(imageOf(300));
    link.setResponder(replyWith({0x56}));
    updater.askVersion();
    using Line = SdkLogRecorder::Line;
    EXPECT_EQ(log.lines(), (std::vector<Line>{{THERMAL_LOG_INFO, "beginUpdate:1"},
                                              {THERMAL_LOG_DEBUG, "transmitData:1"},
                                              {THERMAL_LOG_ERROR, "transmitData timeout"},
                                              {THERMAL_LOG_ERROR, "transmitData fail"},
                                              {THERMAL_LOG_INFO, "askVersion:V"}}));
    // The callback takes the place of standard output; the lines do not go to both.
    EXPECT_EQ(captured.text(), "");
}

// A caller looping soft resets cannot keep a version request from its turn:
// requests take the line in arrival order.
TEST_F(UpdaterDeviceTest, RequestsTakeTurnsInArrivalOrder) {
    StdoutCapture captured;
    link.setResponder([](FakeModuleLink& answering, const Bytes& request) {
        // Repeats the commands of the request, so one responder serves resets and version
        // requests. The delay keeps each request on the line long enough for others to queue.
        answering.deliverLater(
            moduleFrame(request[FTDI_MAINCMD_INDEX], request[FTDI_SUBCMD_INDEX], {0x31}), 2);
    });
    std::atomic<bool> stop{false};
    std::atomic<int> resets{0};
    std::thread looping([&] {
        while (!stop.load()) {
            updater.softReset();
            ++resets;
        }
    });
    while (resets.load() < 3) std::this_thread::yield();
    const int before = resets.load();
    EXPECT_EQ(updater.askVersion(), "1");
    // Read before stop is set, so it counts the resets that ended while the version request was
    // waiting and running.
    const int during = resets.load() - before;
    stop = true;
    looping.join();
    // The version request waits for the reset that holds the line and, at
    // worst, one that queued just before it.
    EXPECT_LE(during, 2);
}

TEST_F(UpdaterDeviceTest, SoftResetTakesAnyReply) {
    StdoutCapture captured;
    // Even a reply without extra data counts as success, unlike the update steps, which need their
    // success byte.
    link.setResponder(replyWith({}));
    EXPECT_TRUE(updater.softReset());
    link.setResponder([](FakeModuleLink& l, const Bytes&) {
        // The frame has a success byte, but its commands do not match the reset, so the request
        // still times out.
        l.deliver(moduleFrame(MAINCMD_RECV, SUB_CMD_FLASH_PACK_DONE, {0x01}));  // not its reply
    });
    EXPECT_FALSE(updater.softReset());
    EXPECT_EQ(captured.text(), "softReset:1\nsoftReset timeout\n");
    EXPECT_EQ(link.written()[0][FTDI_SUBCMD_INDEX], SUB_CMD_SOFTRESET);
}

TEST_F(UpdaterDeviceTest, TextsBeforeSendingOnlyUnderTheLogSwitch) {
    link.setResponder(module({}));
    LogSwitch log;
    StdoutCapture captured;
    update(imageOf(128));
    // Copies the frames so far; written() keeps growing, which is why the later requests are found
    // at 3 and 4.
    const std::vector<Bytes> steps = link.written();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(captured.text(), "beginUpdate\n" + sentDump(steps[0]) +
                                   "beginUpdate:1\ntransmitData 0\n" + sentDump(steps[1]) +
                                   "transmitData:1\ncompleteUpdate\n" + sentDump(steps[2]) +
                                   "completeUpdate:1\n");
    link.setResponder(replyWith({0x31}));
    StdoutCapture captured2;
    updater.askVersion();
    updater.softReset();
    const std::vector<Bytes> requests = link.written();
    ASSERT_EQ(requests.size(), 5u);
    // The version request prints its name before sending, but the soft reset does not: its first
    // text is the dump of the frame.
    EXPECT_EQ(captured2.text(), "askVersion\n" + sentDump(requests[3]) + "askVersion:1\n" +
                                    sentDump(requests[4]) + "softReset:1\n");
}

TEST_F(UpdaterDeviceTest, HostIsKeptOffTheUpdaterWhileAnUpdateRuns) {
    Gate gate;
    ModuleScript script;
    script.beginGate = &gate;
    link.setResponder(module(script));
    StdoutCapture captured;
    OutcomeRecorder outcomes;
    ASSERT_TRUE(updater.setFirmData(imageOf(128)));
    ASSERT_TRUE(updater.startUpdate());
    // From here the begin request has been sent and cannot be answered, so the update is certain
    // to be running. Until the gate opens the checks are EXPECTs, as an early return would destroy
    // the gate with the update thread still inside it.
    gate.waitReached();

    EXPECT_TRUE(updater.isUpdating());
    // A running update locks out a second start, a new image, a version request and a soft reset.
    // The two requests return at once as REFUSED instead of queueing behind the update.
    EXPECT_FALSE(updater.startUpdate());
    EXPECT_FALSE(updater.setFirmData(imageOf(10)));
    EXPECT_EQ(updater.askVersion(), "");
    EXPECT_EQ(OutcomeRecorder::last().kind, RequestOutcome::Kind::REFUSED);
    EXPECT_EQ(OutcomeRecorder::last().what, "version request");
    EXPECT_FALSE(updater.softReset());
    EXPECT_EQ(OutcomeRecorder::last().what, "soft reset request");
    EXPECT_EQ(link.written().size(), 1u) << "the refused requests send nothing";

    gate.open();
    EXPECT_EQ(progress.waitForEnd(), (Reports{{true, 1}, {true, 99}, {true, 100}}));
    EXPECT_EQ(captured.text(), "beginUpdate:1\ntransmitData:1\ncompleteUpdate:1\n");
    EXPECT_EQ(extraOf(link.written()[1]), imageOf(128)) << "the image was not replaced";
}

// A soft reset asked for while another request holds the line, and an update
// started before that request ends: the reset finds the update running once
// it gets the line, and never reaches the module in the middle of it.
TEST_F(UpdaterDeviceTest, SoftResetWaitingForTheLineIsRefusedByAnUpdateStartedMeanwhile) {
    Gate versionGate;
    // Kept as a function of its own so that the responder below can pass on all but the version
    // request, which it holds at the gate.
    const FakeModuleLink::Responder updating = module({});
    link.setResponder([&](FakeModuleLink& l, const Bytes& request) {
        if (request[FTDI_SUBCMD_INDEX] == SUBCMD_GET_VERSION) {
            versionGate.pass();
            l.deliver(moduleFrame(MAINCMD_TCM, SUBCMD_GET_VERSION, {0x31}));
        } else {
            updating(l, request);
        }
    });
    StdoutCapture captured;
    std::thread version([&] { updater.askVersion(); });
    versionGate.waitReached();
    // Starts true, so that false can only come from softReset.
    bool reset = true;
    std::thread resetter([&] { reset = updater.softReset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it queue for the line
    ASSERT_TRUE(updater.setFirmData(imageOf(128)));
    // Succeeds although the version request still holds the line, and marks the updater as busy
    // before the waiting reset gets its turn.
    ASSERT_TRUE(updater.startUpdate());
    versionGate.open();
    version.join();
    // The join makes the thread's write to reset visible to the check below.
    resetter.join();
    EXPECT_EQ(progress.waitForEnd(), (Reports{{true, 1}, {true, 99}, {true, 100}}));
    captured.text();
    EXPECT_FALSE(reset);
    for (const Bytes& frame : link.written())
        EXPECT_NE(frame[FTDI_SUBCMD_INDEX], SUB_CMD_SOFTRESET);
}

TEST_F(UpdaterDeviceTest, NextUpdateMayStartFromTheFinalReport) {
    link.setResponder(module({}));
    bool restarted = false;
    bool first = true;
    // Runs on the thread that reports the progress. first limits it to one restart, otherwise each
    // final report would start a further update. The image is set once and serves both runs.
    progress.onReport = [&](bool, int value) {
        if (value == 100 && first) {
            first = false;
            restarted = updater.startUpdate();
        }
    };
    StdoutCapture captured;
    ASSERT_TRUE(updater.setFirmData(imageOf(128)));
    ASSERT_TRUE(updater.startUpdate());
    // Waits for two final reports. restarted is written before the first of them is counted, so it
    // can be read here without a lock.
    const Reports reports = progress.waitForEnd(2);
    captured.text();
    EXPECT_TRUE(restarted);
    EXPECT_EQ(reports,
              (Reports{{true, 1}, {true, 99}, {true, 100}, {true, 1}, {true, 99}, {true, 100}}));
}

TEST(UpdaterDeviceLifetime, DestructorWaitsForARunningUpdate) {
    std::mutex mutex;
    std::vector<std::string> events;
    // Called from the update thread and from the deleting thread, hence the lock around the shared
    // vector.
    auto note = [&](std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    };
    class Listener : public ITCMUpdateDelegate {
    public:
        explicit Listener(std::function<void(std::string)> note) : m_note(std::move(note)) {}
        void onUpdate(QorTCMUpdaterDevice*, bool success, int value) override {
            // Notes the end of the update only, so that events holds one entry for it.
            if (!success || value == 100) m_note("final report");
        }

    private:
        std::function<void(std::string)> m_note;
    } listener(note);

    Gate gate;
    ModuleScript script;
    script.beginGate = &gate;
    // Created with new so that a second thread can destroy it while the update is held at the
    // gate.
    auto* updater = new QorTCMUpdaterDevice;
    FakeModuleLink link(updater);
    link.setResponder(module(script));
    updater->setDataComm(&link);
    updater->setUpdateDelegate(&listener);
    StdoutCapture captured;
    ASSERT_TRUE(updater->setFirmData(imageOf(128)));
    ASSERT_TRUE(updater->startUpdate());
    gate.waitReached();

    std::thread deleter([&] {
        delete updater;
        note("destroyed");
    });
    // Give a destructor that does not wait the chance to finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open();
    deleter.join();
    captured.text();
    // The update can end only after the gate opens. A destructor that returned earlier would have
    // noted "destroyed" first.
    EXPECT_EQ(events, (std::vector<std::string>{"final report", "destroyed"}));
}

TEST_F(UpdaterDeviceTest, AcceptsItsRepliesAndTheFlashReports) {
    for (unsigned char sub : {0x04, 0x05, 0x06, 0x07, 0x12})
        EXPECT_TRUE(updater.canHandleFTDICommand(0x02, sub));
    for (unsigned char sub : {0x0A, 0x0B, 0x0C})
        EXPECT_TRUE(updater.canHandleFTDICommand(0x81, sub));
    // 0x0A is refused here but accepted under 0x81, and 0x04 the other way round, so it is the
    // pair of commands that counts.
    for (unsigned char sub : {0x01, 0x03, 0x08, 0x10, 0x0A})
        EXPECT_FALSE(updater.canHandleFTDICommand(0x02, sub));
    for (unsigned char sub : {0x04, 0x09, 0x0D})
        EXPECT_FALSE(updater.canHandleFTDICommand(0x81, sub));
}

}  // namespace
