#ifndef THERMAL_SDKEVENTTHREAD_H
#define THERMAL_SDKEVENTTHREAD_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "Mutex.h"

// The SDK's own thread. Runs posted tasks one after the other in the order
// they were posted (device state reports, lifecycle calls handed over by host
// callbacks, deferred closes), with no lock of its own held while a task
// runs, and calls the periodic check every TICK while the check asks for it.
// The thread starts with the first post or wake.
class SdkEventThread {
public:
    using Task = std::function<void()>;
    // Returns true while it wants to be called again after TICK.
    using Check = std::function<bool()>;
    static constexpr std::chrono::milliseconds TICK{50};
    // As seen in ps, top and /proc/PID/task/TID/comm.
    static constexpr const char* THREAD_NAME = "thermal-events";

    explicit SdkEventThread(Check check);
    ~SdkEventThread();
    SdkEventThread(const SdkEventThread&) = delete;
    SdkEventThread& operator=(const SdkEventThread&) = delete;

    // Queues task; returns at once.
    void post(Task task) EXCLUDES(m_mtx);
    // Runs the check soon (it may have something to watch again).
    void wake() EXCLUDES(m_mtx);

private:
    void run() EXCLUDES(m_mtx);
    void startLocked() REQUIRES(m_mtx);

    Check m_check;
    Mutex m_mtx;
    std::condition_variable_any m_cv;
    std::deque<Task> m_queue GUARDED_BY(m_mtx);
    bool m_bChecking GUARDED_BY(m_mtx) = true;
    bool m_bQuit GUARDED_BY(m_mtx) = false;
    std::thread m_thread GUARDED_BY(m_mtx);
};

#endif
