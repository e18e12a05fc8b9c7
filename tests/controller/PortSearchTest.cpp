// How Start finds the module's serial port: the adapter's USB identity in the
// port list, or exactly the device named with SetModulePort.
#include <gtest/gtest.h>
#include <serial.h>

#include <string>
#include <vector>

#include "PtyPair.h"
#include "ThermalController.h"
#include "magsim.h"

namespace {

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
        magsim_set_camera_count(0);
        ThermalController::setPortLister(&listPorts);
        m_controller = ThermalController::getInstance();
    }
    // Starts and returns what was printed.
    std::string start() {
        testing::internal::CaptureStdout();
        m_started = m_controller->onStart();
        return testing::internal::GetCapturedStdout();
    }

    ThermalController* m_controller = nullptr;
    bool m_started = false;
};

TEST_F(PortSearch, OpensTheFirstPortWithTheAdaptersIdentity) {
    PtyPair line;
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
    g_ports = {port("/dev/does-not-exist", kAdapter), port(line.slaveName(), kAdapter)};
    EXPECT_EQ(start(), std::string("find device:") + kAdapter + "\n");
    EXPECT_FALSE(m_controller->isTCMOpened());
}

TEST_F(PortSearch, NoMatchingPortPrintsNothing) {
    PtyPair line;
    g_ports = {port(line.slaveName(), "USB VID:PID=067b:2303")};
    EXPECT_EQ(start(), "");
    EXPECT_FALSE(m_controller->isTCMOpened());
}

TEST_F(PortSearch, NamedPortIsOpenedWithoutSearchingUntilCleared) {
    PtyPair named;
    PtyPair found;
    g_ports = {port(found.slaveName(), kAdapter)};
    m_controller->setModulePort(named.slaveName().c_str());
    EXPECT_EQ(start(), "");
    EXPECT_TRUE(m_controller->isTCMOpened());

    m_controller->setModulePort("/dev/does-not-exist");
    EXPECT_EQ(start(), "");
    EXPECT_FALSE(m_controller->isTCMOpened());

    m_controller->setModulePort(nullptr);
    EXPECT_EQ(start(), std::string("find device:") + kAdapter + "\n");
    EXPECT_TRUE(m_controller->isTCMOpened());
    m_controller->setModulePort("");
    m_controller->onStop();
}

}  // namespace
