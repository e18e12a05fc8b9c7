#ifndef TCM_REQUESTQUEUE_H
#define TCM_REQUESTQUEUE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>

#include "FTDICommand.h"
#include "Mutex.h"
#include "RequestOutcome.h"

// The requests of one peripheral, served one at a time in arrival order: a
// request waits for the requests queued before it, then for its own reply,
// so its bound is its own time plus theirs.
//
// The thread that ends a turn starts the next one: it runs the next
// request's start() (which resets the peripheral's result state and builds
// the command) and writes the command. The next requester is not woken for
// that: it sleeps once, from queueing until its own turn has ended (its reply
// stored, no reply in time, the line gone, or refused), and is woken only
// then. So a request costs its caller one sleep however long the queue, and
// a hand-over wakes nobody.
class CAPABILITY("request turn") RequestQueue {
public:
    static constexpr int MAX_REPLY_KEYS = 6;

    // The (main, sub) keys of the frames that end a request's wait.
    class ReplyKeys {
    public:
        // Keys past MAX_REPLY_KEYS are dropped.
        ReplyKeys(std::initializer_list<unsigned short> keys);
        bool contains(unsigned short key) const;

    private:
        unsigned short m_awKeys[MAX_REPLY_KEYS];
        int m_nKeys;
    };

    // What a request sends and which replies end its wait.
    struct Request {
        // Runs when the request's turn comes, on the requester's thread or
        // on the thread that ends the turn before: resets the peripheral's
        // result state and returns the command to write (owned), or null to
        // refuse the request (nothing is written). What it throws ends the
        // request and is thrown again on the requester's thread.
        std::function<FTDICommand*()> start;
        int timeoutMs;  // the wait for the reply, from the write
        ReplyKeys replies;
        const char* what;  // names the request in its outcome
    };

    // Writes a command's bytes; false when nothing could be written.
    using Send = std::function<bool(const FTDICommand&)>;

    explicit RequestQueue(Send send);
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // Reader side: when the request waiting for its reply accepts key, runs
    // store() under the queue's lock, ends that request's wait and returns
    // true; otherwise returns false and store() is not run.
    template <class Store>
    bool complete(unsigned short key, Store&& store) EXCLUDES(m_mutex) {
        MutexLock lock(m_mutex);
        Turn* turn = m_pActive;
        if (turn == nullptr || turn->phase.load() != Turn::WAITING || !turn->replies.contains(key))
            return false;
        store();
        turn->replied = true;
        endLocked(*turn);
        return true;
    }
    // The line went (lost or closed): a request waiting for its reply ends
    // at once, failed. Requests after it are written to the closed line.
    void lineDown() EXCLUDES(m_mutex);

    // The receiver of every request's outcome, process-wide (the host side's
    // error reporting); null disconnects. Set it before any request runs.
    static void setOutcomeListener(IRequestOutcomeListener* listener);
    // Hands an outcome to the listener, if any, on the calling thread.
    static void reportOutcome(RequestOutcome::Kind kind, const char* what, int timeoutMs = 0);

private:
    friend class RequestTurn;
    using Clock = std::chrono::steady_clock;

    // A request in the queue, on its requester's stack (inside its
    // RequestTurn). Everything but phase is read and written under the
    // queue's lock; phase is also the word the requester sleeps on.
    struct Turn {
        enum Phase : int { QUEUED, WAITING, ENDED };
        explicit Turn(Request&& request);
        std::function<FTDICommand*()> start;
        int timeoutMs;
        ReplyKeys replies;
        const char* what;
        std::atomic<int> phase{QUEUED};  // QUEUED until written, then WAITING, then ENDED
        Clock::time_point deadline{};    // set when written
        bool sent = false;
        bool replied = false;
        bool lineLost = false;
        bool refused = false;
        std::exception_ptr error;  // thrown by start()
        Turn* next = nullptr;
    };
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word is an int");

    // Queues turn (or starts it at once when the peripheral is free) and
    // returns when it has ended; the turn is then held until leave().
    void enter(Turn& turn) ACQUIRE() EXCLUDES(m_mutex);
    // Ends the hold of the active turn (the caller's) and starts the next
    // one, if any, on this thread.
    void leave() RELEASE() EXCLUDES(m_mutex);
    // How the ended turn went.
    RequestOutcome::Kind outcomeOf(const Turn& turn) EXCLUDES(m_mutex);

    // Runs the active turn's start() and writes its command; activation
    // numbers that turn's activation (see m_uActivation).
    void start(Turn& turn, std::uint64_t activation) EXCLUDES(m_mutex);
    // Sleeps until turn has ended, ending it at its deadline.
    void wait(Turn& turn) EXCLUDES(m_mutex);
    // Marks turn ended and wakes its requester. Under the lock, so that the
    // turn (on the requester's stack) is still there to be woken.
    void endLocked(Turn& turn) REQUIRES(m_mutex);

    const Send m_send;
    Mutex m_mutex;
    Turn* m_pActive GUARDED_BY(m_mutex) = nullptr;  // the turn being served or read
    Turn* m_pFirst GUARDED_BY(m_mutex) = nullptr;   // the waiting turns, oldest first
    Turn* m_pLast GUARDED_BY(m_mutex) = nullptr;
    // Counts activations: a starter that wrote its command checks it to know
    // that the turn it started is still the active one (and still exists).
    std::uint64_t m_uActivation GUARDED_BY(m_mutex) = 0;
};

// A request's turn, held for its scope: the constructor queues the request
// and returns once its turn has ended (after the requests queued before it
// and its own wait), having reported the outcome; the peripheral's results
// may be read until the destructor, which starts the next request. When the
// request's start() threw, the constructor hands the queue on and throws
// that exception.
class SCOPED_CAPABILITY RequestTurn {
public:
    RequestTurn(RequestQueue& queue, RequestQueue::Request request) ACQUIRE(queue);
    ~RequestTurn() RELEASE();
    RequestTurn(const RequestTurn&) = delete;
    RequestTurn& operator=(const RequestTurn&) = delete;

    RequestOutcome::Kind outcome() const { return m_kind; }
    bool replied() const { return m_kind == RequestOutcome::Kind::REPLIED; }

private:
    RequestQueue& m_queue;
    RequestQueue::Turn m_turn;
    RequestOutcome::Kind m_kind;
};

#endif
