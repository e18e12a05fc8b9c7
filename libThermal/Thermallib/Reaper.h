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
// and no lock of the caller is held while it is joined. Finished closes are
// joined by the next call and by the destructor.
class Reaper {
public:
    using Pending = std::shared_future<void>;
    static constexpr const char* THREAD_NAME = "thermal-reaper";

    Reaper() = default;
    ~Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // Starts close on a reaper thread and waits up to grace for it; its
    // completion, which may lie ahead. Without a thread to run it on, close
    // runs on the caller's thread.
    Pending run(std::function<void()> close, std::chrono::milliseconds grace) EXCLUDES(m_mtx);

    static bool finished(const Pending& pending);

private:
    struct Job {
        std::thread thread;
        Pending done;
    };
    void joinFinished() EXCLUDES(m_mtx);

    Mutex m_mtx;
    std::vector<Job> m_jobs GUARDED_BY(m_mtx);
};

#endif
