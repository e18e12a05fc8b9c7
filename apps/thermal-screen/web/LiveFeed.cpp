#include "web/LiveFeed.h"

#include <pthread.h>

#include <algorithm>

namespace screen {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The encoder's longest wait for a frame: how soon it notices a stop or
// that nobody watches any more while the camera sends nothing.
constexpr auto kFrameWait = std::chrono::milliseconds(100);
// Half the length of a site's cross, in frame pixels.
constexpr int kCrossArm = 3;
// The marks on the live image: a blue that the iron palette has not,
// whatever the verdict (the verdict's colours are the snapshot's).
constexpr unsigned char kMarkRgb[3] = {0, 160, 255};

void paint(Frame& frame, int x, int y) {
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return;
    unsigned char* pixel = frame.rgb.data() + (static_cast<size_t>(y) * frame.width + x) * 3;
    std::copy(kMarkRgb, kMarkRgb + 3, pixel);
}

int toFrameX(const Frame& frame, int gridX) { return gridX * frame.width / kGridWidth; }
int toFrameY(const Frame& frame, int gridY) { return gridY * frame.height / kGridHeight; }

// The box's outline, one frame pixel wide.
void drawBox(Frame& frame, const GridBox& box) {
    if (box.width <= 0 || box.height <= 0) return;
    const int left = toFrameX(frame, box.x), right = toFrameX(frame, box.x + box.width) - 1;
    const int top = toFrameY(frame, box.y), bottom = toFrameY(frame, box.y + box.height) - 1;
    for (int x = left; x <= right; ++x) {
        paint(frame, x, top);
        paint(frame, x, bottom);
    }
    for (int y = top; y <= bottom; ++y) {
        paint(frame, left, y);
        paint(frame, right, y);
    }
}

// A small upright cross centred on the site.
void drawCross(Frame& frame, const GridPoint& site) {
    const int x = toFrameX(frame, site.x), y = toFrameY(frame, site.y);
    for (int d = -kCrossArm; d <= kCrossArm; ++d) {
        paint(frame, x + d, y);
        paint(frame, x, y + d);
    }
}

}  // namespace

LiveFeed::LiveFeed(const CameraFrames& frames) : m_frames(frames), m_encoder(kQuality) {}

LiveFeed::~LiveFeed() { stop(); }

void LiveFeed::start() {
    m_thread = std::thread(&LiveFeed::run, this);
    pthread_setname_np(m_thread.native_handle(), "kiosk-encoder");  // for top and benchmarks
}

void LiveFeed::stop() {
    {
        MutexLock lock(m_mutex);
        m_stopped = true;
        m_wanted.notify_all();
        m_changed.notify_all();
        if (m_listener) m_listener->changed();
    }
    if (m_thread.joinable()) m_thread.join();
}

void LiveFeed::setListener(ChangeListener* listener) {
    MutexLock lock(m_mutex);
    m_listener = listener;
}

void LiveFeed::setMarks(MeasuringMarks marks) {
    MutexLock lock(m_mutex);
    m_marks = std::move(marks);
}

bool LiveFeed::watched(SteadyClock::time_point now) const {
    return m_watchers > 0 || now - m_lastWatched < kIdleAfter;
}

bool LiveFeed::awaitWatcher() {
    MutexLock lock(m_mutex);
    if (!m_stopped && !watched(SteadyClock::now())) {
        m_asleep = true;
        m_latest = Picture{};
        while (!m_stopped && !watched(SteadyClock::now())) m_wanted.wait(lock);
        m_asleep = false;
    }
    return !m_stopped;
}

void LiveFeed::run() {
    Frame frame;
    uint64_t sent = 0;
    while (awaitWatcher()) {
        if (!m_frames.next(sent, frame, kFrameWait)) continue;
        sent = frame.sequence;
        try {
            publish(frame);
        } catch (const std::exception&) {
            // No memory for this picture: the watchers keep the last one and
            // the next frame is tried again.
        }
    }
}

void LiveFeed::drawMarks(Frame& frame) {
    MeasuringMarks marks;
    {
        MutexLock lock(m_mutex);
        marks = m_marks;
    }
    if (marks.face) drawBox(frame, *marks.face);
    for (const GridPoint& site : marks.sites) drawCross(frame, site);
}

void LiveFeed::publish(Frame& frame) {
    drawMarks(frame);
    if (!m_encoder.encode(frame.rgb.data(), frame.width, frame.height, m_jpeg)) return;
    auto jpeg = std::make_shared<const std::string>(m_jpeg);
    m_published.fetch_add(1, std::memory_order_relaxed);
    MutexLock lock(m_mutex);
    m_latest.sequence = frame.sequence;
    m_latest.jpeg = std::move(jpeg);
    m_changed.notify_all();
    if (m_listener) m_listener->changed();
}

LiveFeed::Wait LiveFeed::next(uint64_t after, Picture& out, std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    MutexLock lock(m_mutex);
    ++m_watchers;
    if (m_asleep) m_wanted.notify_one();
    // Without a timeout it never sleeps (a wait that has expired still
    // costs a trip through the scheduler).
    while (timeout.count() > 0 && !m_stopped && m_latest.sequence <= after &&
           m_changed.wait_until(lock, deadline) == std::cv_status::no_timeout) {
    }
    --m_watchers;
    m_lastWatched = SteadyClock::now();
    if (m_stopped) return Wait::Stopped;
    if (m_latest.sequence <= after) return Wait::Timeout;
    out = m_latest;
    return Wait::Picture;
}

}  // namespace screen
