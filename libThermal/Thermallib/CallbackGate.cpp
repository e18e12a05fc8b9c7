/*
 * Counts running callbacks under one mutex: enter() admits and counts, leave() uncounts, and the
 * last one out wakes waitUntilIdle(). close() only bars new entries, so a full stop takes close()
 * followed by waitUntilIdle().
 */
#include "CallbackGate.h"

void CallbackGate::open() {
    MutexLock lock(m_mtx);
    m_bOpen = true;
}

void CallbackGate::close() {
    MutexLock lock(m_mtx);
    m_bOpen = false;
}

bool CallbackGate::enter() {
    MutexLock lock(m_mtx);
    if (!m_bOpen) return false;
    ++m_nRunning;
    return true;
}

void CallbackGate::leave() {
    MutexLock lock(m_mtx);
    if (--m_nRunning == 0) m_cvIdle.notify_all();
}

bool CallbackGate::waitUntilIdle(std::chrono::milliseconds grace) {
    MutexLock lock(m_mtx);
    return m_cvIdle.wait_for(lock, grace, [this]() REQUIRES(m_mtx) { return m_nRunning == 0; });
}
