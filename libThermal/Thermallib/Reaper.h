#ifndef THERMAL_REAPER_H
#define THERMAL_REAPER_H

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "Mutex.h"

// Runs closes that join an SDK thread (the module reader, the camera
// library's frame thread) on threads of their own. The caller waits for a
// close only a grace time: a thread held up in a host callback (which may wait
// for something the caller's host holds) is joined when the callback returns,
// and no lock of the caller is held while it is joined. A close that ended
// within the grace is joined at once; one that ended later calls the
// finished hook on its own thread, which should see to it that
// joinFinished runs soon on another. The destructor joins them all.
class Reaper {
public:
    using Pending = std::shared_future<void>;
    static constexpr const char* THREAD_NAME = "thermal-reaper";

    explicit Reaper(std::function<void()> finished);
    ~Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // Starts close on a reaper thread and waits up to grace for it; its
    // completion, which may lie ahead. Without a thread to run it on, close
    // runs on the caller's thread.
    Pending run(std::function<void()> close, std::chrono::milliseconds grace) EXCLUDES(m_mtx);

    static bool finished(const Pending& pending);
    // Joins the threads of the closes that have ended.
    void joinFinished() EXCLUDES(m_mtx);

private:
    struct Job {
        std::thread thread;
        Pending done;
    };
    const std::function<void()> m_finished;
    Mutex m_mtx;
    std::vector<Job> m_jobs GUARDED_BY(m_mtx);
};

#endif
