// The records database: what goes in comes out, in order; the outbox; the
// counts; and the files it refuses, left as they were.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "RecordsTestSupport.h"
#include "app/AppError.h"
#include "records/RecordStore.h"
#include "records/SnapshotLookup.h"
#include "records/WallTime.h"

using namespace screen;

namespace {

// Midnight exactly, so an offset below kMsPerDay stays on 2026-12-25 and adding kMsPerDay gives
// the first millisecond of the 26th. The range and day-count tests rely on both.
constexpr int64_t kDay1 = 1798156800000;  // 2026-12-25T00:00:00Z

// The ASSERTs in here leave this helper, not the test that called it: a record that differs in
// shape is reported, and the caller's loop goes on with the next one.
void expectSame(const StoredRecord& a, const StoredRecord& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.atMs, b.atMs);
    EXPECT_EQ(a.kiosk.kioskId, b.kiosk.kioskId);
    EXPECT_EQ(a.kiosk.cameraSerial, b.kiosk.cameraSerial);
    EXPECT_EQ(a.kiosk.moduleFirmware, b.kiosk.moduleFirmware);
    EXPECT_EQ(a.kiosk.sdkVersion, b.kiosk.sdkVersion);
    EXPECT_EQ(a.outcome.verdict, b.outcome.verdict);
    // Two empty optionals compare equal, so a retry without a temperature passes, while a value on
    // one side against none on the other fails.
    EXPECT_EQ(a.outcome.siteC, b.outcome.siteC);
    EXPECT_EQ(a.outcome.estimateC, b.outcome.estimateC);
    EXPECT_EQ(a.outcome.referenceDeviationC, b.outcome.referenceDeviationC);
    EXPECT_EQ(a.outcome.rule, b.outcome.rule);
    EXPECT_EQ(a.outcome.reason, b.outcome.reason);
    EXPECT_DOUBLE_EQ(a.outcome.thresholdC, b.outcome.thresholdC);
    EXPECT_DOUBLE_EQ(a.outcome.atS, b.outcome.atS);
    // Both sides must agree before the dereference below, which looks at a alone to decide whether
    // there is a face.
    ASSERT_EQ(a.outcome.face.has_value(), b.outcome.face.has_value());
    if (a.outcome.face) {
        EXPECT_EQ(a.outcome.face->height, b.outcome.face->height);
    }
    // The loop indexes b by the size of a, so unequal sizes have to stop here.
    ASSERT_EQ(a.outcome.sites.size(), b.outcome.sites.size());
    for (size_t i = 0; i < a.outcome.sites.size(); ++i)
        EXPECT_EQ(a.outcome.sites[i].y, b.outcome.sites[i].y);
}

}  // namespace

TEST(RecordStore, KeepsEveryFieldInIdOrderAcrossReopening) {
    const ScratchFolder folder;
    const std::vector<StoredRecord> written = {
        sampleRecord(1, kDay1 + 1000, ScreeningVerdict::Normal),
        sampleRecord(2, kDay1 + 2000, ScreeningVerdict::Retry),
        sampleRecord(3, kDay1 + 3000, ScreeningVerdict::Elevated)};
    {
        // The inner block closes this store, so what is read back further down comes from the file
        // and not from the memory of the object that wrote it.
        RecordStore store((folder / "r.db").string());
        EXPECT_EQ(store.nextId(), 1);
        for (const StoredRecord& r : written) store.add(r);
        store.addEvent({kDay1, "kiosk-7", {2.0, "camera", "lost", ""}});
    }
    RecordStore store((folder / "r.db").string());
    const std::vector<StoredRecord> read = store.records(kDay1, kDay1 + kMsPerDay);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) expectSame(read[i], written[i]);
    EXPECT_FALSE(read[1].outcome.siteC.has_value()) << "a retry has no temperature";
    // The lower bound is included and the upper one is not: the record at +2000 is found and the
    // one at +3000 is left out.
    EXPECT_EQ(store.records(kDay1 + 2000, kDay1 + 3000).size(), 1u) << "[from, to)";
    EXPECT_EQ(rowsOf(folder / "r.db", "device_events"), 1);
}

