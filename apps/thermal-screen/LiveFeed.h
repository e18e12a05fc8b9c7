// LiveFeed: the live thermal image of the kiosk screen, encoded once per
// camera frame and shared by every client.
//
// Its encoder thread polls the FrameStore's newest sequence number, copies
// a new frame out of the FrameStore, draws the measuring rectangle the main thread set,
// encodes it as a JPEG scaled up crisply and publishes it as the current
// picture. A client thread asks for the picture newer than the one it sent
// last and gets it when it is ready for one: it holds the lock only to copy
// a shared pointer, and writes to its socket without it, so a slow client
// delays nobody but itself and never holds more than one picture. A client
// that falls behind skips to the newest picture.
#ifndef THERMAL_SCREEN_LIVEFEED_H
#define THERMAL_SCREEN_LIVEFEED_H

#include <Mutex.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "FrameStore.h"
#include "JpegEncoder.h"
#include "screening/Outcome.h"

namespace screen {

// One encoded frame.
struct Picture {
    uint64_t sequence = 0;  // the frame's FrameStore sequence; 0: none yet
    std::shared_ptr<const std::string> jpeg;
};

class LiveFeed {
public:
    static constexpr int kScale = 4;
    static constexpr int kQuality = 80;

    LiveFeed();
    ~LiveFeed();  // stop()
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // Starts the encoder thread.
    void start();
    // Joins the encoder and ends every wait in next().
    void stop() EXCLUDES(m_mutex);

    // Main thread: the rectangle to draw in grid pixels from the next
    // frame on; nothing: none.
    void setOverlay(const std::optional<GridBox>& rect) EXCLUDES(m_mutex);

    enum class Wait { Picture, Timeout, Stopped };
    // Client threads: waits up to timeout for a picture with a sequence
    // above `after` and copies it to out.
    Wait next(uint64_t after, Picture& out, std::chrono::milliseconds timeout) EXCLUDES(m_mutex);

    // Draws, encodes and publishes frame (the encoder thread; benchmarks
    // call it directly). Keeps frame's buffer for the drawing.
    void publish(Frame& frame) EXCLUDES(m_mutex);

    uint64_t published() const { return m_published.load(std::memory_order_relaxed); }

private:
    void run();
    void drawOverlay(Frame& frame) EXCLUDES(m_mutex);

    JpegEncoder m_encoder;  // encoder thread only
    std::string m_jpeg;     // encoder thread only

    Mutex m_mutex;
    std::condition_variable_any m_changed;
    Picture m_latest GUARDED_BY(m_mutex);
    std::optional<GridBox> m_overlay GUARDED_BY(m_mutex);
    bool m_stopped GUARDED_BY(m_mutex) = false;

    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_published{0};
    std::thread m_thread;
};

}  // namespace screen

#endif
