// `thermal-screen records`: the export's columns and rows, the counts, and
// an erase that leaves no row and no snapshot.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "RecordsTestSupport.h"
#include "app/AppError.h"
#include "records/RecordStore.h"
#include "records/RecordsCommand.h"
#include "records/WallTime.h"

using namespace screen;

namespace {

// Midnight UTC of the first of the three days the fixture fills.
constexpr int64_t kDec24 = 1798070400000;  // 2026-12-24T00:00:00Z

// Gives each test six records, ids 1 to 6, two a day from 24 to 26 December: a retry at 00:00 and
// an elevated one at 01:00, each with an image. The counts expected in the tests follow from this
// layout.
class RecordsCommand : public testing::Test {
protected:
    void SetUp() override {
        // Local to SetUp, so the connection is closed before the command under test opens the
        // file.
        RecordStore store(file());
        for (int day = 0; day < 3; ++day)
            for (int i = 0; i < 2; ++i) {
                // Day 2 with i = 1 gives id 6, at 01:00 on 26 December.
                const int64_t id = day * 2 + i + 1;
                const fs::path snapshot = m_folder / ("record-" + std::to_string(id) + ".png");
                std::ofstream(snapshot) << "png";
                store.add(sampleRecord(id, kDec24 + day * kMsPerDay + i * 3600000,
                                       i ? ScreeningVerdict::Elevated : ScreeningVerdict::Retry,
                                       snapshot.string()));
            }
        // Dated on the first day, so that an erase before the 25th has an event to remove as well.
        store.addEvent({kDec24, "kiosk-7", {1.0, "camera", "lost", ""}});
    }
    std::string file() const { return (m_folder / "r.db").string(); }
    // Puts the database in front of the arguments and expects exit code 0. A refusal comes as an
    // AppError and passes through to the test, so the cases that must be refused call
    // runRecordsCommand directly.
    std::string run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--records", file()});
        std::ostringstream out;
        EXPECT_EQ(runRecordsCommand(args, out), 0);
        return out.str();
    }
    int64_t rows(const std::string& table) const { return rowsOf(file(), table); }
    // Looks at the extension, because the database lies in the same folder, and does not go into
    // subfolders.
    size_t snapshots() const {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(m_folder.path()))
            n += entry.path().extension() == ".png" ? 1 : 0;
        return n;
    }

    ScratchFolder m_folder;
};

// Runs in folder for its scope, as a command run from there.
class WorkingFolder {
public:
    // The old folder is stored by the initializer, before the body changes it. The working folder
    // belongs to the whole process, so relative paths everywhere in it are affected.
    explicit WorkingFolder(const fs::path& folder) : m_before(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(m_before); }
    // A copy would restore the folder a second time, at the end of its own scope.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path m_before;
};

// Hands the path over as it is, so a relative one is resolved from the working folder of the
// moment.
std::string erase(const fs::path& file) {
    std::ostringstream out;
    runRecordsCommand({"--records", file.string(), "erase", "--all"}, out);
    return out.str();
}

