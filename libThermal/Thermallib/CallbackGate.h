#ifndef THERMAL_CALLBACKGATE_H
#define THERMAL_CALLBACKGATE_H

#include <atomic>
#include <chrono>
#include <thread>

// Lets the host callbacks of one event source (the module link, the camera
// stream, the SDK's event thread) start only while the source is open, and
// tells whether one of them is running. Also marks, per thread, that a host
// callback of the SDK runs on it: lifecycle calls made from there must not
// wait for the threads that Stop or Start joins.
class CallbackGate {
public:
    void open() { m_bOpen.store(true); }
    void close() { m_bOpen.store(false); }

    // Runs f when the gate is open. A close that returned before the check
    // keeps f from starting; a close racing with it sees the callback as
    // running (busy) until f returns.
    template <class F>
    void run(F&& f) {
        m_nRunning.fetch_add(1);
        if (m_bOpen.load()) {
            const CallbackGate* outer = t_pCurrent;
            t_pCurrent = this;
            ++t_nDepth;
            f();
            --t_nDepth;
            t_pCurrent = outer;
        }
        m_nRunning.fetch_sub(1);
    }

    // Waits up to grace until no callback of this source runs on another
    // thread; true when none does.
    bool waitUntilIdle(std::chrono::milliseconds grace) const {
        const int own = runningHere() ? 1 : 0;
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (m_nRunning.load() > own) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // True on a thread that is inside a host callback of this source.
    bool runningHere() const { return t_pCurrent == this; }

    // True on a thread that is inside a host callback of the SDK.
    static bool insideCallback() { return t_nDepth > 0; }

private:
    std::atomic<bool> m_bOpen{false};
    std::atomic<int> m_nRunning{0};
    // Initial-exec: a few bytes of the static TLS block instead of dynamic
    // TLS, which LeakSanitizer cannot walk in a dlopen()ed library.
    __attribute__((tls_model("initial-exec"))) static inline thread_local int t_nDepth = 0;
    __attribute__((tls_model("initial-exec"))) static inline thread_local const CallbackGate*
        t_pCurrent = nullptr;
};

#endif
