/*
 * Wraps each close in a packaged task whose shared future tells both the caller and joinFinished
 * when it has ended. m_jobs pairs each thread with that future under m_mtx. Jobs leave the list
 * under the lock but are joined after its release, so a slow join doesn't block another run.
 */
#include "Reaper.h"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <utility>

Reaper::Reaper(std::function<void()> finished) : m_finished(std::move(finished)) {}

Reaper::~Reaper() {
    std::vector<Job> jobs;
    {
        MutexLock lock(m_mtx);
        jobs.swap(m_jobs);
    }
    for (Job& job : jobs) job.thread.join();
}

bool Reaper::finished(const Pending& pending) {
    return !pending.valid() ||
           pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Reaper::Pending Reaper::run(std::function<void()> close, std::chrono::milliseconds grace) {
    joinFinished();
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(close));
    Pending done = task->get_future().share();
    bool started = false;
    {
        MutexLock lock(m_mtx);
        // The empty slot goes in first, so a failing push_back can't destroy a running thread. The
        // lock keeps joinFinished from meeting a ready job whose thread isn't assigned yet.
        m_jobs.push_back(Job{std::thread(), done});
        try {
            m_jobs.back().thread = std::thread([this, task, grace] {
                pthread_setname_np(pthread_self(), THREAD_NAME);
                const auto start = std::chrono::steady_clock::now();
                (*task)();
                // With a grace of 100 ms, a 40 ms close skips the hook and a 250 ms one calls it.
                // The hook mustn't call joinFinished, which would join this very thread.
                if (std::chrono::steady_clock::now() - start >= grace && m_finished) m_finished();
            });
            started = true;
        } catch (const std::system_error&) {
            m_jobs.pop_back();
        }
    }
    if (!started) (*task)();  // no thread to be had: the close runs here
    if (done.wait_for(grace) == std::future_status::ready) joinFinished();
    return done;
}

void Reaper::joinFinished() {
    std::vector<Job> finishedJobs;
    {
        MutexLock lock(m_mtx);
        for (auto job = m_jobs.begin(); job != m_jobs.end();) {
            if (finished(job->done)) {
                finishedJobs.push_back(std::move(*job));
                job = m_jobs.erase(job);
            } else {
                ++job;
            }
        }
    }
    for (Job& job : finishedJobs) job.thread.join();
}
