/*
 * Decides whether a Host header names this server. The constructor keeps lower-case copies of the
 * given names; allows() lower-cases and splits the header, checks the port, then compares the name
 * with the connection's local address, localhost and the kept names. The members are not changed
 * after construction, so allows() takes no lock.
 */
#include "web/HostRule.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "web/ClientAddress.h"

namespace screen {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "name[:port]" or "[v6]:port" into its name and port (-1: no port; 0: a
// malformed one).
std::pair<std::string, int> splitHost(const std::string& host) {
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    // A colon before the last bracket belongs to the IPv6 address: "[::1]" yields port -1, while
    // "[::1]:8080" splits at the colon behind the bracket.
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
        return {host, -1};
    const std::string digits = host.substr(colon + 1);
    // Five digits at most keep std::stoi within int; "kiosk:" and "kiosk:123456" both yield 0,
    // which allows() refuses.
    const bool numeric = !digits.empty() && digits.size() <= 5 &&
                         digits.find_first_not_of("0123456789") == std::string::npos;
    return {host.substr(0, colon), numeric ? std::stoi(digits) : 0};
}

}  // namespace

std::vector<std::string> machineNames() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
    std::vector<std::string> names = {name};
    if (names[0].find('.') == std::string::npos) names.push_back(names[0] + ".local");
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
        if (found->ai_canonname &&
            std::find(names.begin(), names.end(), found->ai_canonname) == names.end())
            names.push_back(found->ai_canonname);
        freeaddrinfo(found);
    }
    return names;
}

HostRule::HostRule(std::vector<std::string> names, int port, bool tls)
    : m_port(port), m_defaultPort(tls ? 443 : 80) {
    for (const std::string& name : names) m_names.push_back(lowerCase(name));
}

bool HostRule::allows(const std::string& host, const sockaddr* local) const {
    const auto [name, port] = splitHost(lowerCase(host));
    // With TLS a bare "kiosk" counts as port 443, so it passes only when m_port is 443.
    if (port == 0 || (port == -1 ? m_defaultPort : port) != m_port || name.empty()) return false;
    const sockaddr_storage reached = unmapped(local);
    if (name == addressText(reached)) return true;
    if (name == "localhost" && isLoopback(reached)) return true;
    return std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

}  // namespace screen
