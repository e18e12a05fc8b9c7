// ClientAddress: how the kiosk screen's server names the two ends of a
// connection. An IPv4 client of a dual-stack socket arrives as an
// IPv4-mapped IPv6 address (::ffff:a.b.c.d); it is the IPv4 address here.
// Every per-client limit counts by clientKey(): an IPv4 address, or an IPv6
// address's /64 (one host's or one site's network: its owner has every
// address in it). Every function may be called on any thread and never
// blocks.
#ifndef THERMAL_SCREEN_CLIENTADDRESS_H
#define THERMAL_SCREEN_CLIENTADDRESS_H

#include <sys/socket.h>

#include <string>

namespace screen {

// The address as the other family's form, when it is an IPv4-mapped one;
// otherwise a copy.
sockaddr_storage unmapped(const sockaddr* address);
// The numeric address, IPv6 ones in brackets ("127.0.0.1", "[::1]").
std::string addressText(const sockaddr_storage& address);
// "127.0.0.1", "[2001:db8:1:2::]/64".
std::string clientKey(const sockaddr* address);
bool isLoopback(const sockaddr_storage& address);
// Whether it is this machine's own loopback address: 127.0.0.1 or ::1.
bool isLocalHost(const sockaddr* address);
// A host for a URL or a message: an IPv6 address in brackets ("[::1]").
std::string bracketed(const std::string& host);

}  // namespace screen

#endif
