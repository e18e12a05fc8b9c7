// The host's end of the emulator's pty for tests: the slave side opened raw
// and non-blocking, with reads bounded by a timeout.
#ifndef TESTS_EMULATOR_SLAVELINK_H
#define TESTS_EMULATOR_SLAVELINK_H

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <sstream>
#include <string>

#include "FrameCodec.h"

namespace emutest {

using sim::Bytes;

// Hex text ("7E 00 05") to bytes; the tests' frames are written this way.
inline Bytes hex(const std::string& strText) {
    std::istringstream in(strText);
    Bytes vecOut;
    std::string strByte;
    while (in >> strByte) vecOut.push_back(static_cast<uint8_t>(std::stoi(strByte, nullptr, 16)));
    return vecOut;
}

inline Bytes concat(Bytes vecA, const Bytes& vecB) {
    vecA.insert(vecA.end(), vecB.begin(), vecB.end());
    return vecA;
}

// Where a symbolic link points; empty when the path is no link.
inline std::string linkTarget(const std::string& strPath) {
    char szTarget[PATH_MAX] = {};
    const ssize_t n = readlink(strPath.c_str(), szTarget, sizeof szTarget - 1);
    return n > 0 ? std::string(szTarget, static_cast<size_t>(n)) : std::string();
}

// What a read from the line saw.
enum class ReadResult { Data, Timeout, HungUp };

class SlaveLink {
public:
    explicit SlaveLink(const std::string& strPath)
        : m_fd(::open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        termios tio{};
        if (m_fd >= 0 && tcgetattr(m_fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~SlaveLink() { close(); }
    SlaveLink(const SlaveLink&) = delete;
    SlaveLink& operator=(const SlaveLink&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    void write(const Bytes& vecBytes) const {
        size_t nDone = 0;
        while (nDone < vecBytes.size()) {
            const ssize_t n = ::write(m_fd, vecBytes.data() + nDone, vecBytes.size() - nDone);
            if (n > 0) {
                nDone += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd pfd{m_fd, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
            } else {
                return;
            }
        }
    }

    // Appends whatever arrives within timeoutMs (at least one byte unless
    // the time runs out or the line hangs up) to vecOut.
    ReadResult readSome(Bytes& vecOut, int nTimeoutMs) const {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, nTimeoutMs) <= 0) return ReadResult::Timeout;
        uint8_t buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            vecOut.insert(vecOut.end(), buffer, buffer + n);
            return ReadResult::Data;
        }
        if (n < 0 && errno == EAGAIN) return ReadResult::Data;
        return ReadResult::HungUp;  // EOF or EIO
    }

    // The next whole valid frame, skipping anything else, within timeoutMs.
    std::optional<Bytes> readFrame(int nTimeoutMs = 2000) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (m_vecFrames.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                tEnd - std::chrono::steady_clock::now());
            Bytes vecChunk;
            if (left.count() <= 0 ||
                readSome(vecChunk, static_cast<int>(left.count())) != ReadResult::Data)
                return std::nullopt;
            for (Bytes& vecFrame : m_extractor.push(vecChunk.data(), vecChunk.size()))
                m_vecFrames.push_back(std::move(vecFrame));
        }
        Bytes vecFrame = std::move(m_vecFrames.front());
        m_vecFrames.erase(m_vecFrames.begin());
        return vecFrame;
    }

    // Waits until the line hangs up, or timeoutMs passed; true on hang-up.
    bool waitHangUp(int nTimeoutMs) const {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (std::chrono::steady_clock::now() < tEnd) {
            Bytes vecIgnored;
            if (readSome(vecIgnored, 50) == ReadResult::HungUp) return true;
        }
        return false;
    }

private:
    int m_fd;
    sim::FrameExtractor m_extractor;
    std::vector<Bytes> m_vecFrames;
};

}  // namespace emutest

#endif