// Reads through plain SQLite, read-only, because opening a RecordStore would migrate an old file
// and change the very version being asked for. Returns -1 when there is no row, which includes a
// statement that could not be prepared.
int64_t pragma(const fs::path& file, const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &stmt, nullptr);
    const int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline removes just the newline; dropping a carriage return too lets the same
        // comparisons hold for either line ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST_F(RecordsCommand, ExportsTheColumnsAndTheRowsOfTheDaysAsCsvAndJson) {
    const std::vector<std::string> csv =
        linesOf(run({"export", "--from", "2026-12-25", "--to", "2026-12-26"}));
    // The header and two records for each of two days: the day given with --to is included whole,
    // unlike the upper bound of RecordStore::records.
    ASSERT_EQ(csv.size(), 5u);
    EXPECT_EQ(csv[0],
              "id,time,kiosk_id,person,verdict,site,site_c,estimate_c,threshold_c,low_c,rule,"
              "reference,reference_deviation_c,reason,distance_mm,face,sites,run_time_s,snapshot,"
              "sdk_version,module_firmware,camera_serial");
    EXPECT_EQ(csv[1].substr(0, 37), "3,2026-12-25T00:00:00.000Z,kiosk-7,3,");
    // The three empty cells after the verdict are site, site_c and estimate_c, which a retry does
    // not have; the threshold of 37.5 follows them.
    EXPECT_NE(csv[1].find(",retry,,,,37.5,35.0,relative,ok,-0.25,face turned,"), std::string::npos)
        << csv[1];
    // The serial holds a comma and quotes, so the cell is put in quotes and each quote inside is
    // doubled.
    EXPECT_NE(csv[1].find(",\"CAM, \"\"7\"\"\""), std::string::npos) << "quoted: " << csv[1];
    EXPECT_EQ(csv[4].substr(0, 27), "6,2026-12-26T01:00:00.000Z,");
    // Face and sites are JSON within one CSV cell, so their quotes are doubled too.
    EXPECT_NE(csv[4].find(",480,\"{\"\"x\"\":60,\"\"y\"\":25,\"\"width\"\":40,\"\"height\"\":54}\","
                          "\"[{\"\"x\"\":77,\"\"y\"\":42},{\"\"x\"\":82,\"\"y\"\":41}]\","),
              std::string::npos)
        << "face and sites quoted: " << csv[4];
    // A missing face is an empty cell, but a missing list of sites is still written as an empty
    // array.
    EXPECT_NE(csv[1].find(",480,,[],"), std::string::npos) << "a retry has no face: " << csv[1];

    // ordered_json keeps the keys as written. The plain json type sorts them, and the comparison
    // with the CSV header at the end would fail.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(
        run({"export", "--from", "2026-12-24", "--to", "2026-12-24", "--format", "json"}));
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1]["id"], 2);
    EXPECT_EQ(json[1]["verdict"], "elevated");
    EXPECT_EQ(json[1]["estimate_c"], 38.0);
    // Compares the printed digits: 35.51 held as a float and widened to double would come out as
    // 35.509998 and more digits.
    EXPECT_EQ(json[1]["site_c"].dump(), "35.51") << "no float noise";
    EXPECT_EQ(json[1]["distance_mm"].dump(), "480");
    // What is an empty cell in CSV is an explicit null here; the key itself stays.
    EXPECT_TRUE(json[0]["site_c"].is_null());
    EXPECT_EQ(json[1]["face"]["width"], 40);
    EXPECT_EQ(json[1]["sites"][1]["x"], 82);
    std::string keys;
    for (const auto& field : json[1].items()) keys += (keys.empty() ? "" : ",") + field.key();
    EXPECT_EQ(keys, csv[0]) << "the same fields in the same order";
}

TEST_F(RecordsCommand, CountsPerDay) {
    // Each day has two records, but the retry is not counted as screened, which leaves 1, 1 and 1.
    EXPECT_EQ(run({"counts"}),
              "day,screened,elevated,retries\n2026-12-24,1,1,1\n2026-12-25,1,1,1\n"
              "2026-12-26,1,1,1\n");
}

TEST_F(RecordsCommand, EraseLeavesNoRowAndNoSnapshot) {
    // The day given is itself kept: records 1 and 2 of the 24th go, and the four from the 25th on
    // stay.
    run({"erase", "--before", "2026-12-25"});
    EXPECT_EQ(rows("records"), 4);
    EXPECT_EQ(rows("device_events"), 0);
    EXPECT_EQ(snapshots(), 4u);
    {
        // Erasing while the kiosk runs: its connection holds the file open.
        const RecordStore running(file());
        run({"erase", "--all"});
        // SQLite can leave the bytes of deleted rows in free space, and the write-ahead log can
        // hold older copies of pages. An empty table therefore proves little, and both files are
        // searched for the kiosk's id.
        const std::string bytes = fileBytes(file()) + fileBytes(file() + "-wal");
        EXPECT_EQ(bytes.find("kiosk-7"), std::string::npos) << "a trace left in the file";
    }
    // The outbox is checked as well, since an entry there refers to a record that is gone.
    for (const char* table : {"records", "device_events", "outbox"})
        EXPECT_EQ(rows(table), 0) << table;
    EXPECT_EQ(snapshots(), 0u);
}

