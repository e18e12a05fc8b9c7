// FrameGate.h - the frame lock behind MAG_LockFrame / MAG_UnLockFrame.
// Recursive for the owning thread; the frame thread takes it while it prepares
// a new frame, and can be woken out of its wait when its stream stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>

#include "Mutex.h"

namespace magsim {

class FrameGate {
public:
    void lock();
    // Waits for the gate unless stop becomes true; true when taken.
    bool lockUnless(const std::atomic<bool>& stop);
    // False when the gate is not held.
    bool unlock();
    // Wakes waiters of lockUnless so they re-check their stop flag.
    void wake();
    // Releases the gate whoever holds it (magsim_reset).
    void forceRelease();

private:
    Mutex m_;
    std::condition_variable_any cv_;
    std::thread::id owner_ GUARDED_BY(m_);
    int depth_ GUARDED_BY(m_) = 0;
};

}  // namespace magsim
