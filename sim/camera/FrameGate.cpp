#include "FrameGate.h"

namespace magsim {

void FrameGate::lock() {
    std::unique_lock<std::mutex> lk(m_);
    const auto self = std::this_thread::get_id();
    cv_.wait(lk, [&] { return depth_ == 0 || owner_ == self; });
    owner_ = self;
    ++depth_;
}

bool FrameGate::lockUnless(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lk(m_);
    const auto self = std::this_thread::get_id();
    cv_.wait(lk, [&] { return depth_ == 0 || owner_ == self || stop.load(); });
    if (stop.load()) return false;
    owner_ = self;
    ++depth_;
    return true;
}

bool FrameGate::unlock() {
    std::lock_guard<std::mutex> lk(m_);
    if (depth_ == 0) return false;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        cv_.notify_all();
    }
    return true;
}

void FrameGate::wake() {
    std::lock_guard<std::mutex> lk(m_);
    cv_.notify_all();
}

void FrameGate::forceRelease() {
    std::lock_guard<std::mutex> lk(m_);
    depth_ = 0;
    owner_ = std::thread::id();
    cv_.notify_all();
}

}  // namespace magsim
