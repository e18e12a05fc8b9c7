#ifndef TCM_MUTEX_H
#define TCM_MUTEX_H

// Mutexes that clang's thread-safety analysis can check (-Wthread-safety).
// Every mutex of the SDK and the simulation is one of these, and every field
// it guards says so with GUARDED_BY; helpers that expect the lock held say
// REQUIRES, functions that must not be entered with it say EXCLUDES. Other
// compilers see plain mutexes.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex the analysis knows.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

// A mutex that hands itself on in arrival order: a caller that loops on
// lock/unlock cannot starve one that waits, so a waiter's time is bounded by
// the holds queued before it. Waiters queue in arrival order, each sleeping
// on a futex word of its own; unlock hands the mutex straight to the first
// of them and wakes that one only (the others sleep on).
class CAPABILITY("mutex") FairMutex {
public:
    void lock() ACQUIRE() {
        Waiter self;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_bHeld) {
                m_bHeld = true;
                return;
            }
            if (m_pLast != nullptr)
                m_pLast->next = &self;
            else
                m_pFirst = &self;
            m_pLast = &self;
        }
        while (self.granted.load(std::memory_order_acquire) == 0) futex(self.granted, FUTEX_WAIT);
    }
    void unlock() RELEASE() {
        Waiter* next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            next = m_pFirst;
            if (next == nullptr) {
                m_bHeld = false;
                return;
            }
            m_pFirst = next->next;
            if (m_pFirst == nullptr) m_pLast = nullptr;
        }
        // The mutex stays held: it passes to next. Once granted is set the
        // waiter may return before the wake below; a wake on a word that is
        // gone is harmless (a futex sleeper tolerates a spurious wake).
        next->granted.store(1, std::memory_order_release);
        futex(next->granted, FUTEX_WAKE);
    }

private:
    // A thread waiting in lock(), on its own stack.
    struct Waiter {
        std::atomic<int> granted{0};
        Waiter* next = nullptr;
    };
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word is an int");

    // FUTEX_WAIT sleeps while the word is 0; FUTEX_WAKE wakes one sleeper.
    static void futex(std::atomic<int>& word, int operation) {
        ::syscall(SYS_futex, reinterpret_cast<int*>(&word), operation | FUTEX_PRIVATE_FLAG,
                  operation == FUTEX_WAIT ? 0 : 1, nullptr, nullptr, 0);
    }

    std::mutex m_mutex;
    bool m_bHeld = false;        // taken, by a holder or in passing to m_pFirst
    Waiter* m_pFirst = nullptr;  // the queue of waiters, oldest first
    Waiter* m_pLast = nullptr;
};

// Holds a mutex for its scope; may be released early and taken again (for
// condition variable waits, use a std::condition_variable_any on it).
template <class M>
class SCOPED_CAPABILITY BasicLock {
public:
    explicit BasicLock(M& mutex) ACQUIRE(mutex) : m_mutex(mutex), m_bHeld(true) { m_mutex.lock(); }
    ~BasicLock() RELEASE() {
        if (m_bHeld) m_mutex.unlock();
    }
    void lock() ACQUIRE() {
        m_mutex.lock();
        m_bHeld = true;
    }
    void unlock() RELEASE() {
        m_bHeld = false;
        m_mutex.unlock();
    }
    BasicLock(const BasicLock&) = delete;
    BasicLock& operator=(const BasicLock&) = delete;

private:
    M& m_mutex;
    bool m_bHeld;
};

using MutexLock = BasicLock<Mutex>;
using FairLock = BasicLock<FairMutex>;

#endif
