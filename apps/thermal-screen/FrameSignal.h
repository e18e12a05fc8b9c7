// FrameSignal: how the frame callback tells the web server that a new frame
// is in the FrameStore.
//
// The callback runs on the camera library's frame thread and must not wait
// or allocate. FrameStore already keeps the newest frame (the one slot the
// server reads), so the hand-off is only a wake-up: ring() adds one to an
// eventfd counter (one write, no lock, no allocation) while the server is
// attached, and nothing at all otherwise. The server's encoder thread waits
// on the eventfd and then copies the newest frame out of the FrameStore;
// rings that arrive while it encodes fold into one, so it always takes the
// newest frame and never a backlog.
//
// One object per process, like the FrameStore the callback writes to.
#ifndef THERMAL_SCREEN_FRAMESIGNAL_H
#define THERMAL_SCREEN_FRAMESIGNAL_H

#include <atomic>
#include <chrono>

namespace screen {

class FrameSignal {
public:
    static FrameSignal& instance();

    // Frame thread: a new frame is stored. Returns at once.
    void ring() noexcept;

    // Encoder thread: start and stop listening to rings.
    void attach() noexcept { m_attached.store(true, std::memory_order_release); }
    void detach() noexcept { m_attached.store(false, std::memory_order_release); }

    // Encoder thread: waits up to timeout for a ring; true when one came
    // (all rings since the last wait count as one).
    bool wait(std::chrono::milliseconds timeout) const noexcept;

private:
    FrameSignal();
    ~FrameSignal();

    const int m_fd;  // eventfd, open for the life of the process
    std::atomic<bool> m_attached{false};
};

}  // namespace screen

#endif
