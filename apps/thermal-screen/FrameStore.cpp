/*
 * Keeps the newest RGB24 frame in two buffers: store() fills the one not in front, then swaps the
 * index under the lock. Frames of another format or without pixels are ignored.
 */
#include "FrameStore.h"

namespace screen {

FrameStore& FrameStore::instance() {
    static FrameStore store;
    return store;
}

void FrameStore::onFrame(const unsigned char* image, int width, int height, int bytesPerPixel) {
    if (image && width > 0 && height > 0 && bytesPerPixel == 3)
        instance().store(image, width, height);
}

void FrameStore::store(const unsigned char* image, int width, int height) {
    // Before the first frame front() is -1, which selects buffer 0.
    Frame& back = m_buffers[front() == 0 ? 1 : 0];
    back.rgb.assign(image, image + static_cast<size_t>(width) * height * 3);
    back.width = width;
    back.height = height;
    back.sequence = ++m_count;
    {
        MutexLock lock(m_mutex);
        m_front = &back == &m_buffers[0] ? 0 : 1;
    }
    // Published after the swap, so a reader that sees this sequence gets that frame or a newer one
    // from latest().
    m_newest.store(back.sequence, std::memory_order_release);
}

int FrameStore::front() const {
    MutexLock lock(m_mutex);
    return m_front;
}

bool FrameStore::latest(Frame& out) const {
    MutexLock lock(m_mutex);
    if (m_front < 0) return false;
    out = m_buffers[m_front];
    return true;
}

}  // namespace screen
