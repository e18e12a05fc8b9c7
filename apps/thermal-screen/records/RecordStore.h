// RecordStore: the kiosk's screening records in an SQLite database: one row
// per screening outcome, the device events, and the outbox of the records
// not yet acknowledged by the fleet's broker.
//
// The database runs in WAL mode and writes each record in a transaction of
// its own, so that a record once written survives the process being killed.
// Its schema version is kept in the database (PRAGMA user_version): a newer
// program migrates an older file; an older program refuses a newer file and
// leaves it untouched.
//
// One store is used by one thread; other threads open a store of their own
// on the same file (WAL lets them read while another writes). Every call
// blocks for one query or transaction on the local disk.
#ifndef THERMAL_SCREEN_RECORDS_RECORDSTORE_H
#define THERMAL_SCREEN_RECORDS_RECORDSTORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "records/StoredRecord.h"

struct sqlite3;

namespace screen {

// Per UTC day: "YYYY-MM-DD", people screened (every verdict but retry),
// elevated among them, and retries.
struct DayCounts {
    std::string day;
    int64_t screened = 0;
    int64_t elevated = 0;
    int64_t retries = 0;
};

class RecordStore {
public:
    static constexpr int kSchemaVersion = 1;

    // Opens the database at path, creating or migrating it, and checks that
    // it can be written. Throws AppError (exit 1) with a line naming the file
    // when it is not a database, is of a newer version, is read-only or
    // cannot be written (a full disk).
    explicit RecordStore(const std::string& path);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // The id the next record is to get: above every id ever given out here.
    int64_t nextId() const;

    // Writes the record and its outbox entry in one transaction. Throws
    // AppError (exit 1) when the write fails; nothing is written then.
    void add(const StoredRecord& record);
    void addEvent(const StoredEvent& event);

    // Records taken in [fromMs, toMs), in the order of their ids.
    std::vector<StoredRecord> records(int64_t fromMs, int64_t toMs) const;
    // Up to limit records after afterId not yet acknowledged, oldest first.
    std::vector<StoredRecord> unsent(int64_t afterId, int limit) const;
    int64_t unsentCount() const;
    // The time of the oldest record not yet acknowledged; 0 when there is none.
    int64_t oldestUnsentMs() const;
    void markSent(int64_t id);

    // Per UTC day, oldest first.
    std::vector<DayCounts> counts() const;
    // Of the records taken in [fromMs, toMs), labelled day (a local day).
    DayCounts countsBetween(int64_t fromMs, int64_t toMs, const std::string& day) const;

    // Deletes the records and device events taken before beforeMs (all of
    // them for eraseAll) and returns the snapshot paths of the records.
    std::vector<std::string> eraseBefore(int64_t beforeMs);
    std::vector<std::string> eraseAll();

    // Whether a commit that grew the write-ahead log past 1000 pages copies
    // it back into the database itself (the default), which takes
    // milliseconds; off, a WalCheckpointer does it on its own thread.
    void setAutoCheckpoint(bool on);
    // Copies the write-ahead log back into the database as far as no reader
    // is in the way; never waits for a writer.
    void checkpoint();

    const std::string& path() const { return m_path; }

private:
    void open();
    void migrate();
    void probeWrite();
    void exec(const char* sql);
    std::vector<DayCounts> countDays(int64_t fromMs, int64_t toMs) const;

    std::string m_path;
    sqlite3* m_db = nullptr;
};

}  // namespace screen

#endif
