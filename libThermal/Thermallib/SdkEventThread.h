#ifndef THERMAL_SDKEVENTTHREAD_H
#define THERMAL_SDKEVENTTHREAD_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "Mutex.h"

// A thread of the SDK's own. Runs posted tasks one after the other in the
// order they were posted, with no lock of its own held while a task runs, and
// calls its check (if it has one) when woken and at the deadline the check
// returned last; between them it sleeps. The thread starts with the first
// post or wake, and again in a child process after fork(), which has none of
// its parent's threads.
class SdkEventThread {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    // Returns when it wants to be called again; NEVER: only when woken.
    using Check = std::function<Clock::time_point()>;
    static constexpr Clock::time_point NEVER = Clock::time_point::max();

    // name is seen in ps, top and /proc/PID/task/TID/comm (at most 15 bytes).
    explicit SdkEventThread(const char* name, Check check = nullptr);
    ~SdkEventThread();
    SdkEventThread(const SdkEventThread&) = delete;
    SdkEventThread& operator=(const SdkEventThread&) = delete;

    // Queues task; returns at once.
    void post(Task task) EXCLUDES(m_mtx);
    // Runs the check once the queued tasks have run.
    void wake() EXCLUDES(m_mtx);

private:
    void run() EXCLUDES(m_mtx);
    void startLocked() REQUIRES(m_mtx);

    const char* m_szName;
    Check m_check;
    Mutex m_mtx;
    std::condition_variable_any m_cv;
    std::deque<Task> m_queue GUARDED_BY(m_mtx);
    bool m_bChecking GUARDED_BY(m_mtx) = true;
    Clock::time_point m_nextCheck GUARDED_BY(m_mtx) = NEVER;
    bool m_bQuit GUARDED_BY(m_mtx) = false;
    std::unique_ptr<std::thread> m_thread GUARDED_BY(m_mtx);
    pid_t m_pid GUARDED_BY(m_mtx) = 0;  // the process m_thread runs in
};

#endif
