// RecordKeeper: keeps every screening outcome and device event in the
// kiosk's records, on a thread of its own, and deletes the records (with
// their snapshots) that are older than the retention period, and the
// snapshots that no record names, at start and then hourly.
//
// The screening hands each outcome over and goes on at once; the records
// thread writes it and only then is it among takeWritten()'s, so that the
// line printed of it stands for a record on disk. A write that fails (a
// full disk, another process holding the database's write lock) keeps the
// record in memory (at most kMaxWaiting) and is tried again every
// kRetryEvery; the terminal says once that records are not being kept and
// once that they are again, and every failure is counted. Whatever the
// records thread throws becomes such a line and a retry.
#ifndef THERMAL_SCREEN_RECORDS_RECORDKEEPER_H
#define THERMAL_SCREEN_RECORDS_RECORDKEEPER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "Mutex.h"
#include "app/AppError.h"
#include "app/Console.h"
#include "records/RecordStore.h"
#include "records/WallTime.h"

namespace screen {

class RecordKeeper : public ScreeningListener {
public:
    static constexpr int64_t kPruneEveryMs = 3600 * 1000;
    // Records that wait in memory for the disk (about 0.5 kB each); beyond,
    // a new record is lost and counted.
    static constexpr size_t kMaxWaiting = 10000;
    static constexpr auto kRetryEvery = std::chrono::milliseconds(500);

    // Main thread. Prunes at once (blocking for it) and starts the records
    // thread, which alone uses store from then on. keepDays >= 1;
    // snapshotsFolder: where the kiosk writes its snapshots (empty: none).
    RecordKeeper(RecordStore& store, int keepDays, Console& console,
                 WallClock clock = &systemWallMs, std::filesystem::path snapshotsFolder = {});
    // Main thread: one last try of what waits (blocks for it), then says
    // how many records are lost.
    ~RecordKeeper() override;
    RecordKeeper(const RecordKeeper&) = delete;
    RecordKeeper& operator=(const RecordKeeper&) = delete;

    // Main thread: the facts written with every record from now on.
    void setFacts(const KioskFacts& facts) { m_facts = facts; }
    const KioskFacts& facts() const { return m_facts; }
    // Main thread: the id the next outcome is to get (a snapshot is named
    // after it).
    int64_t nextId() const EXCLUDES(m_mutex);
    // Called on the records thread after each record that reached the
    // database; must not block.
    void setOnWritten(std::function<void()> onWritten) { m_onWritten = std::move(onWritten); }
    // Main thread, before the first outcome: whether records wait in the
    // outbox for a broker (true by default); without one no outbox fills.
    void setBrokerOutbox(bool on) { m_brokerOutbox = on; }

    // Main thread; never wait for the disk.
    void onOutcome(const ScreeningOutcome& outcome) override;
    void onDeviceEvent(const DeviceEvent& event) override;
    void onHealth(const KioskHealth&) override {}

    // Main thread, every tick: asks for the pruning when an hour passed
    // since the last one. Never blocks.
    void tick();
    // Main thread: the outcomes written since the last call, in record
    // order. Never blocks but for the lock.
    std::vector<ScreeningOutcome> takeWritten() EXCLUDES(m_mutex);
    // Any thread but the records thread: waits until everything handed over
    // is written (or fails), at most for timeout; whether it is.
    bool waitIdle(std::chrono::milliseconds timeout) EXCLUDES(m_mutex);

    // Any thread.
    int64_t writeFailures() const { return m_writeFailures; }
    // Records written and not yet acknowledged by the broker (any thread);
    // acknowledged() counts one off (the fleet's thread).
    int64_t unsent() const { return m_unsent; }
    void acknowledged() EXCLUDES(m_mutex);
    // The time of the oldest of them (any thread), 0 when there is none: as
    // the records thread read it last, after a write or an acknowledgement.
    int64_t oldestUnsentMs() const { return m_oldestUnsentMs; }
    // Records waiting in memory for the database (any thread).
    size_t pending() const EXCLUDES(m_mutex);

private:
    struct Work {
        std::deque<StoredRecord> records;
        std::deque<StoredEvent> events;
        std::optional<int64_t> pruneBeforeMs;  // a pruning asked for
        bool empty() const { return records.empty() && events.empty() && !pruneBeforeMs; }
    };
    void run() EXCLUDES(m_mutex);
    bool writeWaiting() EXCLUDES(m_mutex);
    void prune(int64_t beforeMs, int64_t belowId);
    void failed(const std::string& why);
    void wrote();
    int64_t firstUnwrittenId() const EXCLUDES(m_mutex);
    void readOldestUnsent();

    RecordStore& m_store;
    const int64_t m_keepMs;
    Console& m_console;
    WallClock m_clock;
    const std::filesystem::path m_snapshotsFolder;
    KioskFacts m_facts;
    std::atomic<int64_t> m_unsent;
    std::atomic<bool> m_brokerOutbox{true};
    std::atomic<int64_t> m_oldestUnsentMs{0};
    int64_t m_lastPruneMs;  // main thread
    std::function<void()> m_onWritten;
    std::atomic<int64_t> m_writeFailures{0};
    bool m_failing = false;   // records thread: the last write failed
    bool m_dropping = false;  // main thread: the last record found no room

    mutable Mutex m_mutex;
    std::condition_variable_any m_wake;  // work, or the end
    std::condition_variable_any m_idle;  // the work done or failing
    Work m_work GUARDED_BY(m_mutex);
    int64_t m_nextId GUARDED_BY(m_mutex);
    std::vector<ScreeningOutcome> m_written GUARDED_BY(m_mutex);
    bool m_writing GUARDED_BY(m_mutex) = false;  // the records thread is at work
    bool m_stuck GUARDED_BY(m_mutex) = false;    // the last write failed: retry later
    bool m_stopping GUARDED_BY(m_mutex) = false;
    bool m_outboxChanged GUARDED_BY(m_mutex) = true;  // the oldest unsent is to be read again
    std::thread m_thread;
};

}  // namespace screen

#endif
