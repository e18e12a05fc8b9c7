#include "RequestQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

std::atomic<IRequestOutcomeListener*> s_outcomeListener{nullptr};

// Sleeps while word holds expected, for at most timeout; returns early on a
// wake, a change of the word, or a signal (callers check again).
void sleepWhile(std::atomic<int>& word, int expected, std::chrono::nanoseconds timeout) {
    const long long ns = std::max<long long>(0, timeout.count());
    timespec relative{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, expected,
              &relative, nullptr, 0);
}

void wakeSleeper(std::atomic<int>& word) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr,
              nullptr, 0);
}

}  // namespace

RequestQueue::ReplyKeys::ReplyKeys(std::initializer_list<unsigned short> keys)
    : m_awKeys{}, m_nKeys(0) {
    for (unsigned short key : keys) {
        if (m_nKeys == MAX_REPLY_KEYS) break;
        m_awKeys[m_nKeys++] = key;
    }
}

bool RequestQueue::ReplyKeys::contains(unsigned short key) const {
    return std::find(m_awKeys, m_awKeys + m_nKeys, key) != m_awKeys + m_nKeys;
}

RequestQueue::Turn::Turn(Request&& request)
    : start(std::move(request.start)),
      timeoutMs(std::max(0, request.timeoutMs)),
      replies(request.replies),
      what(request.what) {}

RequestQueue::RequestQueue(Send send) : m_send(std::move(send)) {}

void RequestQueue::setOutcomeListener(IRequestOutcomeListener* listener) {
    s_outcomeListener.store(listener);
}

void RequestQueue::reportOutcome(RequestOutcome::Kind kind, const char* what, int timeoutMs) {
    if (IRequestOutcomeListener* listener = s_outcomeListener.load())
        listener->onRequestOutcome(RequestOutcome{kind, what, timeoutMs});
}

void RequestQueue::enter(Turn& turn) {
    std::uint64_t activation = 0;
    {
        MutexLock lock(m_mutex);
        if (m_pActive != nullptr) {
            if (m_pLast != nullptr)
                m_pLast->next = &turn;
            else
                m_pFirst = &turn;
            m_pLast = &turn;
        } else {
            m_pActive = &turn;
            activation = ++m_uActivation;
        }
    }
    if (activation != 0) start(turn, activation);
    wait(turn);
}

void RequestQueue::leave() {
    Turn* next;
    std::uint64_t activation;
    {
        MutexLock lock(m_mutex);
        next = m_pFirst;
        if (next != nullptr) {
            m_pFirst = next->next;
            if (m_pFirst == nullptr) m_pLast = nullptr;
        }
        m_pActive = next;
        activation = ++m_uActivation;
    }
    if (next != nullptr) start(*next, activation);
}

// Until the turn is marked WAITING no reply is accepted for it, so start()
// resets the result state before any reply can touch it. Once it is WAITING
// the turn may end and its requester return at any moment: after the write,
// the turn is touched again only if it is still the activation written.
void RequestQueue::start(Turn& turn, std::uint64_t activation) {
    std::unique_ptr<FTDICommand> command;
    std::exception_ptr error;
    try {
        command.reset(turn.start());
    } catch (const std::exception&) {  // an allocation, say: the requester's to handle
        error = std::current_exception();
    }
    {
        MutexLock lock(m_mutex);
        if (command == nullptr) {
            turn.refused = error == nullptr;
            turn.error = error;
            endLocked(turn);
            return;
        }
        turn.deadline = Clock::now() + std::chrono::milliseconds(turn.timeoutMs);
        turn.sent = true;
        turn.phase.store(Turn::WAITING);
    }
    bool sent = false;
    try {
        sent = m_send(*command);
    } catch (const std::exception&) {  // the frame dump's allocation: nothing written
    }
    if (sent) return;
    // Nothing written: the request still waits out its timeout (a stray
    // reply may yet end it), and then reports that it was not sent.
    MutexLock lock(m_mutex);
    if (m_pActive == &turn && m_uActivation == activation) turn.sent = false;
}

void RequestQueue::wait(Turn& turn) {
    for (;;) {
        int phase;
        Clock::duration sleepFor;
        {
            MutexLock lock(m_mutex);
            phase = turn.phase.load();
            if (phase == Turn::ENDED) return;
            const Clock::time_point now = Clock::now();
            if (phase == Turn::WAITING) {
                if (now >= turn.deadline) {
                    turn.phase.store(Turn::ENDED);  // no reply in time: none is accepted now
                    return;
                }
                sleepFor = turn.deadline - now;
            } else {
                // Still queued: its deadline, not known yet, is at least
                // this far away (the timeout runs from the write).
                sleepFor = std::chrono::milliseconds(std::max(1, turn.timeoutMs));
            }
        }
        sleepWhile(turn.phase, phase, sleepFor);
    }
}

void RequestQueue::endLocked(Turn& turn) {
    turn.phase.store(Turn::ENDED);
    wakeSleeper(turn.phase);
}

void RequestQueue::lineDown() {
    MutexLock lock(m_mutex);
    Turn* turn = m_pActive;
    if (turn == nullptr || turn->phase.load() != Turn::WAITING) return;
    turn->lineLost = true;
    endLocked(*turn);
}

// The order of the checks keeps what each case has always reported: a reply
// wins, then a write that failed, then a lost line.
RequestOutcome::Kind RequestQueue::outcomeOf(const Turn& turn) {
    using Kind = RequestOutcome::Kind;
    MutexLock lock(m_mutex);
    if (turn.refused) return Kind::REFUSED;
    if (turn.replied) return Kind::REPLIED;
    if (!turn.sent) return Kind::NOT_SENT;
    if (turn.lineLost) return Kind::LINE_LOST;
    return Kind::NO_REPLY;
}

RequestTurn::RequestTurn(RequestQueue& queue, RequestQueue::Request request)
    : m_queue(queue), m_turn(std::move(request)) {
    m_queue.enter(m_turn);
    if (m_turn.error != nullptr) {
        m_queue.leave();
        std::rethrow_exception(m_turn.error);
    }
    m_kind = m_queue.outcomeOf(m_turn);
    RequestQueue::reportOutcome(m_kind, m_turn.what, m_turn.timeoutMs);
}

RequestTurn::~RequestTurn() { m_queue.leave(); }
