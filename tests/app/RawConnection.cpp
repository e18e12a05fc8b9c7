/*
 * Opens a blocking TCP connection to the loopback server from a chosen source address and passes
 * bytes both ways unchanged. Failures are not thrown: they show in connected(), in the result of
 * send() and in closedByServer() after a read().
 */
#include "RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace testing_support {

RawConnection::RawConnection(int port, const std::string& source)
    : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting fixes the source address; its port stays 0, so the system picks
    // one. The first step that fails ends the chain.
    m_connected = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                  connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

RawConnection::~RawConnection() {
    if (m_fd >= 0) close(m_fd);
}

bool RawConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken
        // connection into an error result instead of a SIGPIPE that would end the test process.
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{m_fd, POLLIN, 0};
        // The time left is checked first because poll() takes a negative timeout as waiting
        // without end.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // closed, while a timeout does not.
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
    // For "HTTP/1.1 431 ..." the minor version is skipped and 431 is read. The part up to the
    // status is 12 characters, so a shorter or equally long answer gives -1.
    if (answer.size() > 12) std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status);
    return status;
}

}  // namespace testing_support
