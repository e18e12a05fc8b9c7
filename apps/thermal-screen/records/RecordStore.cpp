/*
 * Keeps records, device events and the ids still waiting for the broker in one SQLite file. A
 * writer opens the file, brings its schema up to date and tries a write; a reader only checks what
 * it finds. Queries go through Statement, which throws when preparing or stepping fails, and
 * writes that belong together go through Transaction. The connection is opened without SQLite's
 * own mutex, so two threads must not use one store at the same time. Erasing commits the deleted
 * rows first and removes the image files afterwards.
 */
#include "records/RecordStore.h"

#include <sqlite3.h>

#include <optional>
#include <regex>

#include "app/AppError.h"
#include "records/GridJson.h"
#include "records/SnapshotPaths.h"
#include "records/WallTime.h"

namespace screen {

namespace {

// The schema, one step per version: a file at version N gets the steps
// after N. Step 1 is the first schema; step 2 (snapshot paths) is code.
const char* const kSchemaSteps[] = {
    R"(CREATE TABLE records (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         at_ms INTEGER NOT NULL,
         kiosk_id TEXT NOT NULL,
         run_time_s REAL NOT NULL,
         person INTEGER NOT NULL,
         verdict TEXT NOT NULL,
         site TEXT NOT NULL,
         site_c REAL,
         estimate_c REAL,
         threshold_c REAL NOT NULL,
         low_c REAL NOT NULL,
         rule TEXT NOT NULL,
         reference TEXT NOT NULL,
         reference_deviation_c REAL,
         reason TEXT NOT NULL,
         distance_mm REAL NOT NULL,
         face TEXT NOT NULL,
         sites TEXT NOT NULL,
         snapshot TEXT NOT NULL,
         sdk_version TEXT NOT NULL,
         module_firmware TEXT NOT NULL,
         camera_serial TEXT NOT NULL);
       CREATE INDEX records_at ON records(at_ms);
       CREATE TABLE device_events (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         at_ms INTEGER NOT NULL,
         kiosk_id TEXT NOT NULL,
         run_time_s REAL NOT NULL,
         device TEXT NOT NULL,
         event TEXT NOT NULL,
         details TEXT NOT NULL);
       CREATE INDEX device_events_at ON device_events(at_ms);
       CREATE TABLE outbox (record_id INTEGER PRIMARY KEY);
       CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);)",
    nullptr,
};
// A step's index is the version it starts from, so the table needs one entry per version. With two
// entries the version is 2; raising one without the other does not compile.
static_assert(sizeof kSchemaSteps / sizeof kSchemaSteps[0] == RecordStore::kSchemaVersion);

// The order is shared: add() binds the n-th name as parameter n, counted from 1, and recordOf()
// reads it from column n - 1. The verdict, for example, is parameter 6 and column 5. A new column
// must go to the same place in all of them.
constexpr const char* kRecordColumns =
    "id, at_ms, kiosk_id, run_time_s, person, verdict, site, site_c, estimate_c, threshold_c, "
    "low_c, rule, reference, reference_deviation_c, reason, distance_mm, face, sites, snapshot, "
    "sdk_version, module_firmware, camera_serial";

// Waits this long for another connection's write (the fleet's thread marks
// records sent) before a write fails.
constexpr int kBusyTimeoutMs = 2000;

constexpr int kAutoCheckpointPages = 1000;  // SQLite's default

