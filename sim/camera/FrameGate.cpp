/*
 * Implements a recursive lock as an owner and a depth behind a briefly held mutex, so that waiting
 * can be cancelled and the lock released by force. Waiters test their condition again whenever the
 * last unlock, wake or forceRelease notifies them.
 */
#include "FrameGate.h"

namespace magsim {

void FrameGate::lock() {
    MutexLock lk(m_);
    const auto self = std::this_thread::get_id();
    while (depth_ != 0 && owner_ != self) cv_.wait(lk);
    owner_ = self;
    ++depth_;
}

bool FrameGate::lockUnless(const std::atomic<bool>& stop) {
    MutexLock lk(m_);
    const auto self = std::this_thread::get_id();
    while (depth_ != 0 && owner_ != self && !stop.load()) cv_.wait(lk);
    // A set stop flag wins even when the gate is free.
    if (stop.load()) return false;
    owner_ = self;
    ++depth_;
    return true;
}

bool FrameGate::unlock() {
    MutexLock lk(m_);
    if (depth_ == 0) return false;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        cv_.notify_all();
    }
    return true;
}

void FrameGate::wake() {
    // Set the stop flag before calling this. Taking m_ means a waiter has either seen the flag or
    // is already waiting for the notification.
    MutexLock lk(m_);
    cv_.notify_all();
}

void FrameGate::forceRelease() {
    MutexLock lk(m_);
    depth_ = 0;
    owner_ = std::thread::id();
    cv_.notify_all();
}

}  // namespace magsim
