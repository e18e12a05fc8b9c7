// RecordKeeper: keeps every screening outcome and device event in the
// kiosk's records, and deletes the records (and their snapshots) that are
// older than the retention period, at start and then hourly.
//
// A record that cannot be written (a full disk) is kept in memory and
// written with the next one; the first failure of a streak is printed, every
// failure counted, and the screening goes on.
//
// Everything here runs on the main thread, except writeFailures() (any
// thread). Each call blocks for a write to the local database.
#ifndef THERMAL_SCREEN_RECORDS_RECORDKEEPER_H
#define THERMAL_SCREEN_RECORDS_RECORDKEEPER_H

#include <atomic>
#include <deque>
#include <functional>

#include "app/AppError.h"
#include "app/Console.h"
#include "records/RecordStore.h"
#include "records/WallTime.h"

namespace screen {

class RecordKeeper : public ScreeningListener {
public:
    static constexpr int64_t kPruneEveryMs = 3600 * 1000;

    // Prunes at once. keepDays >= 1.
    RecordKeeper(RecordStore& store, int keepDays, Console& console,
                 WallClock clock = &systemWallMs);
    // Tries once more what waits; says how many records are lost otherwise.
    ~RecordKeeper() override;
    RecordKeeper(const RecordKeeper&) = delete;
    RecordKeeper& operator=(const RecordKeeper&) = delete;

    // The facts written with every record from now on.
    void setFacts(const KioskFacts& facts) { m_facts = facts; }
    const KioskFacts& facts() const { return m_facts; }
    // The id the next outcome is to get (a snapshot is named after it).
    int64_t nextId() const { return m_nextId; }
    // Called after each record that reached the database.
    void setOnWritten(std::function<void()> onWritten) { m_onWritten = std::move(onWritten); }

    void onOutcome(const ScreeningOutcome& outcome) override;
    void onDeviceEvent(const DeviceEvent& event) override;
    void onHealth(const KioskHealth&) override {}

    // Prunes when an hour passed since the last time, and reads the oldest
    // unsent record's time after the outbox changed; call it every tick.
    void tick();

    int64_t writeFailures() const { return m_writeFailures; }
    // Records written and not yet acknowledged by the broker (any thread);
    // acknowledged() counts one off (the fleet's thread).
    int64_t unsent() const { return m_unsent; }
    void acknowledged() {
        --m_unsent;
        m_outboxChanged = true;
    }
    // The time of the oldest of them (any thread), 0 when there is none: as
    // of the last tick.
    int64_t oldestUnsentMs() const { return m_oldestUnsentMs; }
    // Records waiting in memory for the database.
    size_t pending() const { return m_pending.size(); }

private:
    void prune();
    void readOldestUnsent();
    void flush();
    void failed(const AppError& error);

    RecordStore& m_store;
    const int64_t m_keepMs;
    Console& m_console;
    WallClock m_clock;
    KioskFacts m_facts;
    int64_t m_nextId;
    std::atomic<int64_t> m_unsent;
    std::atomic<bool> m_outboxChanged{true};
    std::atomic<int64_t> m_oldestUnsentMs{0};
    int64_t m_lastPruneMs = 0;
    std::deque<StoredRecord> m_pending;
    std::deque<StoredEvent> m_pendingEvents;
    bool m_failing = false;  // the last write failed
    std::atomic<int64_t> m_writeFailures{0};
    std::function<void()> m_onWritten;
};

}  // namespace screen

#endif
