/*
 * Parks idle streams in libmicrohttpd and resumes them when there is something to send. enter()
 * charges a stream to a budget and returns a slot; the stream reads generation(), looks for data
 * and calls suspend() if it finds none. A change reaches wake(), which raises the generation and
 * signals the event descriptor, and the server's thread then resumes the waiting streams in
 * resumeWoken(). Slots, counters and flags share m_mutex, so a change cannot slip in between a
 * stream's last look and its suspension.
 */
#include "web/StreamHub.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "app/AppError.h"

namespace screen {

namespace {

// Indexed by Audience, so the order must follow that enum: Public, Own, Operator.
constexpr int kBudget[] = {StreamHub::kPublic, StreamHub::kOwnReserve, StreamHub::kOperator};

int index(StreamHub::Audience audience) { return static_cast<int>(audience); }
int index(StreamHub::Kind kind) { return static_cast<int>(kind); }

// The client's receive window as its last acknowledgement gave it; 0 when
// the kernel does not say.
uint32_t peerWindow(int fd) {
    // A kernel with a shorter tcp_info reports a smaller size; the check then avoids taking the
    // zeroed field for an answer.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return 0;
    return info.tcpi_snd_wnd;
}

uint32_t unsentBytes(int fd) {
    // For TCP this counts what the peer has not acknowledged, including bytes already sent.
    int unsent = 0;
    return ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 ? static_cast<uint32_t>(unsent) : 0;
}

}  // namespace

// One running stream. stream.audience says who asked and budget says which count it was charged
// to; the two differ when this machine's own page takes a public slot. The fields that change are
// used under the hub's m_mutex.
class StreamHub::Slot {
public:
    Slot(const Stream& stream, Audience budget, Clock::time_point now)
        : stream(stream), budget(budget), taken(now) {}
    const Stream stream;
    const Audience budget;
    bool suspended = false;
    bool shut = false;
    uint32_t widestWindow = 0;
    Clock::time_point taken;  // the last check that found little untaken
};

StreamHub::StreamHub() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_wakeFd < 0) throw runtimeError("the kiosk screen's server has no event descriptor");
}

StreamHub::~StreamHub() { close(m_wakeFd); }

void StreamHub::start() {
    MutexLock lock(m_mutex);
    m_stopping = false;
}

void StreamHub::stop() {
    MutexLock lock(m_mutex);
    m_stopping = true;
    signal();
}

void StreamHub::resumeAll() {
    // After stop(), suspend() refuses, so a stream resumed here is not parked again.
    MutexLock lock(m_mutex);
    for (Slot* slot : m_slots) resume(*slot);
}

void StreamHub::signal() {
    // Many changes before the server's thread gets to run cost one write; resumeWoken() clears the
    // flag.
    if (m_signalled) return;
    m_signalled = true;
    const uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}

bool StreamHub::resumeWoken() {
    // Drained before m_signalled is cleared. A change in between adds no write but sets m_woken,
    // which is looked at below. In the reverse order this read could swallow a new signal while
    // the flag stayed set, and no later change would wake the thread.
    uint64_t count = 0;
    (void)!read(m_wakeFd, &count, sizeof count);
    MutexLock lock(m_mutex);
    m_signalled = false;
    for (Slot* slot : m_slots)
        if (m_woken[index(slot->stream.kind)]) resume(*slot);
    m_woken[0] = m_woken[1] = false;
    return !m_stopping;
}

bool StreamHub::left(Audience budget) const {
    return m_running[index(budget)] < kBudget[index(budget)];
}

std::optional<StreamHub::Audience> StreamHub::budgetFor(const Stream& stream) {
    if (m_stopping) return std::nullopt;
    switch (stream.audience) {
        case Audience::Operator:
            if (left(Audience::Operator)) return Audience::Operator;
            break;
        case Audience::Own:
            // The shared slots go first, so the reserve is touched only once all 32 are taken.
            if (left(Audience::Public)) return Audience::Public;
            if (left(Audience::Own)) return Audience::Own;
            break;
        case Audience::Public:
            // The lookup makes an entry of 0 for a new client; enter() raises it to 1 and leave()
            // erases it when it is back at 0.
            if (left(Audience::Public) && m_perClient[stream.client] < kPerClient)
                return Audience::Public;
            break;
    }
    return std::nullopt;
}

