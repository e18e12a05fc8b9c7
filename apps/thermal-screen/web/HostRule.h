// HostRule: which Host headers the kiosk screen answers. A page loaded
// under any other name (DNS rebinding: evil.example resolving to the kiosk)
// gets 421 on every route. Allowed are, with the served port:
//   - the address the connection came in on (the bound address; for a
//     wildcard bind, the interface's address the client reached);
//   - `localhost`, when that address is a loopback one;
//   - this machine's names (machineNames()) and those given with --serve-host.
// On a dual-stack socket an IPv4 client reached the IPv4 address it names.
// The port may be left out only when it is the scheme's default.
#ifndef THERMAL_SCREEN_HOSTRULE_H
#define THERMAL_SCREEN_HOSTRULE_H

#include <sys/socket.h>

#include <string>
#include <vector>

namespace screen {

class HostRule {
public:
    HostRule(std::vector<std::string> names, int port, bool tls);

    // Any thread: whether host (a Host header's value, empty when missing)
    // names this server for a connection whose local address is local.
    bool allows(const std::string& host, const sockaddr* local) const;

private:
    std::vector<std::string> m_names;  // lower case
    int m_port;
    int m_defaultPort;
};

// Any thread, blocks for a name lookup (the resolver's own time): this
// machine's host name, its mDNS name (NAME.local) and its fully qualified
// name, when it has one.
std::vector<std::string> machineNames();

}  // namespace screen

#endif
