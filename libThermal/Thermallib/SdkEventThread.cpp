#include "SdkEventThread.h"

#include <pthread.h>

#include <utility>

SdkEventThread::SdkEventThread(Check check) : m_check(std::move(check)) {}

SdkEventThread::~SdkEventThread() {
    {
        MutexLock lock(m_mtx);
        m_bQuit = true;
    }
    m_cv.notify_all();
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void SdkEventThread::startLocked() {
    if (!m_thread.joinable()) m_thread = std::thread(&SdkEventThread::run, this);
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
    pthread_setname_np(pthread_self(), THREAD_NAME);
    auto nextCheck = std::chrono::steady_clock::now();
    MutexLock lock(m_mtx);
    while (!m_bQuit) {
        if (!m_queue.empty()) {
            Task task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (m_bChecking && std::chrono::steady_clock::now() >= nextCheck) {
            m_bChecking = false;
            lock.unlock();
            const bool again = m_check();
            lock.lock();
            m_bChecking = m_bChecking || again;
            nextCheck = std::chrono::steady_clock::now() + TICK;
            continue;
        }
        if (m_bChecking)
            m_cv.wait_until(lock, nextCheck);
        else
            m_cv.wait(lock);
    }
}
