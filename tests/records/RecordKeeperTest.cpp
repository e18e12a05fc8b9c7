// The keeper: retention by the clock it is given, images without a record,
// records written on its own thread (the caller never waits for the disk),
// a write failure printed once, counted, and made good by a retry, and the
// age of the outbox.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "RecordsTestSupport.h"
#include "StdoutCapture.h"
#include "records/RecordKeeper.h"

using namespace screen;

namespace {

// Midnight UTC, in milliseconds like the rest of the record times, so a whole number of kMsPerDay
// added to it is again midnight.
constexpr int64_t kStart = 1798156800000;  // 2026-12-25T00:00:00Z

constexpr auto kPatience = std::chrono::seconds(20);

ScreeningOutcome outcomeWith(const std::string& snapshot, int person = 0) {
    ScreeningOutcome o;
    o.verdict = ScreeningVerdict::Normal;
    o.snapshot = snapshot;
    o.person = person;
    return o;
}

std::vector<int> peopleOf(const std::vector<ScreeningOutcome>& outcomes) {
    std::vector<int> people;
    for (const ScreeningOutcome& o : outcomes) people.push_back(o.person);
    return people;
}

size_t timesIn(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Reads through the widest range the store takes and keeps the store's own order, so comparing
// with a list checks order as well as content.
std::vector<int64_t> idsIn(const RecordStore& store) {
    std::vector<int64_t> ids;
    for (const StoredRecord& r : store.records(INT64_MIN, INT64_MAX)) ids.push_back(r.id);
    return ids;
}

}  // namespace

TEST(RecordKeeper, DeletesRecordsAndSnapshotsOlderThanTheRetentionAtStartAndHourly) {
    const ScratchFolder folder;
    int64_t now = kStart;
    const auto snapshot = [&](int id) {
        return (folder / ("record-" + std::to_string(id) + ".png"));
    };
    {
        RecordStore store((folder / "r.db").string());
        Console console;
        RecordKeeper keeper(store, 2, console, [&] { return now; });
        for (int day = 0; day < 4; ++day) {
            now = kStart + day * kMsPerDay;
            std::ofstream(snapshot(day + 1)) << "png";
            keeper.onOutcome(outcomeWith(snapshot(day + 1).string()));
            keeper.onDeviceEvent({1.0, "module", "lost", ""});
        }
        // Day 3, 00:00: the record of day 0 is older than 2 days.
        keeper.tick();
        ASSERT_TRUE(keeper.waitIdle(kPatience));
        EXPECT_EQ(idsIn(store), (std::vector<int64_t>{2, 3, 4}));
        EXPECT_FALSE(fs::exists(snapshot(1)));
        EXPECT_TRUE(fs::exists(snapshot(2)));

        // Day 1's record is too old from now on, but is deleted only once
        // the hour since the last pruning has passed.
        now += 30 * 60 * 1000;
        keeper.tick();
        ASSERT_TRUE(keeper.waitIdle(kPatience));
        EXPECT_EQ(idsIn(store), (std::vector<int64_t>{2, 3, 4}));
        now += 30 * 60 * 1000;
        keeper.tick();
        ASSERT_TRUE(keeper.waitIdle(kPatience));
        EXPECT_EQ(idsIn(store), (std::vector<int64_t>{3, 4}));
        EXPECT_FALSE(fs::exists(snapshot(2)));
    }
    // At start, with the clock far ahead: everything goes.
    RecordStore store((folder / "r.db").string());
    Console console;
    now += 10 * kMsPerDay;
    RecordKeeper keeper(store, 2, console, [&] { return now; });
    EXPECT_TRUE(idsIn(store).empty());
    EXPECT_FALSE(fs::exists(snapshot(4)));
}

// Images that no record names (left by a kiosk killed between the image
// and its record, or by an erase that missed them) go at start; the others,
// and files the kiosk never names so, stay.
TEST(RecordKeeper, RemovesTheSnapshotsNoRecordNamesAtStart) {
    const ScratchFolder folder;
    const fs::path snapshots = folder / "snaps";
    fs::create_directories(snapshots);
    for (const char* name : {"record-1.png", "record-2.png", "record-7.png", "notes.png"})
        std::ofstream(snapshots / name) << "png";
    RecordStore store((folder / "r.db").string());
    store.add(
        sampleRecord(1, kStart, ScreeningVerdict::Normal, (snapshots / "record-1.png").string()));
    store.add(sampleRecord(2, kStart, ScreeningVerdict::Normal));
    Console console;
    int64_t now = kStart;
    RecordKeeper keeper(
        store, 30, console, [&] { return now; }, snapshots);
    EXPECT_TRUE(fs::exists(snapshots / "record-1.png"));
    EXPECT_FALSE(fs::exists(snapshots / "record-2.png")) << "its record names none";
    EXPECT_FALSE(fs::exists(snapshots / "record-7.png"));
    EXPECT_TRUE(fs::exists(snapshots / "notes.png"));
}

// Another process holds the database's write lock: the screening hands its
// outcomes over without waiting for the lock (each write would wait 2 s
// for it), none is among the written ones while the lock is held, and all
// are written in order once it is free.
TEST(RecordKeeper, ALockedDatabaseCostsTheCallerNoTimeAndLosesNoRecord) {
    const ScratchFolder folder;
    const std::string file = (folder / "r.db").string();
    RecordStore store(file);
    Console console;
    StdoutCapture capture;
    RecordKeeper keeper(store, 30, console);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    for (int person = 1; person <= 3; ++person) keeper.onOutcome(outcomeWith("", person));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    while (keeper.writeFailures() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(keeper.takeWritten().empty());
    EXPECT_EQ(keeper.pending(), 3u);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    std::vector<int> written;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (written.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        for (int person : peopleOf(keeper.takeWritten())) written.push_back(person);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(written, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(idsIn(store), (std::vector<int64_t>{1, 2, 3}));
    const std::string out = capture.text();
    EXPECT_EQ(timesIn(out, "records are not being kept"), 1u) << out;
    EXPECT_EQ(timesIn(out, "written again"), 1u) << out;
}

TEST(RecordKeeper, AFailedWriteIsPrintedOnceCountedAndKeptForTheNextTry) {
    SmallDisk disk(512);
    if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
    RecordStore store((disk / "r.db").string());
    Console console;
    RecordKeeper keeper(store, 30, console);
    keeper.onOutcome(outcomeWith(""));
    ASSERT_TRUE(keeper.waitIdle(kPatience));
    disk.fill();
    StdoutCapture capture;
    for (int i = 0; i < 3; ++i) keeper.onOutcome(outcomeWith(""));
    EXPECT_FALSE(keeper.waitIdle(kPatience));
    EXPECT_GE(keeper.writeFailures(), 1);
    EXPECT_EQ(keeper.pending(), 3u);
    disk.fill(false);
    keeper.onOutcome(outcomeWith(""));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (keeper.pending() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(keeper.waitIdle(kPatience));
    const std::string out = capture.text();
    EXPECT_EQ(idsIn(store), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(keeper.unsent(), 5);
    EXPECT_EQ(timesIn(out, "write failed"), 1u) << out;
    EXPECT_EQ(timesIn(out, "written again"), 1u) << out;
}

TEST(RecordKeeper, SaysHowManyRecordsAreLostWhenTheDiskIsStillFullAtTheEnd) {
    SmallDisk disk(512);
    if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
    RecordStore store((disk / "r.db").string());
    Console console;
    StdoutCapture capture;
    {
        // The keeper gets its own scope because the loss is reported when it is destroyed. The
        // capture is declared outside so that it is still listening then, and its text is read
        // only afterwards.
        RecordKeeper keeper(store, 30, console);
        disk.fill();
        keeper.onOutcome(outcomeWith(""));
        keeper.onOutcome(outcomeWith(""));
    }
    const std::string out = capture.text();
    EXPECT_NE(out.find("2 records could not be written before the end"), std::string::npos) << out;
}

// Retention deletes outbox entries with their records: the unsent count
// follows. A kiosk without a broker fills no outbox at all.
TEST(RecordKeeper, RetentionLowersTheUnsentCountAndNoBrokerFillsNoOutbox) {
    const ScratchFolder folder;
    std::atomic<int64_t> now{kStart};
    RecordStore store((folder / "r.db").string());
    const RecordStore reader((folder / "r.db").string());
    Console console;
    {
        RecordKeeper keeper(store, 30, console, [&] { return now.load(); });
        keeper.onOutcome(outcomeWith(""));
        ASSERT_TRUE(keeper.waitIdle(kPatience));
        EXPECT_EQ(keeper.unsent(), 1);
    }
    now += 31 * kMsPerDay;
    RecordKeeper keeper(store, 30, console, [&] { return now.load(); });  // prunes at start
    EXPECT_EQ(keeper.unsent(), 0);
    keeper.setBrokerOutbox(false);
    keeper.onOutcome(outcomeWith(""));
    ASSERT_TRUE(keeper.waitIdle(kPatience));
    EXPECT_EQ(keeper.unsent(), 0);
    EXPECT_EQ(reader.unsentCount(), 0);
    EXPECT_EQ(reader.records(0, INT64_MAX).size(), 1u);
}

TEST(RecordKeeper, TheOldestUnsentTimeFollowsTheWritesAndTheAcknowledgements) {
    const ScratchFolder folder;
    std::atomic<int64_t> now{kStart};
    RecordStore store((folder / "r.db").string());
    RecordStore publisherStore((folder / "r.db").string());  // the fleet thread's own
    Console console;
    RecordKeeper keeper(store, 30, console, [&] { return now.load(); });
    // Read on the records thread after a write or an acknowledgement.
    const auto oldestBecomes = [&](int64_t ms) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (keeper.oldestUnsentMs() != ms && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return keeper.oldestUnsentMs() == ms;
    };
    EXPECT_TRUE(oldestBecomes(0));
    keeper.onOutcome(outcomeWith(""));
    now += 5000;
    keeper.onOutcome(outcomeWith(""));
    EXPECT_TRUE(oldestBecomes(kStart));
    publisherStore.markSent(1);
    keeper.acknowledged();
    EXPECT_TRUE(oldestBecomes(kStart + 5000));
    publisherStore.markSent(2);
    keeper.acknowledged();
    EXPECT_TRUE(oldestBecomes(0));
}
