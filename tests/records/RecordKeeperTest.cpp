// The keeper: retention by the clock it is given, a write failure printed
// once, counted, and made good by the next write, and the age of the outbox.
#include <gtest/gtest.h>

#include <fstream>

#include "RecordsTestSupport.h"
#include "StdoutCapture.h"
#include "records/RecordKeeper.h"

using namespace screen;

namespace {

constexpr int64_t kStart = 1798156800000;  // 2026-12-25T00:00:00Z

ScreeningOutcome outcomeWith(const std::string& snapshot) {
    ScreeningOutcome o;
    o.verdict = ScreeningVerdict::Normal;
    o.snapshot = snapshot;
    return o;
}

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
        EXPECT_EQ(idsIn(store), (std::vector<int64_t>{2, 3, 4}));
        EXPECT_FALSE(fs::exists(snapshot(1)));
        EXPECT_TRUE(fs::exists(snapshot(2)));

        // Day 1's record is too old from now on, but is deleted only once
        // the hour since the last pruning has passed.
        now += 30 * 60 * 1000;
        keeper.tick();
        EXPECT_EQ(idsIn(store), (std::vector<int64_t>{2, 3, 4}));
        now += 30 * 60 * 1000;
        keeper.tick();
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

TEST(RecordKeeper, AFailedWriteIsPrintedOnceCountedAndKeptForTheNextTry) {
    SmallDisk disk(512);
    if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
    RecordStore store((disk / "r.db").string());
    Console console;
    RecordKeeper keeper(store, 30, console);
    keeper.onOutcome(outcomeWith(""));
    disk.fill();
    StdoutCapture capture;
    for (int i = 0; i < 3; ++i) keeper.onOutcome(outcomeWith(""));
    EXPECT_EQ(keeper.writeFailures(), 3);
    EXPECT_EQ(keeper.pending(), 3u);
    disk.fill(false);
    keeper.onOutcome(outcomeWith(""));
    const std::string out = capture.text();
    EXPECT_EQ(keeper.pending(), 0u);
    EXPECT_EQ(idsIn(store), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(keeper.unsent(), 5);
    size_t failures = 0;
    for (size_t at = out.find("write failed"); at != std::string::npos;
         at = out.find("write failed", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u) << out;
    EXPECT_NE(out.find("written again"), std::string::npos) << out;
}

TEST(RecordKeeper, SaysHowManyRecordsAreLostWhenTheDiskIsStillFullAtTheEnd) {
    SmallDisk disk(512);
    if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
    RecordStore store((disk / "r.db").string());
    Console console;
    StdoutCapture capture;
    {
        RecordKeeper keeper(store, 30, console);
        disk.fill();
        keeper.onOutcome(outcomeWith(""));
        keeper.onOutcome(outcomeWith(""));
    }
    const std::string out = capture.text();
    EXPECT_NE(out.find("2 records could not be written before the end"), std::string::npos) << out;
}

TEST(RecordKeeper, TheOldestUnsentTimeFollowsTheAcknowledgementsAtTheNextTick) {
    const ScratchFolder folder;
    int64_t now = kStart;
    RecordStore store((folder / "r.db").string());
    RecordStore publisherStore((folder / "r.db").string());  // the fleet thread's own
    Console console;
    RecordKeeper keeper(store, 30, console, [&] { return now; });
    keeper.tick();
    EXPECT_EQ(keeper.oldestUnsentMs(), 0);
    keeper.onOutcome(outcomeWith(""));
    now += 5000;
    keeper.onOutcome(outcomeWith(""));
    keeper.tick();
    EXPECT_EQ(keeper.oldestUnsentMs(), kStart);
    publisherStore.markSent(1);
    keeper.acknowledged();
    EXPECT_EQ(keeper.oldestUnsentMs(), kStart) << "read at the tick, not on the fleet's thread";
    keeper.tick();
    EXPECT_EQ(keeper.oldestUnsentMs(), kStart + 5000);
    publisherStore.markSent(2);
    keeper.acknowledged();
    keeper.tick();
    EXPECT_EQ(keeper.oldestUnsentMs(), 0);
}
