#include "records/RecordKeeper.h"

#include <utility>

#include "app/AppError.h"

namespace screen {

RecordKeeper::RecordKeeper(RecordStore& store, int keepDays, Console& console, WallClock clock,
                           std::filesystem::path snapshotsFolder)
    : m_store(store),
      m_keepMs(keepDays * kMsPerDay),
      m_console(console),
      m_clock(std::move(clock)),
      m_snapshotsFolder(std::move(snapshotsFolder)),
      m_unsent(store.unsentCount()),
      m_lastPruneMs(m_clock()),
      m_nextId(store.nextId()) {
    // No snapshot is being written yet: every image without a record goes.
    prune(m_lastPruneMs - m_keepMs, INT64_MAX);
    m_thread = std::thread([this] { run(); });
}

RecordKeeper::~RecordKeeper() {
    {
        MutexLock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    m_thread.join();
    if (const size_t lost = pending(); lost > 0)
        m_console.line(
            Priority::Error, "records", "lost",
            m_console.alert(std::to_string(lost) + " records could not be written before the end"));
}

int64_t RecordKeeper::nextId() const {
    MutexLock lock(m_mutex);
    return m_nextId;
}

size_t RecordKeeper::pending() const {
    MutexLock lock(m_mutex);
    return m_work.records.size();
}

// The id is given out and the record queued under one lock: the records
// thread's look for unnamed snapshots never sees an id given out whose
// record it does not know of.
void RecordKeeper::onOutcome(const ScreeningOutcome& outcome) {
    StoredRecord record;
    record.atMs = m_clock();
    record.kiosk = m_facts;
    record.outcome = outcome;
    {
        MutexLock lock(m_mutex);
        record.id = m_nextId++;
        if (m_work.records.size() < kMaxWaiting) {
            m_work.records.push_back(std::move(record));
            m_dropping = false;
            m_wake.notify_all();
            return;
        }
    }
    ++m_writeFailures;
    if (m_dropping) return;
    m_dropping = true;
    m_console.line(Priority::Error, "records", "lost",
                   m_console.alert(std::to_string(kMaxWaiting) +
                                   " records wait for the disk already: new ones are lost"));
}

void RecordKeeper::onDeviceEvent(const DeviceEvent& event) {
    MutexLock lock(m_mutex);
    if (m_work.events.size() >= kMaxWaiting) return;
    m_work.events.push_back({m_clock(), m_facts.kioskId, event});
    m_wake.notify_all();
}

void RecordKeeper::tick() {
    const int64_t now = m_clock();
    if (now - m_lastPruneMs < kPruneEveryMs) return;
    m_lastPruneMs = now;
    MutexLock lock(m_mutex);
    m_work.pruneBeforeMs = now - m_keepMs;
    m_wake.notify_all();
}

std::vector<ScreeningOutcome> RecordKeeper::takeWritten() {
    MutexLock lock(m_mutex);
    std::vector<ScreeningOutcome> written;
    written.swap(m_written);
    return written;
}

bool RecordKeeper::waitIdle(std::chrono::milliseconds timeout) {
    MutexLock lock(m_mutex);
    m_idle.wait_for(lock, timeout,
                    [&]() REQUIRES(m_mutex) { return !m_writing && (m_work.empty() || m_stuck); });
    return !m_writing && m_work.empty();
}

// Writes whatever waits; after a failure it waits kRetryEvery before the
// next try. At the end, what waits gets one more try.
void RecordKeeper::run() {
    MutexLock lock(m_mutex);
    while (true) {
        if (m_stuck)
            m_wake.wait_for(lock, kRetryEvery, [&]() REQUIRES(m_mutex) { return m_stopping; });
        m_wake.wait(lock, [&]() REQUIRES(m_mutex) {
            return m_stopping || !m_work.empty() || m_outboxChanged;
        });
        if (std::exchange(m_outboxChanged, false)) {
            lock.unlock();
            readOldestUnsent();
            lock.lock();
        }
        if (m_work.empty()) {
            if (m_stopping) break;
            continue;
        }
        m_writing = true;
        lock.unlock();
        const bool done = writeWaiting();
        lock.lock();
        m_writing = false;
        m_stuck = !done;
        m_idle.notify_all();
        if (m_stopping && m_stuck) break;
    }
}

// Oldest first; a record leaves the queue once it is in the database.
// Whatever is thrown stops this pass: a line, and the next try.
bool RecordKeeper::writeWaiting() {
    try {
        while (true) {
            std::optional<StoredRecord> record;
            std::optional<StoredEvent> event;
            std::optional<int64_t> pruneBeforeMs;
            {
                MutexLock lock(m_mutex);
                if (!m_work.records.empty())
                    record = m_work.records.front();
                else if (!m_work.events.empty())
                    event = m_work.events.front();
                else if (m_work.pruneBeforeMs)
                    pruneBeforeMs = std::exchange(m_work.pruneBeforeMs, std::nullopt);
                else
                    break;
            }
            if (record) {
                if (m_brokerOutbox) {
                    m_store.add(*record);
                    ++m_unsent;
                } else {
                    m_store.add(*record, RecordStore::Outbox::None);
                }
                MutexLock lock(m_mutex);
                m_work.records.pop_front();
                m_outboxChanged = true;
                // Lines nobody takes (no kiosk prints them) are not kept.
                if (m_written.size() >= kMaxWaiting) m_written.erase(m_written.begin());
                m_written.push_back(std::move(record->outcome));
            } else if (event) {
                m_store.addEvent(*event);
                MutexLock lock(m_mutex);
                m_work.events.pop_front();
            } else {
                prune(*pruneBeforeMs, firstUnwrittenId());
            }
            if (record && m_onWritten) m_onWritten();
        }
    } catch (const std::exception& error) {
        failed(error.what());
        return false;
    } catch (...) {
        failed("an unknown failure");
        return false;
    }
    wrote();
    return true;
}

void RecordKeeper::failed(const std::string& why) {
    ++m_writeFailures;
    if (m_failing) return;
    m_failing = true;
    m_console.line(
        Priority::Error, "records", "write failed",
        m_console.alert(why + "; records are not being kept: up to " + std::to_string(kMaxWaiting) +
                        " wait in memory for the next try"));
}

void RecordKeeper::wrote() {
    if (m_failing) m_console.line("records", "written", "the records are written again");
    m_failing = false;
}

void RecordKeeper::acknowledged() {
    --m_unsent;
    MutexLock lock(m_mutex);
    m_outboxChanged = true;
    m_wake.notify_all();
}

// A read that fails leaves the last figure; the next write or
// acknowledgement reads it again.
void RecordKeeper::readOldestUnsent() {
    try {
        m_oldestUnsentMs = m_store.oldestUnsentMs();
    } catch (const std::exception&) {
    }
}

int64_t RecordKeeper::firstUnwrittenId() const {
    MutexLock lock(m_mutex);
    return m_work.records.empty() ? m_nextId : m_work.records.front().id;
}

// The images of ids from belowId on may be on their way to a record. A
// pruning that fails is counted, said, and not retried before the next hour.
void RecordKeeper::prune(int64_t beforeMs, int64_t belowId) {
    try {
        m_store.eraseBefore(beforeMs);
        // Retention deleted outbox entries too: the unsent count follows.
        m_unsent = m_store.unsentCount();
        {
            MutexLock lock(m_mutex);
            m_outboxChanged = true;
        }
        if (!m_snapshotsFolder.empty()) m_store.removeUnnamedSnapshots(m_snapshotsFolder, belowId);
    } catch (const std::exception& error) {
        ++m_writeFailures;
        m_console.line(Priority::Error, "records", "prune failed", m_console.alert(error.what()));
    }
}

}  // namespace screen
