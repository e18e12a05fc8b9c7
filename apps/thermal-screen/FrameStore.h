// FrameStore: the latest camera frame, double-buffered.
//
// The frame callback runs on the camera library's frame thread, and its
// image is valid only during the call. The callback copies it into the back
// buffer (which only that thread touches) and then, under the lock, makes it
// the front buffer. The main thread copies the front buffer under the same
// lock. Neither side waits longer than one copy of the other. Last it
// publishes the new frame's sequence number in an atomic, which a reader
// (the kiosk screen's encoder) polls to learn of a new frame without a
// lock, and without the callback waking anybody.
#ifndef THERMAL_SCREEN_FRAMESTORE_H
#define THERMAL_SCREEN_FRAMESTORE_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "Mutex.h"

namespace screen {

struct Frame {
    std::vector<unsigned char> rgb;  // RGB24, rows top to bottom
    int width = 0;
    int height = 0;
    uint64_t sequence = 0;  // 1 for the first frame, counting up
};

class FrameStore {
public:
    static FrameStore& instance();

    // The SDK's frame callback (camera frame thread).
    static void onFrame(const unsigned char* image, int width, int height, int bytesPerPixel);

    // Main thread: a copy of the latest frame; false before the first frame.
    bool latest(Frame& out) const EXCLUDES(m_mutex);
    // Any thread: the sequence of the latest frame, 0 before the first.
    uint64_t newest() const { return m_newest.load(std::memory_order_acquire); }

private:
    FrameStore() = default;
    void store(const unsigned char* image, int width, int height) EXCLUDES(m_mutex);
    // The front buffer's index. Only the frame thread changes it.
    int front() const EXCLUDES(m_mutex);

    mutable Mutex m_mutex;
    // The front buffer is read under m_mutex; the back one only the frame
    // thread touches, without it.
    Frame m_buffers[2];
    int m_front GUARDED_BY(m_mutex) = -1;  // the latest complete frame, -1 before the first
    uint64_t m_count = 0;
    std::atomic<uint64_t> m_newest{0};
};

}  // namespace screen

#endif
