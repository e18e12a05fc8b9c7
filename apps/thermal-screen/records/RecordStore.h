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
// Snapshot paths are kept relative to the database's folder (SnapshotPaths),
// and an erased record's image goes with it.
//
// One store is used by one thread; other threads open a store of their own
// on the same file (WAL lets them read while another writes). Every call
// blocks for one query or transaction on the local disk.
#ifndef THERMAL_SCREEN_RECORDS_RECORDSTORE_H
#define THERMAL_SCREEN_RECORDS_RECORDSTORE_H

#include <cstdint>
#include <filesystem>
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

// What an erase removed.
struct Erased {
    int64_t records = 0;
    int64_t snapshots = 0;  // image files deleted
};

class RecordStore {
public:
    // 1: the first schema; 2: snapshot paths relative to the database's
    // folder instead of the working folder.
    static constexpr int kSchemaVersion = 2;

    enum class Access {
        ReadWrite,  // creates or migrates the file, checks that it can be written
        ReadOnly,   // reads a kiosk database of any known version as it is
    };

    // Opens the database at path. Throws AppError (exit 1) with a line
    // naming the file when it is not a database, is of a newer version, or,
    // for ReadWrite, is read-only or cannot be written (a full disk); for
    // ReadOnly, when it is no kiosk records database. ReadOnly writes
    // nothing at all: no schema, no journal mode, no version.
    explicit RecordStore(const std::string& path, Access access = Access::ReadWrite);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // The id the next record is to get: above every id ever given out here.
    int64_t nextId() const;

    // Writes the record, and its outbox entry for the broker when outbox
    // is Outbox::Queue, in one transaction. Throws AppError (exit 1) when
    // the write fails; nothing is written then.
    enum class Outbox { Queue, None };
    void add(const StoredRecord& record, Outbox outbox = Outbox::Queue);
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
    // them for eraseAll), empties the write-ahead log of their rows, then
    // deletes the records' snapshot images.
    Erased eraseBefore(int64_t beforeMs);
    Erased eraseAll();
    // The same for the records and events taken in [fromMs, toMs), and for
    // the one record of that id (its device events stay).
    Erased eraseBetween(int64_t fromMs, int64_t toMs);
    Erased eraseRecord(int64_t id);
    // Deletes the images named record-N.png in folder (N below belowId: the
    // ids not yet given out may be written now) that no record names;
    // returns how many.
    int64_t removeUnnamedSnapshots(const std::filesystem::path& folder, int64_t belowId);

    // Whether a commit that grew the write-ahead log past 1000 pages copies
    // it back into the database itself (the default), which takes
    // milliseconds; off, a WalCheckpointer does it on its own thread.
    void setAutoCheckpoint(bool on);
    // Copies the write-ahead log back into the database as far as no reader
    // is in the way; never waits for a writer.
    void checkpoint();

    const std::string& path() const { return m_path; }
    // Where this database's snapshot paths start from (absolute).
    const std::filesystem::path& folder() const { return m_folder; }
    // Where the image of record id is; empty when the record is not there
    // or has none.
    std::filesystem::path snapshotOf(int64_t id) const;

private:
    void open(Access access);
    int version();
    void migrate();
    void requireKioskDatabase();
    void keepSnapshotPathsInDatabaseFolder();
    Erased erase(const std::string& where, int64_t first, int64_t second, int64_t fromMs,
                 int64_t toMs);
    void probeWrite();
    void exec(const char* sql);
    std::vector<DayCounts> countDays(int64_t fromMs, int64_t toMs) const;

    std::string m_path;
    std::filesystem::path m_folder;
    sqlite3* m_db = nullptr;
};

}  // namespace screen

#endif
