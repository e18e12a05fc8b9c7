// The kiosk screen's state and events as other programs read them (the
// public GET /api/status, the operator's status, snapshots and events)
// during a simulated run of thermal-screen --serve.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "ServedKiosk.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ServedKiosk;
using namespace std::chrono_literals;

class KioskStatus : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kiosk-status-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

// One visitor walks up, is measured and leaves: the public JSON says what
// to do in order and shows the verdict only while the visitor stays; it
// never holds a reading, a snapshot or a log line. Those are the operator's,
// behind the token.
TEST_F(KioskStatus, FollowsTheVisitorFromNobodyToTheVerdictAndBack) {
    ServedKiosk kiosk(
        THERMAL_SCREEN_BINARY, folder_.string(),
        {"--visitors", "1", "--duration", "30", "--snapshots", (folder_ / "snapshots").string()});
    httplib::Client client("127.0.0.1", kiosk.port());
    const httplib::Headers operatorHeaders = {{"Authorization", "Bearer " + kiosk.token()}};
    std::vector<std::string> states;  // each change of person.state
    json person;                      // while the verdict showed
    const auto deadline = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto answer = client.Get("/api/status");
        ASSERT_TRUE(answer && answer->status == 200);
        const json status = json::parse(answer->body);
        EXPECT_EQ(status.size(), 4u) << status.dump();  // devices, units, person
        const std::string state = status["person"]["state"];
        if (states.empty() || states.back() != state) states.push_back(state);
        if (state == "verdict") {
            person = status["person"];
            EXPECT_EQ(status["devices"], json({{"camera", "up"}, {"module", "up"}}));
        }
        if (states.size() >= 5) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"nobody", "come-closer", "hold-still", "verdict",
                                                "nobody"}));
    ASSERT_TRUE(person.is_object());
    EXPECT_EQ(person["verdict"], "normal");
    EXPECT_EQ(person["text"], "Normal skin temperature");
    EXPECT_GT(person["estimate"].get<double>(), 35.0);

    // The operator's JSON has the outcome and its snapshot; both need the
    // token.
    EXPECT_EQ(client.Get("/api/operator/status")->status, 401);
    const auto answer = client.Get("/api/operator/status", operatorHeaders);
    ASSERT_TRUE(answer && answer->status == 200);
    const json outcome = json::parse(answer->body)["lastOutcome"];
    EXPECT_EQ(outcome["verdict"], "normal");
    EXPECT_EQ(outcome["person"], 1);
    EXPECT_EQ(outcome["site"], "inner canthi");
    EXPECT_EQ(outcome["estimate"], person["estimate"]);
    const std::string snapshotPath = outcome["snapshot"];
    EXPECT_EQ(client.Get(snapshotPath.c_str())->status, 401);
    const auto snapshot = client.Get(snapshotPath.c_str(), operatorHeaders);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->status, 200);
    EXPECT_EQ(snapshot->body.substr(1, 3), "PNG");

    // The events are the terminal's lines, one JSON object each.
    std::string stream;
    client.Get("/api/operator/events", operatorHeaders, [&](const char* data, size_t size) {
        stream.append(data, size);
        return stream.find("\"event\":\"normal\"") == std::string::npos;
    });
    const size_t at = stream.rfind("data: {", stream.find("\"event\":\"normal\""));
    const json line = json::parse(stream.substr(at + 6, stream.find('\n', at) - at - 6));
    EXPECT_EQ(line["subject"], "person 1");
    EXPECT_NE(kiosk.output().find(line["details"].get<std::string>()), std::string::npos)
        << line.dump();
    EXPECT_EQ(kiosk.stop(), 0);
}

