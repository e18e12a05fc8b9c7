#include "web/HostRule.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace screen {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    return false;
}

// "name[:port]" or "[v6]:port" into its name and port (-1: no port; 0: a
// malformed one).
std::pair<std::string, int> splitHost(const std::string& host) {
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
        return {host, -1};
    const std::string digits = host.substr(colon + 1);
    const bool numeric = !digits.empty() && digits.size() <= 5 &&
                         digits.find_first_not_of("0123456789") == std::string::npos;
    return {host.substr(0, colon), numeric ? std::stoi(digits) : 0};
}

}  // namespace

std::string addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
        return text;
    }
    if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
        return std::string("[") + text + "]";
    }
    return {};
}

HostRule::HostRule(std::vector<std::string> names, int port, bool tls)
    : m_port(port), m_defaultPort(tls ? 443 : 80) {
    for (const std::string& name : names) m_names.push_back(lowerCase(name));
}

bool HostRule::allows(const std::string& host, const sockaddr_storage& local) const {
    const auto [name, port] = splitHost(lowerCase(host));
    if (port == 0 || (port == -1 ? m_defaultPort : port) != m_port || name.empty()) return false;
    if (name == addressText(local)) return true;
    if (name == "localhost" && isLoopback(local)) return true;
    return std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

}  // namespace screen
