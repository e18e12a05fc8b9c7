// The request queue of a peripheral: turns in arrival order, each requester
// asleep once from queueing to the end of its turn, and outcomes reported on
// the requester's own thread even when another thread wrote its request.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "LinkTestSupport.h"
#include "OutcomeRecorder.h"
#include "RequestQueue.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Kind = RequestOutcome::Kind;

constexpr unsigned short KEY = 0x0210;

// Times the calling thread went to sleep so far (voluntary context switches).
long sleepsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A queue whose writes go to a responder thread: it answers each written
// command after replyDelay, unless the command's frame number is SILENT.
class AnsweredQueue {
public:
    static constexpr int SILENT = 0x7777;

    explicit AnsweredQueue(milliseconds replyDelay)
        : m_delay(replyDelay), m_responder([this] { respond(); }) {}
    ~AnsweredQueue() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        m_responder.join();
    }

    // A request for frame number frame; which names it in written().
    RequestQueue::Request request(int which, int timeoutMs, int frame = 1) {
        return {[this, which, frame]() -> FTDICommand* {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_written.push_back(which);
                    return new FTDICommand(0x02, 0x10, frame);
                },
                timeoutMs,
                {KEY},
                "queued request"};
    }
    std::vector<int> written() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }
    RequestQueue queue{[this](const FTDICommand& command) {
        const std::vector<unsigned char>& bytes = command.getCommand();
        const int frame = (bytes[FTDI_FRAME_INDEX] << 8) | bytes[FTDI_FRAME_INDEX + 1];
        if (frame != SILENT) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(Clock::now() + m_delay);
        }
        m_cv.notify_all();
        return true;
    }};

private:
    void respond() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_bStop || !m_pending.empty(); });
            if (m_bStop) return;
            const Clock::time_point due = m_pending.front();
            m_pending.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(due);
            queue.complete(KEY, [] {});
            lock.lock();
        }
    }

    const milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Clock::time_point> m_pending;
    std::vector<int> m_written;
    bool m_bStop = false;
    std::thread m_responder;
};

// Requesters queue one after the other behind a first request; each is
// written by the thread that ended the turn before it, in arrival order, and
// sleeps once: it is not woken to write its request, only when its reply came.
TEST(RequestQueue, TurnsGoInArrivalOrderAndEachRequesterSleepsOnce) {
    constexpr int REQUESTERS = 8;
    AnsweredQueue answered(milliseconds(150));
    std::vector<long> sleeps(REQUESTERS);
    std::vector<Kind> kinds(REQUESTERS);
    std::vector<std::thread> requesters;
    for (int i = 0; i < REQUESTERS; ++i) {
        requesters.emplace_back([&, i] {
            const long before = sleepsOfThisThread();
            {
                const RequestTurn turn(answered.queue, answered.request(i, 5000));
                kinds[static_cast<size_t>(i)] = turn.outcome();
                sleeps[static_cast<size_t>(i)] = sleepsOfThisThread() - before;
            }
        });
        // Long enough for the thread to queue before the next one starts,
        // well within the first request's reply delay.
        std::this_thread::sleep_for(milliseconds(10));
    }
    for (std::thread& requester : requesters) requester.join();
    std::vector<int> arrival;
    for (int i = 0; i < REQUESTERS; ++i) arrival.push_back(i);
    EXPECT_EQ(answered.written(), arrival);
    for (int i = 0; i < REQUESTERS; ++i) {
        EXPECT_EQ(kinds[static_cast<size_t>(i)], Kind::REPLIED) << "requester " << i;
        // One sleep for the queue and the reply together (one more at most
        // for the queue's own short lock), not one for the turn and another
        // for the reply.
        EXPECT_LE(sleeps[static_cast<size_t>(i)], 2) << "requester " << i;
    }
}

// A request without a reply, queued behind one that takes longer than its
// own timeout: its timeout runs from its write, and the outcome is reported
// on its own thread although another thread wrote it.
TEST(RequestQueue, AQueuedRequestsTimeoutRunsFromItsWrite) {
    AnsweredQueue answered(milliseconds(150));
    OutcomeRecorder outcomes;
    std::thread first([&] { const RequestTurn turn(answered.queue, answered.request(0, 5000)); });
    std::this_thread::sleep_for(milliseconds(20));
    const auto start = Clock::now();
    long elapsed = 0;
    {
        const RequestTurn turn(answered.queue, answered.request(1, 60, AnsweredQueue::SILENT));
        elapsed = msSince(start);
        EXPECT_EQ(turn.outcome(), Kind::NO_REPLY);
    }
    first.join();
    // About 130 ms behind the first request, then its own 60 ms.
    EXPECT_GE(elapsed, 180);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(OutcomeRecorder::last().kind, Kind::NO_REPLY);
    EXPECT_EQ(OutcomeRecorder::last().timeoutMs, 60);
}

// Runs middle behind a first request and ahead of a third, each on a thread
// of its own; returns whether the third got its reply.
bool thirdRepliedAround(AnsweredQueue& answered, const std::function<void()>& middle) {
    std::thread first([&] { const RequestTurn turn(answered.queue, answered.request(0, 5000)); });
    std::this_thread::sleep_for(milliseconds(10));
    Kind third = Kind::NO_REPLY;
    std::thread behind([&] {
        std::this_thread::sleep_for(milliseconds(5));
        third = RequestTurn(answered.queue, answered.request(2, 5000)).outcome();
    });
    middle();
    first.join();
    behind.join();
    return third == Kind::REPLIED;
}

// A request refused when its turn comes writes nothing, ends at once and is
// reported as refused; the request behind it still runs.
TEST(RequestQueue, ARefusedTurnWritesNothingAndHandsOn) {
    AnsweredQueue answered(milliseconds(30));
    OutcomeRecorder outcomes;
    const bool thirdReplied = thirdRepliedAround(answered, [&] {
        const RequestTurn refused(
            answered.queue,
            {[] { return static_cast<FTDICommand*>(nullptr); }, 5000, {KEY}, "refused request"});
        EXPECT_EQ(refused.outcome(), Kind::REFUSED);
        EXPECT_EQ(OutcomeRecorder::last().kind, Kind::REFUSED);
        EXPECT_EQ(OutcomeRecorder::last().what, "refused request");
    });
    EXPECT_TRUE(thirdReplied);
    EXPECT_EQ(answered.written(), (std::vector<int>{0, 2}));
}

// What a request's start throws (run by the thread that ended the turn
// before) reaches the requester, and the queue goes on.
TEST(RequestQueue, WhatAStartThrowsReachesItsRequesterAndTheQueueGoesOn) {
    AnsweredQueue answered(milliseconds(30));
    const bool thirdReplied = thirdRepliedAround(answered, [&] {
        auto failing = []() -> FTDICommand* { throw std::bad_alloc(); };
        EXPECT_THROW(RequestTurn(answered.queue, {failing, 5000, {KEY}, "failing request"}),
                     std::bad_alloc);
    });
    EXPECT_TRUE(thirdReplied);
    EXPECT_EQ(answered.written(), (std::vector<int>{0, 2}));
}

}  // namespace