// sqlite3_open_v2 leaves a null handle when it cannot allocate one, hence the fixed text.
// Otherwise the text is the connection's latest error, so this must run before another call on db
// replaces it.
AppError storeError(const std::string& path, const std::string& what, sqlite3* db) {
    return runtimeError("records '" + path + "': " + what + ": " +
                        (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement; throws on a failed step.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const std::string& path)
        : m_db(db), m_path(path) {
        // A failed prepare leaves m_stmt null, so nothing has to be finalized although the
        // destructor does not run after this throw.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK)
            throw storeError(path, "cannot prepare a query", db);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, whereas the columns read below count from 0.
    Statement& bind(int index, int64_t value) {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    Statement& bind(int index, double value) {
        sqlite3_bind_double(m_stmt, index, value);
        return *this;
    }
    // Absence is bound as NULL and comes back through optionalReal() as an empty optional, so a
    // missing temperature is never confused with 0.0.
    Statement& bind(int index, const std::optional<double>& value) {
        if (value) return bind(index, *value);
        sqlite3_bind_null(m_stmt, index);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers bind temporaries such as
    // faceText(...), which are gone before step() runs.
    Statement& bind(int index, const std::string& value) {
        sqlite3_bind_text(m_stmt, index, value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }

    // True while there is a row.
    bool step() {
        // An INSERT, UPDATE or DELETE finishes in a single step and gives false. Other codes
        // throw, among them a lock that is still held after the busy timeout.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw storeError(m_path, "cannot read or write", m_db);
    }

    int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    double real(int column) const { return sqlite3_column_double(m_stmt, column); }
    std::optional<double> optionalReal(int column) const {
        if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::nullopt;
        return real(column);
    }
    // SQLite's pointer holds only until the next step, so the text is copied out. NULL becomes an
    // empty string.
    std::string text(int column) const {
        const unsigned char* text = sqlite3_column_text(m_stmt, column);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

private:
    sqlite3* m_db;
    // A reference to the caller's string, which must outlive the statement.
    const std::string& m_path;
    sqlite3_stmt* m_stmt = nullptr;
};

// The reverse of verdictKey(), found by trying the four verdicts. A key that matches none reads as
// Retry, so one odd row does not stop a whole listing.
ScreeningVerdict verdictFromKey(const std::string& key) {
    for (ScreeningVerdict v : {ScreeningVerdict::Normal, ScreeningVerdict::Elevated,
                               ScreeningVerdict::Low, ScreeningVerdict::Retry})
        if (key == verdictKey(v)) return v;
    return ScreeningVerdict::Retry;
}

// Needs a row that step() has just delivered, from a query that selects exactly kRecordColumns.
StoredRecord recordOf(const Statement& row) {
    StoredRecord r;
    r.id = row.integer(0);
    r.atMs = row.integer(1);
    r.kiosk.kioskId = row.text(2);
    ScreeningOutcome& o = r.outcome;
    o.atS = row.real(3);
    o.person = static_cast<int>(row.integer(4));
    o.verdict = verdictFromKey(row.text(5));
    o.site = row.text(6);
    o.siteC = row.optionalReal(7);
    o.estimateC = row.optionalReal(8);
    o.thresholdC = row.real(9);
    o.lowC = row.real(10);
    o.rule = row.text(11);
    o.reference = row.text(12);
    o.referenceDeviationC = row.optionalReal(13);
    o.reason = row.text(14);
    o.distanceMm = row.real(15);
    o.face = faceFromText(row.text(16));
    o.sites = sitesFromText(row.text(17));
    o.snapshot = row.text(18);
    r.kiosk.sdkVersion = row.text(19);
    r.kiosk.moduleFirmware = row.text(20);
    r.kiosk.cameraSerial = row.text(21);
    return r;
}

// Commits on commit(); rolls back when left otherwise.
class Transaction {
public:
    Transaction(sqlite3* db, const std::string& path) : m_db(db), m_path(path) {
        // IMMEDIATE takes the write lock here, so waiting for another writer happens before any
        // work is done. A plain BEGIN would ask for the lock at the first write, where a
        // transaction that has already read can fail without waiting.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw storeError(path, "cannot begin a write", db);
    }
    ~Transaction() {
        // The result is dropped because this may run while another exception is on its way.
        if (!m_done) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw storeError(m_path, "cannot write", m_db);
        // Set only after COMMIT succeeded, so a commit that fails is still rolled back by the
        // destructor.
        m_done = true;
    }

private:
    sqlite3* m_db;
    const std::string& m_path;
    bool m_done = false;
};

}  // namespace

RecordStore::RecordStore(const std::string& path, Access access)
    : m_path(path), m_folder(databaseFolderOf(path)) {
    try {
        open(access);
        if (access == Access::ReadOnly) {
            requireKioskDatabase();
            return;
        }
        migrate();
        probeWrite();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the handle is closed here.
        // SQLite also wants a handle closed after a failed open, and closing null does nothing.
        sqlite3_close(m_db);
        throw;
    }
}

RecordStore::~RecordStore() { sqlite3_close(m_db); }

// Read-only, a file on a read-only medium (or a copy without its log's
// shared memory) is opened as immutable: nobody can be writing it there.
void RecordStore::open(Access access) {
    if (access == Access::ReadOnly) {
        const std::string uri = "file:" + std::filesystem::absolute(m_path).string();
        const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        // Opening alone hardly touches the file; the query forces a real read. A file that is no
        // database, or a log whose shared memory cannot be set up, shows only there.
        if (sqlite3_open_v2((uri + "?mode=ro").c_str(), &m_db, flags, nullptr) == SQLITE_OK &&
            sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) ==
                SQLITE_OK)
            return;
        // Opening as immutable could not help a file that is no database, so the search ends here
        // with a clear message.
        if (sqlite3_errcode(m_db) == SQLITE_NOTADB)
            throw runtimeError("records '" + m_path + "': the file is not a records database");
        sqlite3_close(m_db);
        m_db = nullptr;
        // With immutable=1 SQLite takes no locks and does not look for changes. No test query
        // follows: the reader's first read is version(), which throws if the content cannot be
        // read.
        if (sqlite3_open_v2((uri + "?immutable=1").c_str(), &m_db, flags, nullptr) != SQLITE_OK)
            throw storeError(m_path, "cannot open", m_db);
        return;
    }
    if (sqlite3_open_v2(m_path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        throw storeError(m_path, "cannot open", m_db);
    // Set before migrate() so that the first writes at start wait for another connection too.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // SQLite falls back to a read-only connection when it may not write the file, even though
    // READWRITE was asked for. Without this check the open would count as a success.
    if (sqlite3_db_readonly(m_db, "main") == 1)
        throw runtimeError("records '" + m_path + "': the file is read-only");
}

void RecordStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return;
    // The message is allocated by SQLite and must be freed, so it is copied first. It can be null,
    // and then the connection's own text serves.
    const std::string text = message ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    const int code = sqlite3_errcode(m_db);
    if (code == SQLITE_NOTADB)
        throw runtimeError("records '" + m_path + "': the file is not a records database");
    throw runtimeError("records '" + m_path + "': " + text);
}

// user_version is a number SQLite keeps in the file for the application. A file that was never
// given one reads 0: migrate() then runs every step, and a reader refuses the file.
int RecordStore::version() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(stmt) != SQLITE_ROW) {
        sqlite3_finalize(stmt);
        exec("PRAGMA user_version");  // throws with the reason
    }
    const int version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

// Another program's database (or an empty file) is no kiosk's: a reader
// says so and leaves it alone.
void RecordStore::requireKioskDatabase() {
    const int found = version();
    if (found > kSchemaVersion)
        throw runtimeError("records '" + m_path + "' are of schema version " +
                           std::to_string(found) + ", newer than this program's " +
                           std::to_string(kSchemaVersion));
    // Other programs may set user_version as well, so the number alone proves nothing and all four
    // tables must exist. A version 1 file passes: its tables are the same, only its snapshot paths
    // are in the older form.
    Statement tables(m_db,
                     "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                     "('records', 'device_events', 'outbox', 'meta')",
                     m_path);
    tables.step();
    if (found < 1 || tables.integer(0) != 4)
        throw runtimeError("records '" + m_path + "': the file is not a kiosk records database");
}

// The version is read before anything is written, so that a newer file and
// a file that is no database stay as they are.
void RecordStore::migrate() {
    const int found = version();
    if (found > kSchemaVersion)
        throw runtimeError("records '" + m_path + "' are of schema version " +
                           std::to_string(found) + ", newer than this program's " +
                           std::to_string(kSchemaVersion) + ": left untouched");
    // The journal mode and the synchronous setting cannot be changed inside a transaction, so they
    // come before it. WAL stays with the file, but the other two settings last only for this
    // connection and are needed even when the schema is current.
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL loses no committed transaction when the process
    // dies; only a power cut may take the last ones.
    exec("PRAGMA synchronous=NORMAL");
    // Erased records leave no readable trace in the file.
    exec("PRAGMA secure_delete=ON");
    if (found == kSchemaVersion) return;
    // All steps and the new version number commit together. A crash halfway leaves the file at its
    // old version, and the next start begins again from there.
    Transaction transaction(m_db, m_path);
    // A new file, at 0, runs both steps, the second finding no rows to change. A file at 1 runs
    // only index 1, the null entry, which stands for the step in code.
    for (int step = found; step < kSchemaVersion; ++step) {
        if (kSchemaSteps[step])
            exec(kSchemaSteps[step]);
        else
            keepSnapshotPathsInDatabaseFolder();
    }
    exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    transaction.commit();
}

// Version 1 kept the path as the kiosk was given it, relative to the folder
// it ran in. The image is looked for there (the kiosk migrates its own file
// at start, from its own folder) and then beside the database; a path
// found in neither is taken as the working folder's.
void RecordStore::keepSnapshotPathsInDatabaseFolder() {
    Statement query(m_db, "SELECT id, snapshot FROM records WHERE snapshot != ''", m_path);
    // The new paths are collected first and written after the query has ended, so the loop does
    // not read a table that is being changed under it.
    std::vector<std::pair<int64_t, std::string>> moved;
    while (query.step()) {
        const std::string given = query.text(1);
        std::string found = given;
        std::error_code ignored;
        // A path "shots/a.png" that is missing from the working folder but present under m_folder
        // is replaced by the latter. The error_code forms do not throw: a path that cannot be
        // examined counts as not found.
        if (!std::filesystem::exists(given, ignored) &&
            std::filesystem::exists(m_folder / given, ignored))
            found = (m_folder / given).string();
        moved.emplace_back(query.integer(0), storedSnapshotPath(found, m_folder));
    }
    for (const auto& [id, stored] : moved)
        Statement(m_db, "UPDATE records SET snapshot = ? WHERE id = ?", m_path)
            .bind(1, stored)
            .bind(2, id)
            .step();
}

// A full disk or a file that cannot be written shows at start, not with the
// first visitor.
void RecordStore::probeWrite() {
    // Needs the meta table, so it comes after migrate(). The row 'opened' is replaced at each
    // start, so the probe does not make the table grow.
    Transaction transaction(m_db, m_path);
    Statement(m_db, "INSERT OR REPLACE INTO meta(key, value) VALUES('opened', ?)", m_path)
        .bind(1, isoTime(systemWallMs()))
        .step();
    transaction.commit();
}

// AUTOINCREMENT remembers the highest id used even after its row is deleted, so an erased record's
// id is not given out again. With 12 records written and the last two erased, this gives 13, where
// max(id) alone would lead to 11. A fresh file gives 1.
int64_t RecordStore::nextId() const {
    Statement query(m_db,
                    "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = "
                    "'records'), 0), coalesce((SELECT max(id) FROM records), 0))",
                    m_path);
    query.step();
    return query.integer(0) + 1;
}

void RecordStore::add(const StoredRecord& r, Outbox outbox) {
    const ScreeningOutcome& o = r.outcome;
    // The record and its outbox entry commit together, so a failure between them leaves neither.
    // The id comes from the caller; one that is already in the table makes the insert throw.
    Transaction transaction(m_db, m_path);
    Statement insert(m_db,
                     std::string("INSERT INTO records(") + kRecordColumns +
                         ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     m_path);
    insert.bind(1, r.id).bind(2, r.atMs).bind(3, r.kiosk.kioskId).bind(4, o.atS);
    insert.bind(5, static_cast<int64_t>(o.person)).bind(6, std::string(verdictKey(o.verdict)));
    insert.bind(7, o.site).bind(8, o.siteC).bind(9, o.estimateC).bind(10, o.thresholdC);
    insert.bind(11, o.lowC).bind(12, o.rule).bind(13, o.reference);
    insert.bind(14, o.referenceDeviationC).bind(15, o.reason).bind(16, o.distanceMm);
    insert.bind(17, faceText(o.face)).bind(18, sitesText(o.sites));
    // The path is brought into its stored form relative to m_folder; erase() and snapshotOf()
    // resolve it with snapshotLocation() against the same folder.
    insert.bind(19, storedSnapshotPath(o.snapshot, m_folder));
    insert.bind(20, r.kiosk.sdkVersion).bind(21, r.kiosk.moduleFirmware);
    insert.bind(22, r.kiosk.cameraSerial).step();
    if (outbox == Outbox::Queue)
        Statement(m_db, "INSERT INTO outbox(record_id) VALUES(?)", m_path).bind(1, r.id).step();
    transaction.commit();
}

void RecordStore::addEvent(const StoredEvent& e) {
    // A single statement is a transaction of its own, so none is opened here. The id is left to
    // SQLite.
    Statement(m_db,
              "INSERT INTO device_events(at_ms, kiosk_id, run_time_s, device, event, details) "
              "VALUES(?,?,?,?,?,?)",
              m_path)
        .bind(1, e.atMs)
        .bind(2, e.kioskId)
        .bind(3, e.event.atS)
        .bind(4, e.event.device)
        .bind(5, e.event.event)
        .bind(6, e.event.details)
        .step();
}

std::vector<StoredRecord> RecordStore::records(int64_t fromMs, int64_t toMs) const {
    // The range is half open: a record at exactly toMs belongs to the next range, so adjoining
    // ranges share none. Rows come by id because wall-clock times can step backwards.
    Statement query(m_db,
                    std::string("SELECT ") + kRecordColumns +
                        " FROM records WHERE at_ms >= ? AND at_ms < ? ORDER BY id",
                    m_path);
    query.bind(1, fromMs).bind(2, toMs);
    std::vector<StoredRecord> rows;
    while (query.step()) rows.push_back(recordOf(query));
    return rows;
}

std::vector<StoredRecord> RecordStore::unsent(int64_t afterId, int limit) const {
    // Reading does not take anything off the outbox; markSent() does. A caller pages by passing
    // the last id it got: with 3, 5 and 9 waiting, afterId 3 and limit 1 give record 5.
    Statement query(m_db,
                    std::string("SELECT ") + kRecordColumns +
                        " FROM records WHERE id IN (SELECT record_id FROM outbox WHERE record_id "
                        "> ?) ORDER BY id LIMIT ?",
                    m_path);
    query.bind(1, afterId).bind(2, static_cast<int64_t>(limit));
    std::vector<StoredRecord> rows;
    while (query.step()) rows.push_back(recordOf(query));
    return rows;
}

int64_t RecordStore::unsentCount() const {
    Statement query(m_db, "SELECT count(*) FROM outbox", m_path);
    query.step();
    return query.integer(0);
}

int64_t RecordStore::oldestUnsentMs() const {
    // Oldest means the lowest id, not the smallest time. With an empty outbox min() is NULL, which
    // matches no record, and coalesce makes it 0.
    Statement query(m_db,
                    "SELECT coalesce((SELECT at_ms FROM records WHERE id = "
                    "(SELECT min(record_id) FROM outbox)), 0)",
                    m_path);
    query.step();
    return query.integer(0);
}

void RecordStore::markSent(int64_t id) {
    // The record itself stays. Marking an id that is no longer in the outbox deletes nothing and
    // is no error.
    Statement(m_db, "DELETE FROM outbox WHERE record_id = ?", m_path).bind(1, id).step();
}

std::vector<DayCounts> RecordStore::countDays(int64_t fromMs, int64_t toMs) const {
    // Integer division numbers the UTC days, and comparisons are 0 or 1 in SQLite, so their sums
    // are counts. A day with one normal, one elevated and two retry records gives 2, 1 and 2. Days
    // without records do not appear.
    Statement query(m_db,
                    "SELECT at_ms / ?, sum(verdict != 'retry'), sum(verdict = 'elevated'), "
                    "sum(verdict = 'retry') FROM records WHERE at_ms >= ? AND at_ms < ? "
                    "GROUP BY at_ms / ? ORDER BY 1",
                    m_path);
    query.bind(1, kMsPerDay).bind(2, fromMs).bind(3, toMs).bind(4, kMsPerDay);
    std::vector<DayCounts> days;
    while (query.step())
        days.push_back({isoDate(query.integer(0) * kMsPerDay), query.integer(1), query.integer(2),
                        query.integer(3)});
    return days;
}

std::vector<DayCounts> RecordStore::counts() const { return countDays(INT64_MIN, INT64_MAX); }

DayCounts RecordStore::countsBetween(int64_t fromMs, int64_t toMs, const std::string& day) const {
    // Without GROUP BY there is one row even when nothing matches. The sums are then NULL, which
    // coalesce turns into 0. The day is only a label handed through; the range decides what is
    // counted.
    Statement query(m_db,
                    "SELECT count(*), coalesce(sum(verdict != 'retry'), 0), "
                    "coalesce(sum(verdict = 'elevated'), 0), coalesce(sum(verdict = 'retry'), 0) "
                    "FROM records WHERE at_ms >= ? AND at_ms < ?",
                    m_path);
    query.bind(1, fromMs).bind(2, toMs);
    query.step();
    return {day, query.integer(1), query.integer(2), query.integer(3)};
}

// Deletes the records that match `where` (a condition on records with two
// parameters), their outbox entries, and the device events in [fromMs,
// toMs); then empties the log and deletes the images.
Erased RecordStore::erase(const std::string& where, int64_t first, int64_t second, int64_t fromMs,
                          int64_t toMs) {
    Transaction transaction(m_db, m_path);
    std::vector<std::string> snapshots;
    // The paths are read before the rows go, since nothing names the images afterwards. The
    // condition becomes part of the SQL text and is followed by AND without brackets, so it must
    // not hold an OR at its top level.
    Statement query(m_db, "SELECT snapshot FROM records WHERE " + where + " AND snapshot != ''",
                    m_path);
    query.bind(1, first).bind(2, second);
    while (query.step()) snapshots.push_back(query.text(0));
    // Goes before the records, because the subquery finds the outbox entries through them.
    Statement(m_db,
              "DELETE FROM outbox WHERE record_id IN (SELECT id FROM records WHERE " + where + ")",
              m_path)
        .bind(1, first)
        .bind(2, second)
        .step();
    Statement(m_db, "DELETE FROM records WHERE " + where, m_path)
        .bind(1, first)
        .bind(2, second)
        .step();
    Erased erased;
    // Counts the latest DELETE only, so it has to be read before the events are deleted.
    erased.records = sqlite3_changes64(m_db);
    Statement(m_db, "DELETE FROM device_events WHERE at_ms >= ? AND at_ms < ?", m_path)
        .bind(1, fromMs)
        .bind(2, toMs)
        .step();
    transaction.commit();
    // The log of earlier writes still holds the deleted rows: empty it. A
    // reader in the way only delays this to the next time.
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Files go only after the commit, since a rollback could not bring an image back. A crash in
    // between leaves images without a record, which removeUnnamedSnapshots() can collect later.
    for (const std::string& stored : snapshots) {
        std::error_code ignored;  // already gone: nothing to delete
        erased.snapshots += std::filesystem::remove(snapshotLocation(stored, m_folder), ignored);
    }
    return erased;
}

Erased RecordStore::eraseBetween(int64_t fromMs, int64_t toMs) {
    return erase("at_ms >= ?1 AND at_ms < ?2", fromMs, toMs, fromMs, toMs);
}

Erased RecordStore::eraseBefore(int64_t beforeMs) { return eraseBetween(INT64_MIN, beforeMs); }

// erase() binds two values, so the second is a 0 compared with 0, which is true for each row. The
// event range from 0 to 0 is empty: no device events are deleted.
Erased RecordStore::eraseRecord(int64_t id) { return erase("id = ?1 AND ?2 = 0", id, 0, 0, 0); }

// Device events and outbox entries go as well. The remembered highest id stays, so numbering goes
// on where it was.
Erased RecordStore::eraseAll() { return eraseBefore(INT64_MAX); }

std::filesystem::path RecordStore::snapshotOf(int64_t id) const {
    Statement query(m_db, "SELECT snapshot FROM records WHERE id = ? AND snapshot != ''", m_path);
    query.bind(1, id);
    // An unknown id and a record without an image both give an empty path.
    if (!query.step()) return {};
    return snapshotLocation(query.text(0), m_folder);
}

int64_t RecordStore::removeUnnamedSnapshots(const std::filesystem::path& folder, int64_t belowId) {
    // At most 18 digits, so the number fits an int64_t and stoll cannot overflow. The whole name
    // must match: "record-7.png" does, "record-7.png.tmp" is left alone.
    static const std::regex name(R"(record-([0-9]{1,18})\.png)");
    const std::filesystem::path absolute = std::filesystem::absolute(folder).lexically_normal();
    std::error_code error;
    int64_t removed = 0;
    // A folder that is missing or cannot be opened gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(absolute, error)) {
        std::smatch match;
        const std::string file = entry.path().filename().string();
        if (!std::regex_match(file, match, name)) continue;
        const int64_t id = std::stoll(match[1].str());
        // With belowId 40, record-41.png stays because its record may not be written yet.
        // record-12.png goes unless record 12 names this very path; a missing record gives an
        // empty path, which equals no entry.
        if (id >= belowId || snapshotOf(id) == entry.path()) continue;
        std::error_code ignored;
        removed += std::filesystem::remove(entry.path(), ignored);
    }
    return removed;
}

void RecordStore::setAutoCheckpoint(bool on) {
    // 0 turns automatic checkpoints off. The log then grows until checkpoint() or erase() moves
    // its pages into the database.
    sqlite3_wal_autocheckpoint(m_db, on ? kAutoCheckpointPages : 0);
}

void RecordStore::checkpoint() {
    // PASSIVE moves what it can without waiting for readers or writers, and what remains is left
    // for a later call. erase() uses TRUNCATE instead, because there the old content has to leave
    // the log.
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

}  // namespace screen