TEST(RecordStore, OutboxHoldsWhatWasNotAcknowledgedAndIdsAreNeverReused) {
    const ScratchFolder folder;
    RecordStore store((folder / "r.db").string());
    for (int64_t id = 1; id <= 4; ++id)
        store.add(sampleRecord(id, kDay1 + id, ScreeningVerdict::Normal));
    store.markSent(1);
    store.markSent(3);
    EXPECT_EQ(store.unsentCount(), 2);
    std::vector<int64_t> ids;
    for (const StoredRecord& r : store.unsent(0, 10)) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 4}));
    // The first argument is an id that is itself excluded: after 2, of the unsent 2 and 4 just 4
    // remains. A reader can therefore pass the last id it got to go on from there.
    ASSERT_EQ(store.unsent(2, 10).size(), 1u);
    EXPECT_EQ(store.unsent(0, 1).front().id, 2) << "oldest first";
    // The time is that of the record, not of the moment it entered the outbox. Record 2 was
    // stamped kDay1 + 2 and is the oldest left after 1 was marked sent.
    EXPECT_EQ(store.oldestUnsentMs(), kDay1 + 2);
    store.eraseAll();
    EXPECT_EQ(store.unsentCount(), 0);
    EXPECT_EQ(store.oldestUnsentMs(), 0) << "none unsent";
    // The table is empty by now, so the next id cannot be derived from the rows present; the
    // highest id given out has to outlive them.
    EXPECT_EQ(store.nextId(), 5) << "an erased id is not given out again";
}

// A retry is not a person screened: of the four verdicts on the first day, Normal, Elevated and
// Low make 3 screened, and the Retry is counted apart.
TEST(RecordStore, CountsPeoplePerUtcDay) {
    const ScratchFolder folder;
    RecordStore store((folder / "r.db").string());
    const ScreeningVerdict verdicts[] = {ScreeningVerdict::Normal, ScreeningVerdict::Elevated,
                                         ScreeningVerdict::Retry, ScreeningVerdict::Low};
    int64_t id = 1;
    for (ScreeningVerdict v : verdicts) {
        store.add(sampleRecord(id, kDay1 + id * 1000, v));
        ++id;
    }
    // Five milliseconds past midnight UTC is enough to open a second day.
    store.add(sampleRecord(id++, kDay1 + kMsPerDay + 5, ScreeningVerdict::Elevated));
    const std::vector<DayCounts> days = store.counts();
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].day, "2026-12-25");
    EXPECT_EQ(days[0].screened, 3);
    EXPECT_EQ(days[0].elevated, 1);
    EXPECT_EQ(days[0].retries, 1);
    EXPECT_EQ(days[1].day, "2026-12-26");
    // The label is handed through as the day of the result and plays no part in choosing the
    // records; the two times do that.
    const DayCounts second = store.countsBetween(kDay1 + kMsPerDay, kDay1 + 2 * kMsPerDay, "d");
    EXPECT_EQ(second.elevated, 1);
    EXPECT_EQ(second.day, "d");
    // A range without records gives zeros, not an error.
    EXPECT_EQ(store.countsBetween(kDay1 + 2 * kMsPerDay, kDay1 + 3 * kMsPerDay, "").screened, 0);
}

