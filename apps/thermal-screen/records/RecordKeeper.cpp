#include "records/RecordKeeper.h"

#include <filesystem>

#include "app/AppError.h"

namespace screen {

RecordKeeper::RecordKeeper(RecordStore& store, int keepDays, Console& console, WallClock clock)
    : m_store(store),
      m_keepMs(keepDays * kMsPerDay),
      m_console(console),
      m_clock(std::move(clock)),
      m_nextId(store.nextId()),
      m_unsent(store.unsentCount()) {
    prune();
}

RecordKeeper::~RecordKeeper() {
    flush();
    if (!m_pending.empty())
        m_console.line("records", "lost",
                       m_console.alert(std::to_string(m_pending.size()) +
                                       " records could not be written before the end"));
}

void RecordKeeper::onOutcome(const ScreeningOutcome& outcome) {
    StoredRecord record;
    record.id = m_nextId++;
    record.atMs = m_clock();
    record.kiosk = m_facts;
    record.outcome = outcome;
    m_pending.push_back(std::move(record));
    flush();
}

void RecordKeeper::onDeviceEvent(const DeviceEvent& event) {
    m_pendingEvents.push_back({m_clock(), m_facts.kioskId, event});
    flush();
}

// Writes what waits, oldest first, and stops at the first failure.
void RecordKeeper::flush() {
    try {
        while (!m_pending.empty()) {
            m_store.add(m_pending.front());
            m_pending.pop_front();
            ++m_unsent;
            m_outboxChanged = true;
            if (m_onWritten) m_onWritten();
        }
        while (!m_pendingEvents.empty()) {
            m_store.addEvent(m_pendingEvents.front());
            m_pendingEvents.pop_front();
        }
    } catch (const AppError& error) {
        failed(error);
        return;
    }
    if (m_failing) m_console.line("records", "written", "the records are written again");
    m_failing = false;
}

void RecordKeeper::failed(const AppError& error) {
    ++m_writeFailures;
    if (m_failing) return;
    m_failing = true;
    m_console.line("records", "write failed",
                   m_console.alert(std::string(error.what()) + "; kept for the next try"));
}

void RecordKeeper::tick() {
    if (m_clock() - m_lastPruneMs >= kPruneEveryMs) prune();
    if (m_outboxChanged.exchange(false)) readOldestUnsent();
}

void RecordKeeper::readOldestUnsent() {
    try {
        m_oldestUnsentMs = m_store.oldestUnsentMs();
    } catch (const AppError&) {
        m_outboxChanged = true;  // a read that failed is tried at the next tick
    }
}

void RecordKeeper::prune() {
    m_lastPruneMs = m_clock();
    std::vector<std::string> snapshots;
    try {
        snapshots = m_store.eraseBefore(m_lastPruneMs - m_keepMs);
    } catch (const AppError& error) {
        failed(error);
        return;
    }
    for (const std::string& path : snapshots) {
        std::error_code ignored;  // already gone: nothing to delete
        std::filesystem::remove(path, ignored);
    }
}

}  // namespace screen
