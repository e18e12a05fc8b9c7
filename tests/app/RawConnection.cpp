/*
 * Opens a TCP socket bound to a chosen source address and moves bytes over it with no HTTP layer
 * between. The constructor takes the address family from the source text and records whether
 * socket, bind and connect all succeeded. read() and closedNow() both set m_closed when they see
 * the connection end or fail, and nothing clears it again. statusOf() then takes the status number
 * out of the text that read() collected.
 */
#include "RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace testing_support {

namespace {

// An address of either family with the given port.
sockaddr_storage socketAddress(const std::string& text, int port, socklen_t& size) {
    sockaddr_storage address{};
    if (text.find(':') == std::string::npos) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, text.c_str(), &v4.sin_addr);
        size = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr);
        size = sizeof v6;
    }
    return address;
}

}  // namespace

RawConnection::RawConnection(int port, const std::string& source, const std::string& destination) {
    const bool v6 = source.find(':') != std::string::npos;
    socklen_t fromSize = 0, toSize = 0;
    // Port 0 lets the kernel choose a free source port; only the address is fixed.
    const sockaddr_storage from = socketAddress(source, 0, fromSize);
    const sockaddr_storage to =
        socketAddress(destination.empty() ? (v6 ? "::1" : "127.0.0.1") : destination, port, toSize);
    m_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_connected = m_fd >= 0 &&
                  bind(m_fd, reinterpret_cast<const sockaddr*>(&from), fromSize) == 0 &&
                  connect(m_fd, reinterpret_cast<const sockaddr*>(&to), toSize) == 0;
}

bool RawConnection::closedNow() {
    // POLLRDHUP reports the server's shut-down even while its data waits unread, and the timeout
    // of 0 makes poll return at once.
    pollfd ready{m_fd, POLLRDHUP, 0};
    if (!m_closed && poll(&ready, 1, 0) > 0)
        m_closed = (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    return m_closed;
}

RawConnection::~RawConnection() {
    if (m_fd >= 0) close(m_fd);
}

bool RawConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection return -1 instead of raising SIGPIPE,
        // which would end the test process.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string RawConnection::read(std::chrono::milliseconds timeout, const std::string& until) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[16384];
    while (until.empty() || text.find(until) == std::string::npos) {
        // The deadline is fixed, so each pass waits only for what is left; a slow trickle of bytes
        // cannot prolong the read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{m_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

int statusOf(const std::string& answer) {
    int status = -1;
    // %*d skips the minor version without storing it: "HTTP/1.1 431 ..." gives 431.
    if (answer.size() > 12) std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status);
    return status;
}

}  // namespace testing_support
