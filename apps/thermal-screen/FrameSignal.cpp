/*
 * Wakes a waiting thread through an eventfd counter. ring() writes to it only while attached, and
 * wait() polls it and then reads it; if the eventfd could not be created, ring() does nothing and
 * wait() returns false at once.
 */
#include "FrameSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace screen {

FrameSignal& FrameSignal::instance() {
    static FrameSignal signal;
    return signal;
}

FrameSignal::FrameSignal() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FrameSignal::~FrameSignal() {
    if (m_fd >= 0) close(m_fd);
}

void FrameSignal::ring() noexcept {
    if (m_fd < 0 || !m_attached.load(std::memory_order_acquire)) return;
    const uint64_t one = 1;
    // Never blocks (non-blocking eventfd); a full counter already means "ring".
    [[maybe_unused]] const ssize_t written = write(m_fd, &one, sizeof one);
}

bool FrameSignal::wait(std::chrono::milliseconds timeout) const noexcept {
    if (m_fd < 0) return false;
    pollfd ready{m_fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return false;
    uint64_t count = 0;
    // The read also resets the counter to zero, so three earlier rings end one wait, not three.
    return read(m_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace screen
