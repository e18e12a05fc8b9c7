// The newest-frame mailbox behind WaitNewIRFrame.
#include "FrameMailbox.h"

#include <time.h>

#include <chrono>
#include <cstring>

namespace {
int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

void FrameMailbox::offer(const unsigned char* image, int width, int height, int bytesPerPixel) {
    // The flag is set by the first take and not cleared here, so a frame that arrives before that
    // call is dropped, not kept for it.
    if (!m_bWanted.load(std::memory_order_acquire)) return;
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return;
    // Each factor is widened before multiplying, so the product is not formed in int.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) *
                        static_cast<size_t>(bytesPerPixel);
    const int64_t received = monotonicNanoseconds();
    MutexLock back(m_mtxBack);
    m_back.resize(size);
    memcpy(m_back.data(), image, size);
    {
        // The image is already copied, so a host waits here only for the swap. The swap leaves the
        // older frame's storage in m_back for the next resize to reuse.
        MutexLock newest(m_mtxNewest);
        m_back.swap(m_newest);
        m_newestInfo = ThermalFrameInfo{width, height, bytesPerPixel, ++m_nSequence, received};
    }
    m_cvNewer.notify_all();
}

int FrameMailbox::take(uint64_t afterSequence, int timeoutMs, unsigned char* buffer, size_t size,
                       ThermalFrameInfo* info) {
    m_bWanted.store(true, std::memory_order_release);
    MutexLock lock(m_mtxNewest);
    if (timeoutMs > 0)
        m_cvNewer.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&]() REQUIRES(m_mtxNewest) { return m_nSequence > afterSequence; });
    // Filled even when 0 or -1 is returned, so a host whose buffer was too small learns the size
    // needed.
    if (info) *info = m_newestInfo;
    if (m_nSequence <= afterSequence) return 0;
    if (!buffer || size < m_newest.size()) return -1;
    memcpy(buffer, m_newest.data(), m_newest.size());
    return 1;
}