std::shared_ptr<StreamHub::Slot> StreamHub::enter(const Stream& stream) {
    MutexLock lock(m_mutex);
    const std::optional<Audience> budget = budgetFor(stream);
    if (!budget) return nullptr;
    ++m_running[index(*budget)];
    if (stream.audience == Audience::Public) ++m_perClient[stream.client];
    auto* slot = new Slot(stream, *budget, Clock::now());
    m_slots.insert(slot);
    // The deleter runs leave(), which uses the hub and takes m_mutex: the hub must outlive every
    // slot pointer, and the last one must not be dropped with the lock held.
    return std::shared_ptr<Slot>(slot, [this](Slot* gone) { leave(gone); });
}

void StreamHub::leave(Slot* slot) {
    {
        MutexLock lock(m_mutex);
        m_slots.erase(slot);
        // Given back to the budget charged, not to the audience that asked.
        --m_running[index(slot->budget)];
        if (slot->stream.audience == Audience::Public && --m_perClient[slot->stream.client] == 0)
            m_perClient.erase(slot->stream.client);
    }
    delete slot;
}

uint64_t StreamHub::generation(const Slot& slot) {
    MutexLock lock(m_mutex);
    return m_generation[index(slot.stream.kind)];
}

bool StreamHub::suspend(Slot& slot, uint64_t generation) {
    MutexLock lock(m_mutex);
    // A generation that moved on means a change came after the caller looked; suspending now would
    // leave that change unsent until the next one.
    if (m_stopping || slot.shut || m_generation[index(slot.stream.kind)] != generation)
        return false;
    MHD_suspend_connection(slot.stream.connection);
    slot.suspended = true;
    return true;
}

void StreamHub::resume(Slot& slot) {
    if (!slot.suspended) return;
    // The flag pairs each resume with one suspend, so overlapping wake-ups do not resume a
    // connection twice.
    slot.suspended = false;
    MHD_resume_connection(slot.stream.connection);
}

void StreamHub::wake(Kind kind) {
    MutexLock lock(m_mutex);
    // Raised even when no stream is suspended, since one may be just about to suspend.
    ++m_generation[index(kind)];
    m_woken[index(kind)] = true;
    for (Slot* slot : m_slots)
        if (slot->suspended && slot->stream.kind == kind) return signal();
}

bool StreamHub::streaming() {
    MutexLock lock(m_mutex);
    return !m_slots.empty();
}

void StreamHub::checkTaken(Slot& slot, Clock::time_point now) {
    if (slot.shut) return;
    const uint32_t window = peerWindow(slot.stream.fd);
    slot.widestWindow = std::max(slot.widestWindow, window);
    // For an image stream whose window shrank from 65536 to 10000 with 20000 bytes in the socket,
    // this is 20000 + 55536 = 75536, over the 65536 allowed. Holding that for 3 seconds shuts it;
    // one check within the bound restarts the time.
    const uint32_t untaken = unsentBytes(slot.stream.fd) + (slot.widestWindow - window);
    const uint32_t allowed =
        slot.stream.kind == Kind::Image ? kUntakenImageBytes : kUntakenEventBytes;
    if (untaken <= allowed) {
        slot.taken = now;
        return;
    }
    if (now - slot.taken < kStaleAfter) return;
    // Keeps suspend() from parking the stream again and later checks from repeating the shut-down.
    slot.shut = true;
    // What the client left unread is dropped: its close resets the
    // connection instead of keeping the bytes in the kernel, unsendable.
    const linger reset{1, 0};
    setsockopt(slot.stream.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    shutdown(slot.stream.fd, SHUT_RDWR);
    resume(slot);  // a suspended connection is not watched: the library sees the end once resumed
}

void StreamHub::tick(Clock::time_point now) {
    MutexLock lock(m_mutex);
    // Makes an event stream that is between its look and suspend() look again, so it does not miss
    // this tick.
    ++m_generation[index(Kind::Events)];
    for (Slot* slot : m_slots) {
        checkTaken(*slot, now);
        if (slot->stream.kind == Kind::Events) resume(*slot);
    }
}

}  // namespace screen
