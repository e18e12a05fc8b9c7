// PortList: --list-ports, every serial port of the machine with its hardware
// identity; for the module's FTDI adapters also the adapter's serial number
// and the stable names that point at the port (the /dev/serial/by-id links
// and the udev rule's /dev/thermal-module-<serial>), so that one accessory of
// several can be chosen with --port or SetModulePort.
#ifndef THERMAL_SCREEN_PORTLIST_H
#define THERMAL_SCREEN_PORTLIST_H

#include <serial.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace screen {

class PortList {
public:
    // The ports, as serial::list_ports gives them.
    using Source = std::function<std::vector<serial::PortInfo>()>;

    // devRoot stands for /dev: a port "/dev/X" is looked for as devRoot/X,
    // and the stable names under devRoot (tests hand in a fake tree).
    PortList(Source source, std::filesystem::path devRoot);

    // The listing, one line a string; device-supplied text escaped.
    std::vector<std::string> lines() const;

private:
    std::vector<std::string> linesOf(const serial::PortInfo& port) const;
    std::vector<std::string> stableNames(const std::string& port, const std::string& serial) const;
    std::filesystem::path underRoot(const std::string& port) const;

    Source m_source;
    std::filesystem::path m_devRoot;
};

}  // namespace screen

#endif
