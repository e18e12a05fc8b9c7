/*
 * Brings socket addresses to one plain form and derives from it the texts, the limit keys and the
 * local checks. clientKey() and isLocalHost() call unmapped() first, so a client has the same
 * identity over IPv4 and over a dual-stack socket.
 */
#include "web/ClientAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace screen {

sockaddr_storage unmapped(const sockaddr* address) {
    sockaddr_storage result{};
    if (address->sa_family == AF_INET) {
        std::memcpy(&result, address, sizeof(sockaddr_in));
        return result;
    }
    // Another family yields an all-zero result, which addressText() turns into an empty string.
    if (address->sa_family != AF_INET6) return result;
    const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        std::memcpy(&result, address, sizeof(sockaddr_in6));
        return result;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(result);
    v4.sin_family = AF_INET;
    v4.sin_port = v6.sin6_port;
    // A mapped address holds the IPv4 address in its last 4 of 16 bytes. Address and port are in
    // network order in both forms, so neither is swapped.
    std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
    return result;
}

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

std::string clientKey(const sockaddr* address) {
    sockaddr_storage plain = unmapped(address);
    if (plain.ss_family != AF_INET6) return addressText(plain);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(plain);
    // Clearing the lower 8 bytes leaves the 64-bit prefix, so hosts that differ only below it
    // share a key.
    std::memset(v6.sin6_addr.s6_addr + 8, 0, 8);
    return addressText(plain) + "/64";
}

// Takes the whole 127.x.x.x range, unlike isLocalHost(). It does not unmap, so a mapped address
// must go through unmapped() first.
bool isLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    return false;
}

bool isLocalHost(const sockaddr* address) {
    const std::string text = addressText(unmapped(address));
    return text == "127.0.0.1" || text == "[::1]";
}

// A colon marks an IPv6 address, so host must come without a port or brackets.
std::string bracketed(const std::string& host) {
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace screen