// The operator token never shows in the output: a made one goes to an
// owner-only file in systemd's state folder; a given one is taken from its
// file, or from the command line with a warning.
TEST_F(KioskStatus, TheOperatorTokenStaysOutOfTheOutput) {
    const fs::path state = folder_ / "state";
    fs::create_directories(state);
    setenv("STATE_DIRECTORY", (state.string() + ":" + (folder_ / "other").string()).c_str(), 1);
    ServedKiosk made(THERMAL_SCREEN_BINARY, folder_.string(), {"--duration", "30"});
    unsetenv("STATE_DIRECTORY");
    const fs::path tokenFile = state / "operator-token";
    EXPECT_NE(made.output().find("operator token in " + tokenFile.string()), std::string::npos)
        << made.output();
    struct stat info {};
    ASSERT_EQ(stat(tokenFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(made.token().size(), 32u);
    EXPECT_EQ(made.output().find(made.token()), std::string::npos);
    httplib::Client client("127.0.0.1", made.port());
    EXPECT_EQ(
        client.Get("/api/operator/status", {{"Authorization", "Bearer " + made.token()}})->status,
        200);
    made.stop();

    const std::string secret = "operator-secret-from-file";
    std::ofstream(folder_ / "token") << secret << "\n";
    fs::permissions(folder_ / "token", fs::perms::owner_read | fs::perms::owner_write);
    ServedKiosk fromFile(THERMAL_SCREEN_BINARY, folder_.string(),
                         {"--duration", "30", "--serve-token-file", (folder_ / "token").string()});
    EXPECT_NE(fromFile.output().find("operator token from " + (folder_ / "token").string()),
              std::string::npos);
    EXPECT_EQ(fromFile.output().find(secret), std::string::npos);
    httplib::Client fileClient("127.0.0.1", fromFile.port());
    EXPECT_EQ(
        fileClient.Get("/api/operator/status", {{"Authorization", "Bearer " + secret}})->status,
        200);
    fromFile.stop();

    ServedKiosk onCommandLine(THERMAL_SCREEN_BINARY, folder_.string(),
                              {"--duration", "30", "--serve-token", "operator-secret-123"});
    EXPECT_NE(
        onCommandLine.output().find("--serve-token can be read by every user of this machine; use "
                                    "--serve-token-file"),
        std::string::npos)
        << onCommandLine.output();
}

// Served, the simulation goes on until stopped: the scenario starts over
// when it ends, and its next visitor is another person.
TEST_F(KioskStatus, TheScenarioStartsOverUntilStopped) {
    ServedKiosk kiosk(THERMAL_SCREEN_BINARY, folder_.string(),
                      {"--visitors", "1", "--snapshots", (folder_ / "snapshots").string()});
    const auto deadline = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < deadline &&
           kiosk.output().find("person 2     normal") == std::string::npos)
        std::this_thread::sleep_for(100ms);
    const std::string out = kiosk.output();
    EXPECT_NE(out.find("simulation   again"), std::string::npos) << out;
    EXPECT_NE(out.find("person 2     normal"), std::string::npos) << out;
    EXPECT_EQ(kiosk.stop(), 0) << kiosk.output();
    EXPECT_NE(kiosk.output().find("screening    interrupted"), std::string::npos);
}

}  // namespace

namespace {

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

size_t verdictLines(const std::string& out) {
    return countOf(out, "     normal ") + countOf(out, "     elevated ") +
           countOf(out, "     low ") + countOf(out, "     retry ");
}

int64_t recordsIn(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &stmt, nullptr);
    const int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

}  // namespace

// Another process holds the records' write lock for 20 s: the screening
// goes on (nobody is told "not ready", every visitor is measured and sees
// the verdict), no verdict line is printed before its record is on disk,
// and afterwards every record reaches the file in order. A kill -9 then
// loses no record whose line was printed.
TEST_F(KioskStatus, ALockedDatabaseCostsNoVerdictAndAPrintedVerdictIsKept) {
    const fs::path records = folder_ / "kiosk.db";
    ServedKiosk kiosk(THERMAL_SCREEN_BINARY, folder_.string(),
                      {"--records", records.string(), "--visitors", "3"});
    const auto waitFor = [&](const std::function<bool(const std::string&)>& seen) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!seen(kiosk.output()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        return seen(kiosk.output());
    };
    ASSERT_TRUE(waitFor([](const std::string& out) {
        return out.find("kiosk        ready") != std::string::npos;
    })) << kiosk.output();

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(records.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const size_t printedBefore = verdictLines(kiosk.output());
    const size_t lengthBefore = kiosk.output().size();
    httplib::Client client("127.0.0.1", kiosk.port());
    int verdictsShown = 0;
    std::string lastState;
    const auto held = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - held < 20s) {
        if (const auto status = client.Get("/api/status"); status && status->status == 200) {
            const std::string state = json::parse(status->body)["person"]["state"];
            verdictsShown += state == "verdict" && lastState != "verdict";
            lastState = state;
        }
        std::this_thread::sleep_for(100ms);
    }
    const std::string whileLocked = kiosk.output().substr(lengthBefore);
    const size_t measured = countOf(whileLocked, "hold still");
    EXPECT_GE(measured, 1u) << whileLocked;
    EXPECT_GE(verdictsShown, static_cast<int>(measured) - 1) << "verdicts on the page at once";
    EXPECT_EQ(verdictLines(kiosk.output()), printedBefore) << "a line before its record";
    EXPECT_EQ(countOf(whileLocked, "not ready"), 0u) << whileLocked;
    EXPECT_EQ(countOf(whileLocked, "records are not being kept"), 1u) << whileLocked;
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    ASSERT_TRUE(waitFor([&](const std::string& out) {
        return out.find("the records are written again") != std::string::npos &&
               verdictLines(out) >= printedBefore + verdictsShown;
    })) << kiosk.output();
    kill(kiosk.pid(), SIGKILL);
    kiosk.stop();
    EXPECT_GE(recordsIn(records), static_cast<int64_t>(verdictLines(kiosk.output())))
        << kiosk.output();
}