// One day, or one record, goes with its images; the rest stays.
TEST_F(RecordsCommand, ErasesOneDayOrOneRecordWithItsImages) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
        // Also the number of images expected, as each record has exactly one.
        int64_t rowsLeft;
    };
    const Case cases[] = {
        {{"erase", "--day", "2026-12-25"},
         "erased 2 records of the day given and 2 snapshots\n",
         4},
        {{"erase", "--id", "3"}, "erased 1 record and 1 snapshots\n", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // The fixture is set up once for the test, not for each case. Without emptying and
        // refilling the folder, the second case would start from the four records the first one
        // left.
        for (const auto& entry : fs::directory_iterator(m_folder.path())) fs::remove(entry.path());
        SetUp();
        EXPECT_EQ(run(c.args), c.said);
        EXPECT_EQ(rows("records"), c.rowsLeft);
        EXPECT_EQ(snapshots(), static_cast<size_t>(c.rowsLeft));
        // Record 3 is hit by both cases: it is the first of the 25th and the id named in the
        // second.
        EXPECT_FALSE(fs::exists(m_folder / "record-3.png"));
    }
}

TEST_F(RecordsCommand, RefusesBadCommandLinesWithExit2) {
    // An erase must say what to erase, and in one way: none of the options is refused, and so are
    // two together. A day that is not in the calendar, such as 30 February, and a range that ends
    // before it starts are usage errors too.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"purge"},
        {"export", "--from", "2026-12-24"},
        {"export", "--from", "2026-02-30", "--to", "2026-03-01"},
        {"export", "--from", "24.12.2026", "--to", "2026-12-25"},
        {"export", "--from", "2026-12-24", "--to", "2026-12-25", "--format", "xml"},
        {"erase"},
        {"erase", "--all", "--before", "2026-12-25"},
        {"erase", "--id", "x"},
        {"erase", "--id", "3", "--day", "2026-12-25"},
        {"counts", "--records"},
        {"export", "--from", "2026-12-26", "--to", "2026-12-25"},
    };
    EXPECT_THROW(runRecordsCommand({"--records", file() + ".missing", "counts"}, std::cout),
                 AppError);
    // SQLite creates a missing file when it is opened in its default mode, so a mistyped path
    // could leave an empty database behind.
    EXPECT_FALSE(fs::exists(file() + ".missing")) << "created";
    for (const std::vector<std::string>& args : cases) {
        std::ostringstream out;
        try {
            runRecordsCommand(args, out);
            ADD_FAILURE() << "accepted: " << testing::PrintToString(args);
        } catch (const AppError& error) {
            EXPECT_EQ(error.exitCode(), kExitUsageError) << error.what();
        }
    }
    EXPECT_EQ(rows("records"), 6) << "nothing erased";
}

// The kiosk was given a path relative to the folder it ran in; the erase is
// run from another folder and still finds every image.
TEST(RecordsErase, FindsTheImagesFromAnyWorkingFolder) {
    const ScratchFolder folder;
    fs::create_directories(folder / "A/snaps");
    {
        const WorkingFolder kiosk(folder / "A");
        // Created in folder A, the working folder at this point, which is why the erase below
        // calls it A/kiosk.db.
        RecordStore store("kiosk.db");
        for (int id = 1; id <= 2; ++id) {
            // Relative to A. From the folder the erase runs in, the same text would point to a
            // snaps folder that does not exist.
            const std::string snapshot = "snaps/record-" + std::to_string(id) + ".png";
            std::ofstream(snapshot) << "png";
            store.add(sampleRecord(id, kDec24, ScreeningVerdict::Normal, snapshot));
        }
    }
    const WorkingFolder elsewhere(folder.path());
    EXPECT_EQ(erase("A/kiosk.db"), "erased all records and 2 snapshots\n");
    // The number in the message could be right with the files still there, so the folder is looked
    // at too. is_empty throws if the folder itself is gone, so it has to stay.
    EXPECT_TRUE(fs::is_empty(folder / "A/snaps"));
}

