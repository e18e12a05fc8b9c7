// The module's firmware version, soft reset and firmware update.
#include <cstring>
#include <string>

#include "E2eSupport.h"
#include "StdoutCapture.h"

namespace {

using Report = std::pair<bool, int>;
// Global because the update callback is a plain function pointer without a context argument; the
// fixture empties it before each test.
e2e::Recorder<Report> g_reports;
void recordUpdate(bool success, int progress) { g_reports.add({success, progress}); }

// True once the last report ends an update: a failure at whatever progress, or success at 100.
// {true, 99} is not an end, since the completion request is still to come, while {false, 99} is.
bool finished(const std::vector<Report>& reports) {
    return !reports.empty() && (!reports.back().first || reports.back().second == 100);
}

constexpr uint8_t SUB_TRANSMIT = 0x07;

class Maintenance : public e2e::WithModule {
protected:
    void SetUp() override {
        e2e::WithModule::SetUp();
        g_reports.clear();
        SetUpdateCallback(&recordUpdate);
    }
    // Runs one update to its end and returns the reports in order, leaving the printed text in
    // m_strOutput.
    std::vector<Report> update(size_t size) {
        std::vector<unsigned char> image(size);
        // The pattern repeats only after 256 bytes, and bytes 128 apart differ by 128, so swapping
        // two neighbouring full packets would show in the comparison below.
        for (size_t i = 0; i < size; ++i) image[i] = static_cast<unsigned char>(i * 7);
        SetFirmwareData(image.data(), static_cast<int>(image.size()));
        StdoutCapture capture;
        StartUpdate();
        EXPECT_TRUE(g_reports.waitFor(finished, 10000));
        m_strOutput = capture.text();
        // Only a completed update is compared; a run that is meant to fail may leave the module
        // with part of the image or none.
        if (!m_module.firmwareImage().empty() && g_reports.values().back().second == 100) {
            EXPECT_EQ(m_module.firmwareImage(), sim::Bytes(image.begin(), image.end()));
        }
        return g_reports.values();
    }
    // Starts an update of image whose first packets' replies come late, so
    // that it still runs when its first report has arrived.
    bool startSlowUpdate(const std::vector<unsigned char>& image, int delayMs, int latePackets) {
        m_module.delayReplies(SUB_TRANSMIT, delayMs, latePackets);
        SetFirmwareData(image.data(), static_cast<int>(image.size()));
        StartUpdate();
        // The first report follows the begin request, so the transfer is under way when this
        // returns true.
        return g_reports.waitForCount(1);
    }
    std::string m_strOutput;
};

// Five characters are written and the other eleven bytes keep their 0xFF. Callers that want a C
// string must therefore zero the buffer first, as e2e::tcmVersion does.
TEST_F(Maintenance, VersionIsWrittenWithoutATerminatingZero) {
    char buffer[16];
    memset(buffer, 0xFF, sizeof buffer);
    StdoutCapture capture;
    GetTCMVersion(buffer);
    EXPECT_EQ(capture.text(), "askVersion:1.0.5\n");
    EXPECT_EQ(std::string(buffer, 5), "1.0.5");
    for (size_t i = 5; i < sizeof buffer; ++i)
        EXPECT_EQ(static_cast<unsigned char>(buffer[i]), 0xFF);
}

TEST_F(Maintenance, SoftResetIsConfirmed) {
    StdoutCapture capture;
    EXPECT_TRUE(SoftResetTCM());
    EXPECT_EQ(capture.text(), "softReset:1\n");
    EXPECT_EQ(m_module.resetCount(), 1);
}

TEST_F(Maintenance, UpdateReportsProgressPerPacket) {
    // 300 bytes travel as packets of 128, 128 and 44. Progress is 1 after the begin, then 99 * n /
    // 3 for packet n (33, 66, 99), and 100 only after the completion is confirmed. Packet numbers
    // run from 0x8001 to 0x8003.
    EXPECT_EQ(update(300),
              (std::vector<Report>{{true, 1}, {true, 33}, {true, 66}, {true, 99}, {true, 100}}));
    const auto packets = framesWithSub(SUB_TRANSMIT);
    ASSERT_EQ(packets.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(sim::frameNumber(packets[i]), 0x8001 + i);
    EXPECT_EQ(sim::frameExtra(packets[2]).size(), 44u);
    EXPECT_EQ(m_module.updatesCompleted(), 1);
}

TEST_F(Maintenance, UnansweredPacketEndsTheUpdate) {
    // One missing reply is enough to end the update. The failure carries the progress the first of
    // three packets would have reached, 33.
    m_module.withholdReplies(SUB_TRANSMIT, 1);
    const auto reports = update(300);
    EXPECT_EQ(reports, (std::vector<Report>{{true, 1}, {false, 33}}));
    EXPECT_NE(m_strOutput.find("transmitData fail\n"), std::string::npos);
}

TEST_F(Maintenance, RefusedBeginSendsNoPacket) {
    m_module.failReplies(0x05, 1);
    EXPECT_EQ(update(300), (std::vector<Report>{{false, 1}}));
    EXPECT_NE(m_strOutput.find("beginUpdate fail\n"), std::string::npos);
    EXPECT_TRUE(framesWithSub(SUB_TRANSMIT).empty());
}

TEST_F(Maintenance, RefusedCompletionEndsAtNinetyNine) {
    m_module.failReplies(0x06, 1);
    // 128 bytes fill exactly one packet, so progress goes from 1 straight to 99; the refused
    // completion then repeats 99 as a failure.
    EXPECT_EQ(update(128), (std::vector<Report>{{true, 1}, {true, 99}, {false, 99}}));
    EXPECT_NE(m_strOutput.find("completeUpdate fail\n"), std::string::npos);
}

TEST_F(Maintenance, OperationsAreRefusedWhileAnUpdateRuns) {
    // Two packets, each answered 100 ms late, leave a window of about 200 ms in which the calls
    // below must meet the running update.
    const std::vector<unsigned char> image(256, 0xAA);
    StdoutCapture capture;
    ASSERT_TRUE(startSlowUpdate(image, 100, 2));
    char version[8] = {};
    GetTCMVersion(version);
    EXPECT_EQ(version[0], 0);
    EXPECT_FALSE(SoftResetTCM());
    const unsigned char other[4] = {1, 2, 3, 4};
    SetFirmwareData(other, 4);  // refused: the running update keeps its image
    // The calls refused above may have left an error of their own; clearing it ties the code
    // checked below to StartUpdate.
    SetTempOffset(0.0);         // a setting taken clears the last error
    StartUpdate();              // refused: one update at a time
    EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_UPDATE_RUNNING);
    EXPECT_TRUE(g_reports.waitFor(finished, 5000));
    capture.text();
    EXPECT_EQ(g_reports.values().back(), (Report{true, 100}));
    EXPECT_EQ(m_module.firmwareImage(), sim::Bytes(image.begin(), image.end()));
    EXPECT_EQ(m_module.resetCount(), 0);
}

// A negative size and a null pointer with a positive size are both turned down, and the three
// bytes set before them are what the update sends.
TEST_F(Maintenance, BadImageArgumentsChangeNothing) {
    const unsigned char image[3] = {0x11, 0x22, 0x33};
    SetFirmwareData(image, 3);
    SetFirmwareData(image, -1);
    SetFirmwareData(nullptr, 5);
    StdoutCapture capture;
    StartUpdate();
    EXPECT_TRUE(g_reports.waitFor(finished, 5000));
    capture.text();
    EXPECT_EQ(m_module.firmwareImage(), (sim::Bytes{0x11, 0x22, 0x33}));
}

TEST_F(Maintenance, ClearedCallbackDropsReportsWhileTheUpdateGoesOn) {
    StdoutCapture capture;
    // 512 bytes make four packets. An undisturbed run would give six reports: one for the begin,
    // four for the packets and one for the completion. Fewer than six therefore shows that some
    // were dropped.
    ASSERT_TRUE(startSlowUpdate(std::vector<unsigned char>(512, 1), 50, 4));
    SetUpdateCallback(nullptr);
    // No report can announce the end any more, so the emulator's own count is polled, for up to
    // three seconds.
    for (int i = 0; i < 300 && m_module.updatesCompleted() == 0; ++i) usleep(10000);
    capture.text();
    EXPECT_EQ(m_module.updatesCompleted(), 1);
    EXPECT_LT(g_reports.values().size(), 6u);
}

}  // namespace
