#ifndef THERMAL_CALLBACKGATE_H
#define THERMAL_CALLBACKGATE_H

#include <chrono>
#include <condition_variable>

#include "CallbackScope.h"
#include "Mutex.h"

// Lets the host callbacks of one event source (the module link, the camera
// stream, the update, the SDK's event thread) start only while the source is
// open, and waits for the ones that are running. Which thread runs which
// callback, and what it may call there: the README's "Threads" page.
class CallbackGate {
public:
    void open() EXCLUDES(m_mtx);
    void close() EXCLUDES(m_mtx);

    // Runs f inside a CallbackScope when the gate is open. A close that
    // returned before the check keeps f from starting; a close racing with
    // it sees the callback as running until f returns.
    template <class F>
    void run(F&& f) EXCLUDES(m_mtx) {
        if (!enter()) return;
        {
            CallbackScope scope;
            f();
        }
        leave();
    }

    // Waits up to grace until no callback of this source runs; true when
    // none does.
    bool waitUntilIdle(std::chrono::milliseconds grace) EXCLUDES(m_mtx);

private:
    bool enter() EXCLUDES(m_mtx);
    void leave() EXCLUDES(m_mtx);

    Mutex m_mtx;  // held only briefly, never while a callback runs
    std::condition_variable_any m_cvIdle;
    bool m_bOpen GUARDED_BY(m_mtx) = false;
    int m_nRunning GUARDED_BY(m_mtx) = 0;
};

#endif
