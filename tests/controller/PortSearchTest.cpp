// How Start finds the module's serial port: the adapter's USB identity in the
// port list, or exactly the device named with SetModulePort.
#include <gtest/gtest.h>
#include <serial.h>

#include <string>
#include <vector>

#include "LastError.h"
#include "PtyPair.h"
#include "SdkLog.h"
#include "StdoutCapture.h"
#include "ThermalController.h"
#include "magsim.h"

namespace {

// Runs the controller's start against a made-up port list, with pseudo-terminals as the ports that
// can really be opened. Each test fills g_ports, the controller reads it through listPorts, and
// start() returns what was printed while it keeps onStart's result in m_started. The list must be
// set before start(), because the search runs inside it. The list is a global because the
// controller is handed a plain function, which cannot carry state of its own.
std::vector<serial::PortInfo> g_ports;
std::vector<serial::PortInfo> listPorts() { return g_ports; }

serial::PortInfo port(const std::string& device, const std::string& hardwareId) {
    serial::PortInfo info;
    info.port = device;
    info.description = "test port";
    info.hardware_id = hardwareId;
    return info;
}

const char* const kAdapter = "USB VID:PID=0403:6001 SNR=A10KXYZ";

class PortSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // With no camera onStart returns false even when the module opens, so these tests judge
        // the module by isTCMOpened. Tests that need a successful start set the count to 1
        // themselves.
        magsim_set_camera_count(0);
        ThermalController::setPortLister(&listPorts);
        m_controller = ThermalController::getInstance();
    }
    // Starts and returns what was printed.
    std::string start() {
        // The capture must exist before onStart prints, and its text is read while it is still in
        // scope.
        StdoutCapture capture;
        m_started = m_controller->onStart();
        return capture.text();
    }

    ThermalController* m_controller = nullptr;
    bool m_started = false;
};

TEST_F(PortSearch, OpensTheFirstPortWithTheAdaptersIdentity) {
    PtyPair line;
    // The first entry lacks the adapter's identity and is passed over. The second and third both
    // carry it, and the second, the pseudo-terminal, is the one that opens.
    g_ports = {port("/dev/ttyS0", "n/a"), port(line.slaveName(), kAdapter),
               port("/dev/ttyUSB7", kAdapter)};
    EXPECT_EQ(start(), std::string("find device:") + kAdapter + "\n");
    EXPECT_TRUE(m_controller->isTCMOpened());
    EXPECT_FALSE(m_started);  // no camera
    m_controller->onStop();
    EXPECT_FALSE(m_controller->isTCMOpened());
}

TEST_F(PortSearch, AFirstMatchThatCannotOpenEndsTheSearch) {
    PtyPair line;
    // The second entry would open if it were tried, so a closed module afterwards proves that the
    // search stops at the first match. The "find device:" line is still printed, since it reports
    // the match and not the opening.
    g_ports = {port("/dev/does-not-exist", kAdapter), port(line.slaveName(), kAdapter)};
    EXPECT_EQ(start(), std::string("find device:") + kAdapter + "\n");
    EXPECT_FALSE(m_controller->isTCMOpened());
    EXPECT_NE(lasterror::text().find("/dev/does-not-exist"), std::string::npos);
}

TEST_F(PortSearch, NoMatchingPortPrintsNothing) {
    PtyPair line;
    g_ports = {port(line.slaveName(), "USB VID:PID=067b:2303")};
    EXPECT_EQ(start(), "");
    EXPECT_FALSE(m_controller->isTCMOpened());
}

// With the camera working, the module part's failure is the last error.
TEST_F(PortSearch, FailedSearchesSetTheirErrorCode) {
    PtyPair line;
    const struct {
        std::vector<serial::PortInfo> ports;
        int code;
    } cases[] = {
        {{port(line.slaveName(), "USB VID:PID=067b:2303")}, THERMAL_ERROR_NO_ADAPTER},
        {{}, THERMAL_ERROR_NO_ADAPTER},
        {{port("/dev/does-not-exist", kAdapter)}, THERMAL_ERROR_PORT_UNAVAILABLE},
    };
    // A working camera keeps its own failure out of the last error, which would otherwise hide the
    // module's code.
    magsim_set_camera_count(1);
    for (const auto& c : cases) {
        g_ports = c.ports;
        start();
        EXPECT_TRUE(m_controller->isIROpened());
        EXPECT_EQ(lasterror::code(), c.code) << lasterror::text();
    }
    // The same controller has just failed three times, so THERMAL_OK here also shows that a good
    // start clears the old error.
    g_ports = {port(line.slaveName(), kAdapter)};
    start();
    EXPECT_TRUE(m_started);
    EXPECT_EQ(lasterror::code(), THERMAL_OK);
    m_controller->onStop();
}

// The search's line goes to the host's log callback, as an outcome line
// (debug lines, such as the pty's refusal of low latency, aside).
TEST_F(PortSearch, FoundAdapterLineGoesToTheLogCallbackInstead) {
    // Static, because the log callback is a lambda without captures and cannot reach a local
    // variable.
    static std::vector<std::pair<int, std::string>> s_lines;
    s_lines.clear();
    PtyPair line;
    g_ports = {port(line.slaveName(), kAdapter)};
    sdklog::setCallback([](int level, const char* text) {
        if (level != sdklog::DEBUG) s_lines.emplace_back(level, text);
    });
    EXPECT_EQ(start(), "");
    sdklog::setCallback(nullptr);
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0].first, sdklog::INFO);
    // The callback gets the line without the newline that the printed form ends with.
    EXPECT_EQ(s_lines[0].second, std::string("find device:") + kAdapter);
    m_controller->onStop();
}

TEST_F(PortSearch, NamedPortIsOpenedWithoutSearchingUntilCleared) {
    PtyPair named;
    PtyPair found;
    // A matching adapter stays in the list throughout. Had a search run, its "find device:" line
    // would be printed, so empty output shows that the named port was used directly.
    g_ports = {port(found.slaveName(), kAdapter)};
    m_controller->setModulePort(named.slaveName().c_str());
    EXPECT_EQ(start(), "");
    EXPECT_TRUE(m_controller->isTCMOpened());

    // The earlier start left the module open. This one must end with it closed: a named port that
    // fails does not fall back to the adapter in the list.
    m_controller->setModulePort("/dev/does-not-exist");
    EXPECT_EQ(start(), "");
    EXPECT_FALSE(m_controller->isTCMOpened());

    // Null drops the name, and the next start searches the list again.
    m_controller->setModulePort(nullptr);
    EXPECT_EQ(start(), std::string("find device:") + kAdapter + "\n");
    EXPECT_TRUE(m_controller->isTCMOpened());
    m_controller->setModulePort("");
    m_controller->onStop();
}

}  // namespace
