// --list-ports through its seams: a fixed port list and a fake /dev tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "device/PortList.h"

namespace {

namespace fs = std::filesystem;

// A /dev with two module adapters, one of them behind the udev rule's name,
// and by-id links for both (relative, as udev makes them).
class FakeDev : public ::testing::Test {
protected:
    // Clears the tree first, because the process id in its name can come round again and an
    // aborted run leaves its files behind. Only ttyUSB0, ttyUSB1 and ttyS0 exist here; the cases
    // also list ports that have neither a node nor a link.
    void SetUp() override {
        fs::remove_all(m_root);
        fs::create_directories(m_root / "serial" / "by-id");
        for (const char* tty : {"ttyUSB0", "ttyUSB1", "ttyS0"})
            std::ofstream(m_root / tty).put('\n');
        // A relative target resolves from the link's own folder: serial/by-id/../../ttyUSB0 is
        // ttyUSB0 in m_root.
        fs::create_symlink("../../ttyUSB0",
                           m_root / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3B2X-if00-port0");
        fs::create_symlink("../../ttyUSB1",
                           m_root / "serial/by-id/usb-FTDI_FT232R_USB_UART_B77-if00-port0");
        fs::create_symlink("ttyUSB0", m_root / "thermal-module-A10K3B2X");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Both seams are filled here: the lambda stands in for the system's port scan and m_root for
    // /dev. The expected lines still begin with /dev, so the temporary path must not show in them.
    std::vector<std::string> list(std::vector<serial::PortInfo> ports) const {
        return screen::PortList([ports] { return ports; }, m_root).lines();
    }

    const fs::path m_root =
        fs::temp_directory_path() / ("thermal-screen-dev-" + std::to_string(getpid()));
};

TEST_F(FakeDev, ModuleAdaptersShowSerialAndStableNamesOtherPortsTheirIdentity) {
    // The ports go in shuffled and must come out sorted by device. ttyUSB2 has no SNR field, hence
    // the serial (none); ttyUSB3 has another vendor id than 0403 and gets no adapter line.
    const std::vector<std::string> expected = {
        "/dev/ttyS0  n/a  (ttyS0)",
        "/dev/ttyUSB0  USB VID:PID=0403:6001 SNR=A10K3B2X  (FT232R USB UART)",
        "    FTDI adapter, serial A10K3B2X",
        "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3B2X-if00-port0",
        "    /dev/thermal-module-A10K3B2X",
        "/dev/ttyUSB1  USB VID:PID=0403:6001 SNR=B77  (FT232R USB UART)",
        "    FTDI adapter, serial B77",
        "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B77-if00-port0",
        "/dev/ttyUSB2  USB VID:PID=0403:6001  (FT232R USB UART)",
        "    FTDI adapter, serial (none)",
        "/dev/ttyUSB3  USB VID:PID=067b:2303 SNR=X1  (PL2303 Serial Port)",
    };
    EXPECT_EQ(list({{"/dev/ttyUSB1", "FT232R USB UART", "USB VID:PID=0403:6001 SNR=B77"},
                    {"/dev/ttyUSB3", "PL2303 Serial Port", "USB VID:PID=067b:2303 SNR=X1"},
                    {"/dev/ttyS0", "ttyS0", "n/a"},
                    {"/dev/ttyUSB2", "FT232R USB UART", "USB VID:PID=0403:6001 "},
                    {"/dev/ttyUSB0", "FT232R USB UART", "USB VID:PID=0403:6001 SNR=A10K3B2X"}}),
              expected);
}

TEST_F(FakeDev, DeviceTextIsEscapedAndAnEmptyListSaysSo) {
    EXPECT_EQ(list({}), std::vector<std::string>{"no serial ports found"});
    // No link points to ttyUSB5, so two lines remain. The carriage return, escape and line feed
    // must come out as visible text, a backslash and three characters each.
    const std::vector<std::string> lines =
        list({{"/dev/ttyUSB5", "evil\x1b[2J\nvisitor 9", "USB VID:PID=0403:6001 SNR=Q\rZ"}});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "/dev/ttyUSB5  USB VID:PID=0403:6001 SNR=Q\\x0dZ  (evil\\x1b[2J\\x0avisitor 9)");
    EXPECT_EQ(lines[1], "    FTDI adapter, serial Q\\x0dZ");
}

}  // namespace
