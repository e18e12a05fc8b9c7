#ifndef THERMAL_INTERNAL_MUTEX_H
#define THERMAL_INTERNAL_MUTEX_H

// Mutexes that clang's thread-safety analysis can check (-Wthread-safety).
// Every mutex of the SDK and the simulation is one of these, and every field
// it guards says so with GUARDED_BY; helpers that expect the lock held say
// REQUIRES, functions that must not be entered with it say EXCLUDES. Other
// compilers see plain mutexes.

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

#endif