// A file of schema version 1, as the kiosk wrote it before snapshot paths
// were kept relative to the database (3 records, their images in snaps/ of
// the folder the kiosk ran in), is migrated where it is; the images are
// then found from anywhere.
TEST(RecordsErase, MigratesTheSnapshotPathsOfAVersion1File) {
    struct Case {
        const char* name;
        const char* database;  // where the file is, in the kiosk's folder
        const char* runFrom;   // where the migrating program runs, in the scratch folder
    };
    // Seen from the database, the images of the second case are in ../snaps. In the third, the
    // working folder is the parent of the kiosk's. Neither the database's folder nor the working
    // folder alone therefore leads to the images in all three.
    const Case cases[] = {
        {"beside the kiosk's folder", "kiosk.db", "kiosk"},
        {"in a folder below it", "data/kiosk.db", "kiosk"},
        {"migrated from elsewhere", "kiosk.db", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder folder;
        const fs::path kiosk = folder / "kiosk";
        const fs::path database = kiosk / c.database;
        fs::create_directories(database.parent_path());
        fs::create_directories(kiosk / "snaps");
        // A copy, because the migration rewrites the file in place and each case needs version 1
        // again. The macro is a string literal, joined to the name at compile time.
        fs::copy_file(THERMAL_RECORDS_FIXTURES "/v1-kiosk.db", database);
        for (int id = 1; id <= 3; ++id)
            std::ofstream(kiosk / ("snaps/record-" + std::to_string(id) + ".png")) << "png";
        ASSERT_EQ(pragma(database, "user_version"), 1);
        {
            const WorkingFolder migrating(folder / c.runFrom);
            // Opening is what migrates; the store has no other use here. The block closes it
            // before the version is read again.
            const RecordStore store(database.string());
        }
        EXPECT_EQ(pragma(database, "user_version"), RecordStore::kSchemaVersion);
        // From the root no relative snapshot path can match by chance.
        const WorkingFolder elsewhere("/");
        EXPECT_EQ(erase(database), "erased all records and 3 snapshots\n");
        EXPECT_TRUE(fs::is_empty(kiosk / "snaps"));
    }
}

// counts and export read any kiosk database as it is: nothing is written,
// not even the journal mode; another program's database is refused with one
// line and left alone; a file on a read-only medium is read.
TEST_F(RecordsCommand, ReadingChangesNoDatabase) {
    const std::string before = fileBytes(file());
    run({"counts"});
    run({"export", "--from", "2026-12-24", "--to", "2026-12-26"});
    // SQLite marks WAL mode in the file's header, so comparing the bytes would also show a changed
    // journal mode.
    EXPECT_EQ(fileBytes(file()), before);

    const fs::path other = m_folder / "other.db";
    sqlite3* db = nullptr;
    sqlite3_open(other.c_str(), &db);
    // A valid SQLite database, so opening it succeeds and the refusal has to come from what is in
    // it.
    sqlite3_exec(db, "CREATE TABLE visits(name TEXT); INSERT INTO visits VALUES('x')", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
    const std::string otherBytes = fileBytes(other);
    // Both actions get the same dates, and the text expected below shows that the file was refused
    // and not the options.
    for (const char* action : {"counts", "export"}) {
        std::ostringstream out;
        try {
            runRecordsCommand(
                {"--records", other.string(), action, "--from", "2026-12-24", "--to", "2026-12-24"},
                out);
            ADD_FAILURE() << action << " read another program's database";
        } catch (const AppError& error) {
            EXPECT_NE(std::string(error.what()).find("not a kiosk records database"),
                      std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(fileBytes(other), otherBytes);
    EXPECT_FALSE(fs::exists(other.string() + "-wal"));
}

TEST(RecordsCounts, ReadsAFileOnAReadOnlyMedium) {
    SmallDisk disk(512);
    if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
    {
        // Closed before the remount, which would fail with the file open for writing. Closing the
        // last connection also lets SQLite fold a write-ahead log into the main file, so that a
        // reader needs nothing else.
        RecordStore store((disk / "r.db").string());
        store.add(sampleRecord(1, kDec24, ScreeningVerdict::Elevated));
    }
    disk.remount(true);
    std::ostringstream out;
    EXPECT_EQ(runRecordsCommand({"--records", (disk / "r.db").string(), "counts"}, out), 0);
    EXPECT_EQ(out.str(), "day,screened,elevated,retries\n2026-12-24,1,1,0\n");
}
