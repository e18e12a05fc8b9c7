// The fair mutex of the peripherals' requests: turns in arrival order, and a
// hand-over wakes the next waiter only (the others sleep on).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Mutex.h"

namespace {

constexpr int WAITERS = 8;

// Times the calling thread went to sleep so far (voluntary context switches).
long sleepsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// WAITERS threads queue one after the other behind a holder; each holds the
// mutex for a moment once it has its turn.
TEST(FairMutex, WaitersTakeTheirTurnsInArrivalOrderAndSleepUntilThen) {
    FairMutex mutex;
    Mutex recordLock;
    std::vector<int> order;
    std::vector<long> sleeps(WAITERS);
    std::vector<std::thread> waiters;
    mutex.lock();
    for (int i = 0; i < WAITERS; ++i) {
        waiters.emplace_back([&, i] {
            const long before = sleepsOfThisThread();
            FairLock turn(mutex);
            sleeps[static_cast<size_t>(i)] = sleepsOfThisThread() - before;
            {
                MutexLock lock(recordLock);
                order.push_back(i);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        // Long enough for the thread to queue before the next one starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mutex.unlock();
    for (std::thread& waiter : waiters) waiter.join();
    std::vector<int> arrival;
    for (int i = 0; i < WAITERS; ++i) arrival.push_back(i);
    EXPECT_EQ(order, arrival);
    // Each waiter slept once until its turn (a little more at most, for the
    // queue's own short lock), not once for every hand-over before it.
    for (int i = 0; i < WAITERS; ++i)
        EXPECT_LE(sleeps[static_cast<size_t>(i)], 3) << "waiter " << i;
}

}  // namespace
