// StreamHub: the image and event streams of the kiosk screen, served
// without a thread of their own. A stream with nothing to send suspends its
// connection in the HTTP library; the next change of what it sends (a
// picture, a status, an event line: the sources tell the hub as listeners)
// wakes the server's thread once (wakeFd()), which resumes every stream
// waiting for it: a frame costs one wake-up whatever the number of clients.
// Every kTick the server's thread also resumes the event streams for their
// keep-alives and closes stale streams (tick()).
//
// Slots: public streams kPublic in all and kPerClient from one client (an
// address or an IPv6 /64); this machine's own page (a client connecting from
// the address it reached: the kiosk's browser) takes public ones without the
// bound per client and, when they are gone, kOwnReserve more, which nobody
// else can take; the operator's streams (a valid token) have kOperator of
// their own. A stream whose client has left more than its
// kind's untaken bytes unread for kStaleAfter is shut, so a client that
// never reads frees its slot: untaken is what the socket still holds plus
// how far the client's receive window shrank from its widest (what its
// kernel took but its reader did not).
#ifndef THERMAL_SCREEN_STREAMHUB_H
#define THERMAL_SCREEN_STREAMHUB_H

#include <Mutex.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "web/ChangeListener.h"

struct MHD_Connection;

namespace screen {

class StreamHub {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPublic = 32;
    static constexpr int kPerClient = 4;
    static constexpr int kOwnReserve = 8;
    static constexpr int kOperator = 8;
    static constexpr auto kTick = std::chrono::seconds(1);
    static constexpr auto kStaleAfter = std::chrono::seconds(3);
    static constexpr uint32_t kUntakenImageBytes = 64 * 1024;
    static constexpr uint32_t kUntakenEventBytes = 8 * 1024;

    enum class Kind { Image, Events };
    enum class Audience { Public, Own, Operator };

    class Slot;
    struct Stream {
        Kind kind;
        Audience audience;   // Own: the public page on this machine
        std::string client;  // clientKey()
        MHD_Connection* connection;
        int fd;
    };

    StreamHub();  // throws AppError without an event descriptor
    ~StreamHub();
    StreamHub(const StreamHub&) = delete;
    StreamHub& operator=(const StreamHub&) = delete;

    // Readable when the server's thread has streams to resume (or stops).
    int wakeFd() const { return m_wakeFd; }
    // The server's thread, when wakeFd() is readable: resumes the streams
    // waiting for what changed; false once the hub stops.
    bool resumeWoken() EXCLUDES(m_mutex);
    // The server's thread, every kTick (or later) while streams run.
    void tick(Clock::time_point now) EXCLUDES(m_mutex);

    void start() EXCLUDES(m_mutex);
    // Any thread: refuses to suspend any stream from now on and wakes the
    // server's thread; resumeAll() then lets every stream see the end.
    void stop() EXCLUDES(m_mutex);
    void resumeAll() EXCLUDES(m_mutex);

    // The server's thread: a slot for a new stream; nullptr when its
    // audience has none left. The slot is given back when the pointer goes.
    std::shared_ptr<Slot> enter(const Stream& stream) EXCLUDES(m_mutex);

    // The server's thread, in a stream's read callback. Read generation()
    // before looking for something to send; with nothing, suspend() waits
    // for the next change: false when one came since (look again) or the
    // hub stops.
    uint64_t generation(const Slot& slot) EXCLUDES(m_mutex);
    bool suspend(Slot& slot, uint64_t generation) EXCLUDES(m_mutex);

    // What the sources tell: LiveFeed the pictures, StatusBoard and
    // EventLog the news of the event streams.
    ChangeListener& pictures() { return m_pictures; }
    ChangeListener& news() { return m_news; }

    // Any thread, never blocks: whether any stream runs.
    bool streaming() EXCLUDES(m_mutex);

private:
    class Wake : public ChangeListener {
    public:
        Wake(StreamHub& hub, Kind kind) : m_hub(hub), m_kind(kind) {}
        void changed() override { m_hub.wake(m_kind); }

    private:
        StreamHub& m_hub;
        Kind m_kind;
    };

    // The budget a new stream takes; nothing: none left.
    std::optional<Audience> budgetFor(const Stream& stream) REQUIRES(m_mutex);
    // Whether budget has a slot free.
    bool left(Audience budget) const REQUIRES(m_mutex);
    void leave(Slot* slot) EXCLUDES(m_mutex);
    void wake(Kind kind) EXCLUDES(m_mutex);
    void resume(Slot& slot) REQUIRES(m_mutex);
    void signal() REQUIRES(m_mutex);
    // Shuts the slot's socket when its client left too much untaken for
    // kStaleAfter.
    void checkTaken(Slot& slot, Clock::time_point now) REQUIRES(m_mutex);

    Wake m_pictures{*this, Kind::Image};
    Wake m_news{*this, Kind::Events};
    const int m_wakeFd;
    Mutex m_mutex;
    std::set<Slot*> m_slots GUARDED_BY(m_mutex);
    int m_running[3] GUARDED_BY(m_mutex) = {0, 0, 0};                      // by the budget taken
    std::unordered_map<std::string, int> m_perClient GUARDED_BY(m_mutex);  // public ones
    uint64_t m_generation[2] GUARDED_BY(m_mutex) = {0, 0};                 // by Kind
    bool m_woken[2] GUARDED_BY(m_mutex) = {false, false};                  // by Kind
    bool m_signalled GUARDED_BY(m_mutex) = false;                          // wakeFd() is readable
    bool m_stopping GUARDED_BY(m_mutex) = false;
};

}  // namespace screen

#endif
