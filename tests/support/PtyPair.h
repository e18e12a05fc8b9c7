#ifndef THERMAL_TESTS_PTYPAIR_H
#define THERMAL_TESTS_PTYPAIR_H

// A pseudo-terminal pair for tests that drive a serial line from the far end.
//
// The code under test opens slaveName() as if it were the FTDI adapter; the
// test reads and writes the master end. Both ends are set raw (no echo, no
// line editing, no CR/LF mapping), so bytes pass unchanged.
//
// The helper keeps its own descriptor of the slave open (unless
// closeSlave() is called), so the master stays usable while the code under
// test closes and reopens the slave. closeMaster() hangs the line up: every
// open slave descriptor then reports readable without data, as an unplugged
// adapter does.
//
// Header only; needs openpty (glibc's libc, or -lutil on older systems).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class PtyPair {
public:
    PtyPair() {
        char name[256] = {0};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_slaveName = name;
        makeRaw(m_master);
        makeRaw(m_slave);
    }
    ~PtyPair() {
        closeMaster();
        closeSlave();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Device name to open as the serial port, e.g. /dev/pts/7.
    const std::string& slaveName() const { return m_slaveName; }
    int masterFd() const { return m_master; }

    // Hangs the line up (the far end goes away).
    void closeMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }
    // Drops the helper's own slave descriptor.
    void closeSlave() {
        if (m_slave >= 0) ::close(m_slave);
        m_slave = -1;
    }

    // Writes all bytes to the master end; false on error.
    bool write(const void* data, size_t len) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (len > 0) {
            ssize_t n = ::write(m_master, p, len);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN && waitFor(POLLOUT, std::chrono::milliseconds(1000))) continue;
                return false;
            }
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    bool write(const std::vector<uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }

    // Reads from the master end until count bytes have come or timeout has
    // passed; returns what came.
    std::vector<uint8_t> read(size_t count, std::chrono::milliseconds timeout) {
        std::vector<uint8_t> out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) break;
            if (!waitFor(POLLIN, left)) break;
            uint8_t buf[4096];
            size_t want = count - out.size();
            if (want > sizeof buf) want = sizeof buf;
            ssize_t n = ::read(m_master, buf, want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // Discards whatever waits on the master end, and input still queued
    // towards the slave.
    void flush() {
        if (m_master >= 0) ::tcflush(m_master, TCIOFLUSH);
        if (m_slave >= 0) ::tcflush(m_slave, TCIOFLUSH);
    }

private:
    static void makeRaw(int fd) {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) return;
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    bool waitFor(short events, std::chrono::milliseconds timeout) {
        pollfd pfd{m_master, events, 0};
        int ms = static_cast<int>(timeout.count());
        for (;;) {
            int r = ::poll(&pfd, 1, ms < 0 ? 0 : ms);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && (pfd.revents & events) != 0;
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_slaveName;
};

#endif
