/*
 * Builds command frames as raw bytes, and stands in for a peripheral whose received frames a test
 * can inspect. Frames arrive through onHandleFTDICommand, possibly on a reader thread, and are
 * stored under a mutex; the test thread blocks in waitForFrames and then reads copies. The
 * remaining helpers measure time, print bytes and switch logging for a scope.
 */
#ifndef TESTS_LINK_LINKTESTSUPPORT_H
#define TESTS_LINK_LINKTESTSUPPORT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FTDICommand.h"
#include "TCMDevice.h"
#include "TCMVirtualDevice.h"
#include "TestModule.h"

using Bytes = std::vector<unsigned char>;

// The frame number comes third here but last in the FTDICommand constructor, so extra can be left
// out. Two extra bytes, as in makeFrame(0x02, 0x77, 1, {0x00, 0x32}), give an 11-byte frame.
inline Bytes makeFrame(unsigned char main, unsigned char sub, int frame, const Bytes& extra = {}) {
    return FTDICommand(main, sub, extra, frame).getCommand();
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Milliseconds since start on the steady clock.
inline long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

inline std::string hex(const Bytes& bytes) {
    std::string out;
    // Holds two hex digits, a space and the terminating null, so 0x0A becomes "0A " and the result
    // ends in a space.
    char text[4];
    for (unsigned char b : bytes) {
        std::snprintf(text, sizeof text, "%.2X ", b);
        out += text;
    }
    return out;
}

// A peripheral that takes the (main, sub) pairs it is given and records every
// frame it gets; thread-safe, so the reader thread may feed it.
class RecordingPeripheral : public TCMVirtualDevice {
public:
    explicit RecordingPeripheral(std::vector<std::pair<unsigned char, unsigned char>> accepts = {},
                                 bool acceptAll = false)
        : m_accepts(std::move(accepts)), m_acceptAll(acceptAll) {}

    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override {
        // With acceptAll the pair list is ignored; without it an empty list takes nothing.
        if (m_acceptAll) return true;
        for (auto& a : m_accepts)
            if (a.first == main && a.second == sub) return true;
        return false;
    }
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(frame);
        m_cv.notify_all();
    }

    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, so the caller can read it while more frames arrive.
        return m_frames;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
    }
    bool waitForFrames(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts frames since construction or the last clear(), not since this call: with one
        // already stored, waiting for the next needs n = 2. Returns false on timeout.
        return m_cv.wait_for(lock, timeout, [&] { return m_frames.size() >= n; });
    }

    // Sends a frame through the base (numbered by the module device).
    void send(unsigned char main, unsigned char sub, const Bytes& extra = {}) {
        sendData(new FTDICommand(main, sub, extra, getFrame()));
    }

private:
    // Set only in the constructor, so it is read without the mutex.
    std::vector<std::pair<unsigned char, unsigned char>> m_accepts;
    bool m_acceptAll;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Bytes> m_frames;
};

// Sets the logging switch for one scope.
class ScopedLogging {
public:
    explicit ScopedLogging(bool on) : m_old(TCMVirtualDevice::LOG_FTDI_SEND_RECV) {
        TCMVirtualDevice::LOG_FTDI_SEND_RECV = on;
    }
    ~ScopedLogging() { TCMVirtualDevice::LOG_FTDI_SEND_RECV = m_old; }

private:
    // The value found at construction, so nested scopes unwind correctly.
    bool m_old;
};

#endif
