// RawConnection: a TCP connection to the loopback server as raw bytes, for
// requests no well-behaved client sends; it may come from another loopback
// address (127.0.0.2, ...) to stand for another machine on the network. An
// IPv6 source connects to ::1 (or the given address of its family).
#ifndef THERMAL_TESTS_RAWCONNECTION_H
#define THERMAL_TESTS_RAWCONNECTION_H

#include <chrono>
#include <string>

namespace testing_support {

class RawConnection {
public:
    explicit RawConnection(int port, const std::string& source = "127.0.0.1",
                           const std::string& destination = "");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_connected; }
    // False once the server closed or reset the connection.
    bool send(const std::string& bytes);
    // What arrives until the server closes, `until` appears or timeout.
    std::string read(std::chrono::milliseconds timeout, const std::string& until = {});
    // Whether the server closed the connection (after read()).
    bool closedByServer() const { return m_closed; }
    // Whether the server has closed it by now (what it sent left unread).
    bool closedNow();

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
};

// The status of an answer's first line ("HTTP/1.1 431 ..."); -1: none.
int statusOf(const std::string& answer);

}  // namespace testing_support

#endif
