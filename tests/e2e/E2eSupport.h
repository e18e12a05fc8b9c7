// Shared pieces of the end-to-end tests: an emulated module attached through
// SetModulePort, callback recorders that a test can wait on, and timing.
#ifndef TESTS_E2E_SUPPORT_H
#define TESTS_E2E_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ModuleEmulator.h"
#include "ThermalSDK.h"
#include "magsim.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

// Milliseconds that fn takes.
inline long elapsedMs(const std::function<void()>& fn) {
    const auto start = Clock::now();
    fn();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The module's version text, "" when the request got no reply.
inline std::string tcmVersion() {
    char buffer[THERMAL_TCM_VERSION_MAX + 1] = {};
    GetTCMVersion(buffer);
    return buffer;
}

// Values handed over from the SDK's threads, and a wait for them.
template <class T>
class Recorder {
public:
    void add(T value) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_vecValues.push_back(value);
        m_cv.notify_all();
    }
    // Waits until pred holds for the values recorded so far (or timeoutMs).
    bool waitFor(const std::function<bool(const std::vector<T>&)>& pred, int timeoutMs = 3000) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return pred(m_vecValues); });
    }
    bool waitForCount(size_t count, int timeoutMs = 3000) {
        return waitFor([count](const std::vector<T>& v) { return v.size() >= count; }, timeoutMs);
    }
    std::vector<T> values() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_vecValues;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_vecValues.clear();
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<T> m_vecValues;
};

// The module emulator's link of this process: the path the tests give
// SetModulePort. It goes with the emulator's line (see ModuleEmulator::stop).
inline std::string moduleLinkPath() {
    return "/tmp/thermal-e2e-module-" + std::to_string(getpid());
}

// Emulator options without periodic distance reports.
inline sim::ModuleEmulator::Options quietModuleOptions() {
    sim::ModuleEmulator::Options options;
    options.proximityPeriodMs = 0;
    return options;
}

// The options with the emulator's link at moduleLinkPath().
inline sim::ModuleEmulator::Options linkedModuleOptions(sim::ModuleEmulator::Options options) {
    options.linkPath = moduleLinkPath();
    return options;
}

// A started SDK with the emulated module attached and the stand-in camera
// delivering frames only when asked. The SDK opens the module through a link
// of this process's own, which goes with the line: a Start after a hang-up
// finds nothing there, where the pty's freed name may already be another
// test's line.
class WithModule : public ::testing::Test {
protected:
    explicit WithModule(sim::ModuleEmulator::Options options = quietOptions())
        : m_module(linkedModuleOptions(std::move(options))) {}

    static sim::ModuleEmulator::Options quietOptions() { return quietModuleOptions(); }

    void SetUp() override {
        magsim_set_auto_frames(0);
        ASSERT_TRUE(m_module.start());
        SetModulePort(moduleLinkPath().c_str());
        ASSERT_TRUE(Start());
    }
    void TearDown() override { Stop(); }

    // Host frames of this sub command, as the module received them.
    std::vector<sim::Bytes> framesWithSub(uint8_t sub) const {
        std::vector<sim::Bytes> found;
        for (const sim::Bytes& frame : m_module.receivedFrames())
            if (sim::frameSub(frame) == sub) found.push_back(frame);
        return found;
    }

    sim::ModuleEmulator m_module;
};

}  // namespace e2e

#endif
