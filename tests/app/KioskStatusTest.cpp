// The kiosk screen's state and events as other programs read them
// (GET /api/status, GET /api/events) during a simulated run of
// thermal-screen --serve.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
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

// One visitor walks up, is measured and leaves: the screen says what to do
// in order, and keeps the verdict while the visitor stands there.
TEST_F(KioskStatus, FollowsTheVisitorFromNobodyToTheVerdictAndBack) {
    ServedKiosk kiosk(
        THERMAL_SCREEN_BINARY, folder_.string(),
        {"--visitors", "1", "--duration", "30", "--snapshots", (folder_ / "snapshots").string()});
    httplib::Client client("127.0.0.1", kiosk.port());
    std::vector<std::string> states;  // each change of visitor.state
    json verdict;                     // lastReading while the verdict showed
    double verdictFrom = -1.0, verdictUntil = -1.0;
    const auto deadline = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto answer = client.Get("/api/status");
        ASSERT_TRUE(answer && answer->status == 200);
        const json status = json::parse(answer->body);
        const std::string state = status["visitor"]["state"];
        if (states.empty() || states.back() != state) states.push_back(state);
        if (state == "verdict") {
            verdict = status["lastReading"];
            if (verdictFrom < 0) verdictFrom = status["time"];
            verdictUntil = status["time"];
            EXPECT_EQ(status["devices"], json({{"camera", "up"}, {"module", "up"}}));
        }
        if (states.size() >= 5) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"nobody", "come-closer", "hold-still", "verdict",
                                                "nobody"}));
    ASSERT_TRUE(verdict.is_object());
    EXPECT_EQ(verdict["verdict"], "normal");
    EXPECT_EQ(verdict["unit"], "°C");
    EXPECT_GT(verdict["estimate"].get<double>(), 35.0);
    EXPECT_GE(verdictUntil - verdictFrom, 2.0);  // kept on screen, not a flash

    // Its snapshot is served.
    const auto snapshot = client.Get(verdict["snapshot"].get<std::string>().c_str());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->status, 200);
    EXPECT_EQ(snapshot->body.substr(1, 3), "PNG");

    // The events are the terminal's lines, one JSON object each.
    std::string stream;
    client.Get("/api/events", [&](const char* data, size_t size) {
        stream.append(data, size);
        return stream.find("\"event\":\"normal\"") == std::string::npos;
    });
    const size_t at = stream.find("data: {", stream.find("\"event\":\"normal\"") - 200);
    const json reading = json::parse(stream.substr(at + 6, stream.find('\n', at) - at - 6));
    EXPECT_EQ(reading["subject"], "person 1");
    EXPECT_NE(kiosk.output().find(reading["details"].get<std::string>()), std::string::npos)
        << reading.dump();
    EXPECT_EQ(kiosk.stop(), 0);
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