// "Today" is the kiosk's own day: in Sydney (UTC+11 in December) 2026-12-25
// 20:00 UTC is already the 26th, from 13:00 UTC on the 25th.
TEST(WallTime, TheLocalDayFollowsTheTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the text that getenv pointed to. After this,
    // saved serves just to tell whether TZ was set.
    const std::string before = saved ? saved : "";
    setenv("TZ", "Australia/Sydney", 1);
    // Makes the C library take up the new TZ; localtime_r, for one, is not required to look at it
    // again by itself.
    tzset();
    // 20:00 UTC plus 11 hours is 07:00 on the 26th.
    const LocalDay day = localDayOf(parseDate("2026-12-25", "t") + 20 * 3600 * 1000LL);
    EXPECT_EQ(day.date, "2026-12-26");
    EXPECT_EQ(day.startMs, parseDate("2026-12-25", "t") + 13 * 3600 * 1000LL);
    EXPECT_EQ(day.endMs - day.startMs, kMsPerDay);
    // The day the clocks go forward (2026-10-04) has 23 hours.
    const LocalDay change = localDayOf(parseDate("2026-10-04", "t") + 6 * 3600 * 1000LL);
    EXPECT_EQ(change.date, "2026-10-04");
    // The day starts at 00:00 UTC+10 (14:00 UTC on the 3rd) and ends at 00:00 UTC+11 (13:00 UTC on
    // the 4th). The end must come from the calendar, not from adding 24 hours to the start.
    EXPECT_EQ(change.endMs - change.startMs, kMsPerDay - 3600 * 1000LL);
    // TZ belongs to the whole process, so later tests would inherit Sydney. If it was unset it
    // must be unset again, because an empty TZ is not the same as none.
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Files it must refuse at start with a clear line, and leave as they were.
struct RefusedFile {
    // Becomes the end of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* expected;                       // in the line
    std::function<void(const fs::path&)> make;  // creates the file
};

class RecordStoreRefuses : public testing::TestWithParam<RefusedFile> {};

TEST_P(RecordStoreRefuses, WithAClearLineAndLeavesTheFileUntouched) {
    const ScratchFolder folder;
    const fs::path file = folder / "r.db";
    GetParam().make(file);
    const std::string before = fileBytes(file);
    try {
        RecordStore store(file.string());
        // FAIL returns from the test, so the comparisons at the end run after a refusal and not
        // after a wrongly accepted file.
        FAIL() << "opened";
    } catch (const AppError& error) {
        EXPECT_EQ(error.exitCode(), kExitRuntimeError);
        EXPECT_NE(std::string(error.what()).find(GetParam().expected), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
    }
    EXPECT_EQ(fileBytes(file), before);
    // SQLite keeps pending changes of a WAL database in this side file, where a comparison of the
    // main file alone would miss them.
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecordStoreRefuses,
    testing::Values(RefusedFile{"NotADatabase", "not a records database",
                                [](const fs::path& file) {
                                    // The temporary stream is closed at the end of the statement,
                                    // so the whole text is on disk before the store opens the
                                    // file. It stands where SQLite expects its file header.
                                    std::ofstream(file) << "visitor,temperature\n1,36.6\n"
                                                        << std::string(2000, 'x');
                                }},
                    RefusedFile{"NewerSchema", "newer than this program's",
                                [](const fs::path& file) {
                                    sqlite3* db = nullptr;
                                    sqlite3_open(file.c_str(), &db);
                                    // A sound SQLite database, refused for its user_version alone.
                                    sqlite3_exec(db,
                                                 "CREATE TABLE later(x); PRAGMA user_version=99",
                                                 nullptr, nullptr, nullptr);
                                    sqlite3_close(db);
                                }}),
    [](const testing::TestParamInfo<RefusedFile>& info) { return info.param.name; });

TEST(RecordStore, RefusesAReadOnlyFileAndAFullDisk) {
    SmallDisk disk(256);
    if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
    { RecordStore store((disk / "r.db").string()); }
    // The store above is closed first, in its own block: Linux refuses to remount read-only while
    // a file is open for writing.
    disk.remount(true);
    try {
        RecordStore store((disk / "r.db").string());
        ADD_FAILURE() << "opened a read-only file";
    } catch (const AppError& error) {
        EXPECT_NE(std::string(error.what()).find("read-only"), std::string::npos) << error.what();
    }
    disk.remount(false);
    disk.fill();
    EXPECT_THROW(RecordStore((disk / "new.db").string()), AppError) << "a new file";
    // This file already has its schema, yet opening must still fail, so a full disk shows at start
    // and not at the first record.
    EXPECT_THROW(RecordStore((disk / "r.db").string()), AppError) << "the file of before";
}

// What the kiosk's web server asks before it serves an image: an erase by
// another connection (another process) is seen at the next question.
TEST(SnapshotLookup, AnImageBelongsToItsRecordUntilTheRecordIsErased) {
    const ScratchFolder folder;
    const fs::path snapshots = folder / "snaps";
    fs::create_directories(snapshots);
    std::ofstream(snapshots / "record-1.png") << "png";
    // Both images exist on disk but just the first gets a record, so the answer cannot come from
    // looking at the folder.
    std::ofstream(snapshots / "record-2.png") << "png";
    const std::string file = (folder / "r.db").string();
    RecordStore kiosk(file);
    kiosk.add(
        sampleRecord(1, kDay1, ScreeningVerdict::Normal, (snapshots / "record-1.png").string()));
    SnapshotLookup lookup(file, snapshots.string());
    EXPECT_TRUE(lookup.kept("record-1.png"));
    EXPECT_FALSE(lookup.kept("record-2.png")) << "no record of it";
    EXPECT_FALSE(lookup.kept("notes.png"));
    // A connection of its own, closed at the end of the statement. The lookup stays open across it
    // and must ask the database anew instead of remembering its first answer.
    RecordStore(file).eraseAll();
    EXPECT_FALSE(lookup.kept("record-1.png"));
}
