/*
 * Runs a single worker loop that post and wake feed through state guarded by m_mtx. Each pass
 * takes one queued task, else the check if it is due, else sleeps on m_cv. Both callers start the
 * thread if needed, change the state under the lock and notify after releasing it.
 */
#include "SdkEventThread.h"

#include <pthread.h>
#include <unistd.h>

#include <utility>

SdkEventThread::SdkEventThread(const char* name, Check check)
    : m_szName(name), m_check(std::move(check)) {}

SdkEventThread::~SdkEventThread() {
    std::unique_ptr<std::thread> thread;
    {
        MutexLock lock(m_mtx);
        m_bQuit = true;
        if (m_pid == getpid()) thread = std::move(m_thread);
    }
    m_cv.notify_all();
    if (!thread) return;
    if (thread->get_id() == std::this_thread::get_id())
        thread->detach();
    else
        thread->join();
}

// The thread object of a parent process is left alone in a child (its
// thread does not exist there).
void SdkEventThread::startLocked() {
    const pid_t pid = getpid();
    if (m_thread && m_pid == pid) return;
    // Released, not destroyed: the destructor of a joinable std::thread calls std::terminate.
    if (m_thread) (void)m_thread.release();
    m_thread = std::make_unique<std::thread>(&SdkEventThread::run, this);
    m_pid = pid;
}

void SdkEventThread::post(Task task) {
    {
        MutexLock lock(m_mtx);
        startLocked();
        m_queue.push_back(std::move(task));
    }
    m_cv.notify_one();
}

void SdkEventThread::wake() {
    {
        MutexLock lock(m_mtx);
        startLocked();
        m_bChecking = true;
    }
    m_cv.notify_one();
}

void SdkEventThread::run() {
    pthread_setname_np(pthread_self(), m_szName);
    MutexLock lock(m_mtx);
    // Tested before the queue, so tasks still waiting at the quit don't run.
    while (!m_bQuit) {
        if (!m_queue.empty()) {
            Task task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (m_check && (m_bChecking || Clock::now() >= m_nextCheck)) {
            // Cleared before the check, so a wake that arrives while it runs brings another one.
            m_bChecking = false;
            lock.unlock();
            const Clock::time_point next = m_check();
            lock.lock();
            m_nextCheck = next;
            continue;
        }
        // If the check asked for 500 ms and a post comes after 200 ms, its task runs and the wait
        // resumes for what is left.
        if (m_check && m_nextCheck != NEVER)
            m_cv.wait_until(lock, m_nextCheck);
        else
            m_cv.wait(lock);
    }
}
