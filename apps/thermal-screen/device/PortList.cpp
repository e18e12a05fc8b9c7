/*
 * Turns the list of serial ports into printable lines. lines() fetches the ports afresh from the
 * source on each call and sorts them, linesOf() describes one port, and for the module's adapter
 * stableNames() searches the device tree for links that lead to it. Files are looked up under
 * devRoot, but names are printed with /dev.
 */
#include "device/PortList.h"

#include <algorithm>
#include <system_error>

#include "app/TextEscape.h"

namespace screen {

namespace fs = std::filesystem;

namespace {

// The identity serial::list_ports gives the module's adapter, followed by
// " SNR=<serial>" when the adapter has a serial number.
constexpr const char* kFtdiHardwareId = "USB VID:PID=0403:6001";
constexpr const char* kSerialKey = "SNR=";

bool isModuleAdapter(const std::string& hardwareId) {
    return hardwareId.rfind(kFtdiHardwareId, 0) == 0;
}

std::string serialNumberOf(const std::string& hardwareId) {
    const size_t at = hardwareId.find(kSerialKey);
    if (at == std::string::npos) return {};
    const size_t start = at + std::char_traits<char>::length(kSerialKey);
    // Without a following space, find returns npos and the oversized count makes substr run to the
    // end: "SNR=A1B2" gives "A1B2".
    return hardwareId.substr(start, hardwareId.find(' ', start) - start);
}

// Where a symbolic link points, resolved as far as the files exist.
fs::path resolved(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) return {};
    // A relative target such as ../../ttyUSB0 counts from the link's own folder, not from the
    // working directory.
    return fs::weakly_canonical(target.is_absolute() ? target : link.parent_path() / target, error);
}

}  // namespace

PortList::PortList(Source source, fs::path devRoot)
    : m_source(std::move(source)), m_devRoot(std::move(devRoot)) {}

fs::path PortList::underRoot(const std::string& port) const {
    const std::string dev = "/dev/";
    if (port.rfind(dev, 0) != 0) return port;
    // The "/dev/" prefix is cut off because appending an absolute path would replace devRoot.
    return m_devRoot / port.substr(dev.size());
}

std::vector<std::string> PortList::lines() const {
    std::vector<serial::PortInfo> ports = m_source();
    // Plain text order, so ttyUSB10 comes before ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const serial::PortInfo& a, const serial::PortInfo& b) { return a.port < b.port; });
    if (ports.empty()) return {"no serial ports found"};
    std::vector<std::string> lines;
    for (const serial::PortInfo& port : ports) {
        const std::vector<std::string> more = linesOf(port);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

std::vector<std::string> PortList::linesOf(const serial::PortInfo& port) const {
    std::string identity = port.hardware_id;  // without the space left by an absent serial
    // For an identity of spaces alone, npos + 1 wraps to 0 and the whole string is erased.
    identity.erase(identity.find_last_not_of(' ') + 1);
    std::vector<std::string> lines = {escapeControls(port.port) + "  " + escapeControls(identity) +
                                      "  (" + escapeControls(port.description) + ")"};
    if (!isModuleAdapter(port.hardware_id)) return lines;
    const std::string serial = serialNumberOf(port.hardware_id);
    lines.push_back("    FTDI adapter, serial " +
                    (serial.empty() ? std::string("(none)") : escapeControls(serial)));
    for (const std::string& name : stableNames(port.port, serial))
        lines.push_back("    " + escapeControls(name));
    return lines;
}

std::vector<std::string> PortList::stableNames(const std::string& port,
                                               const std::string& serial) const {
    std::error_code error;
    // Both sides of the comparison below are canonical paths, so links inside devRoot itself do
    // not spoil the match.
    const fs::path device = fs::weakly_canonical(underRoot(port), error);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(m_devRoot / "serial" / "by-id", error))
        if (entry.is_symlink(error) && resolved(entry.path()) == device)
            names.push_back("/dev/serial/by-id/" + entry.path().filename().string());
    // Directory order is unspecified, so the links are sorted; the udev name is added afterwards
    // and stays last.
    std::sort(names.begin(), names.end());
    if (serial.empty()) return names;
    const std::string moduleName = "thermal-module-" + serial;
    if (fs::symlink_status(m_devRoot / moduleName, error).type() != fs::file_type::not_found)
        names.push_back("/dev/" + moduleName);
    return names;
}

}  // namespace screen
