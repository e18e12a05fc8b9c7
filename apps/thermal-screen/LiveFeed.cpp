#include "LiveFeed.h"

#include <algorithm>

namespace screen {

namespace {

// How often the encoder looks for a new frame: a frame waits at most this
// long, and the frame callback never has to wake anybody.
constexpr auto kPoll = std::chrono::milliseconds(2);

// The face box on the live image: a blue that the iron palette has not,
// whatever the verdict (the verdict's colours are the snapshot's).
constexpr unsigned char kFaceRgb[3] = {0, 160, 255};

void paint(Frame& frame, int x, int y) {
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return;
    unsigned char* pixel = frame.rgb.data() + (static_cast<size_t>(y) * frame.width + x) * 3;
    std::copy(kFaceRgb, kFaceRgb + 3, pixel);
}

}  // namespace

LiveFeed::LiveFeed() : m_encoder(kScale, kQuality) {}

LiveFeed::~LiveFeed() { stop(); }

void LiveFeed::start() {
    m_running = true;
    m_thread = std::thread(&LiveFeed::run, this);
}

void LiveFeed::stop() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
    {
        MutexLock lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

void LiveFeed::setOverlay(const std::optional<GridBox>& rect) {
    MutexLock lock(m_mutex);
    m_overlay = rect;
}

void LiveFeed::run() {
    Frame frame;
    uint64_t sent = 0;
    while (m_running) {
        if (FrameStore::instance().newest() == sent) {
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        if (!FrameStore::instance().latest(frame)) continue;
        sent = frame.sequence;
        publish(frame);
    }
}

// The rectangle's outline, one frame pixel wide, in the snapshot's colour.
void LiveFeed::drawOverlay(Frame& frame) {
    std::optional<GridBox> rect;
    {
        MutexLock lock(m_mutex);
        rect = m_overlay;
    }
    if (!rect || rect->width <= 0 || rect->height <= 0) return;
    const auto toX = [&](int gx) { return gx * frame.width / kGridWidth; };
    const auto toY = [&](int gy) { return gy * frame.height / kGridHeight; };
    const int left = toX(rect->x), right = toX(rect->x + rect->width) - 1;
    const int top = toY(rect->y), bottom = toY(rect->y + rect->height) - 1;
    for (int x = left; x <= right; ++x) {
        paint(frame, x, top);
        paint(frame, x, bottom);
    }
    for (int y = top; y <= bottom; ++y) {
        paint(frame, left, y);
        paint(frame, right, y);
    }
}

void LiveFeed::publish(Frame& frame) {
    drawOverlay(frame);
    if (!m_encoder.encode(frame.rgb.data(), frame.width, frame.height, m_jpeg)) return;
    auto jpeg = std::make_shared<const std::string>(m_jpeg);
    {
        MutexLock lock(m_mutex);
        m_latest.sequence = frame.sequence;
        m_latest.jpeg = std::move(jpeg);
    }
    m_published.fetch_add(1, std::memory_order_relaxed);
    m_changed.notify_all();
}

LiveFeed::Wait LiveFeed::next(uint64_t after, Picture& out, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(m_mutex);
    while (!m_stopped && m_latest.sequence <= after) {
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && !m_stopped &&
            m_latest.sequence <= after)
            return Wait::Timeout;
    }
    if (m_stopped) return Wait::Stopped;
    out = m_latest;
    return Wait::Picture;
}

}  // namespace screen
