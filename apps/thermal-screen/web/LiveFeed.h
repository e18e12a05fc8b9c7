// LiveFeed: the live thermal image of the kiosk screen, encoded once per
// camera frame and shared by every client, and only while somebody watches.
//
// A client asks for the picture newer than the one it sent last (next(),
// waiting or not); that call is also how the feed learns that somebody
// watches. While nobody has asked for kIdleAfter, the encoder thread sleeps on a
// condition variable and the SDK's frames go unencoded; the first ask wakes
// it. Awake, it waits in the SDK's frame mailbox, so the arrival of a frame
// wakes it, draws the measuring marks the main thread set, encodes the frame
// as a JPEG at its own size (the browser enlarges it with sharp pixels) and
// publishes it, telling the listener (the server's streams). A client holds the lock only
// to copy a shared pointer, and writes to its socket without it, so a slow
// client delays nobody but itself and never holds more than one picture. A
// client that falls behind skips to the newest picture. Going to sleep drops
// the last picture: a client that comes later never sees an old scene.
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
#include <vector>

#include "Outcome.h"
#include "device/CameraFrames.h"
#include "web/ChangeListener.h"
#include "web/JpegEncoder.h"

namespace screen {

// One encoded frame.
struct Picture {
    uint64_t sequence = 0;  // the frame's sequence; 0: none
    std::shared_ptr<const std::string> jpeg;
};

// What is drawn on the live image, on the 160 x 120 measurement grid: the
// face being measured and the sites read on it (the inner canthi).
struct MeasuringMarks {
    std::optional<GridBox> face;
    std::vector<GridPoint> sites;
};

class LiveFeed {
public:
    static constexpr int kQuality = 80;
    // Nobody asked for a picture this long: the encoder goes to sleep.
    static constexpr auto kIdleAfter = std::chrono::seconds(2);

    explicit LiveFeed(const CameraFrames& frames);
    ~LiveFeed();  // stop()
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // Starts the encoder thread (asleep until somebody watches).
    void start();
    // Joins the encoder and ends every wait in next(), now and later.
    void stop() EXCLUDES(m_mutex);

    // Main thread: the marks to draw from the next frame on.
    void setMarks(MeasuringMarks marks) EXCLUDES(m_mutex);

    enum class Wait { Picture, Timeout, Stopped };
    // Any thread: the listener told of each new picture and of the stop
    // from now on (nullptr: none); it must outlive its time here.
    void setListener(ChangeListener* listener) EXCLUDES(m_mutex);

    // Server threads: waits up to timeout (0: not at all) for a picture
    // with a sequence above `after` and copies it to out. Counts as watching.
    Wait next(uint64_t after, Picture& out, std::chrono::milliseconds timeout) EXCLUDES(m_mutex);

    // Draws, encodes and publishes frame (the encoder thread; benchmarks
    // call it directly). Keeps frame's buffer for the drawing.
    void publish(Frame& frame) EXCLUDES(m_mutex);

    uint64_t published() const { return m_published.load(std::memory_order_relaxed); }

private:
    void run() EXCLUDES(m_mutex);
    // Sleeps while nobody watches; false once stopped.
    bool awaitWatcher() EXCLUDES(m_mutex);
    bool watched(std::chrono::steady_clock::time_point now) const REQUIRES(m_mutex);
    void drawMarks(Frame& frame) EXCLUDES(m_mutex);

    const CameraFrames& m_frames;
    JpegEncoder m_encoder;  // encoder thread only
    std::string m_jpeg;     // encoder thread only

    Mutex m_mutex;
    std::condition_variable_any m_changed;  // a new picture, or stopped
    std::condition_variable_any m_wanted;   // somebody watches again, or stopped
    Picture m_latest GUARDED_BY(m_mutex);
    MeasuringMarks m_marks GUARDED_BY(m_mutex);
    int m_watchers GUARDED_BY(m_mutex) = 0;  // clients inside next()
    std::chrono::steady_clock::time_point m_lastWatched GUARDED_BY(m_mutex);
    bool m_asleep GUARDED_BY(m_mutex) = true;
    bool m_stopped GUARDED_BY(m_mutex) = false;
    ChangeListener* m_listener GUARDED_BY(m_mutex) = nullptr;

    std::atomic<uint64_t> m_published{0};
    std::thread m_thread;
};

}  // namespace screen

#endif
