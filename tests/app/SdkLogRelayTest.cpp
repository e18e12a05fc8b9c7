// The SDK's log lines on the application's console: level, escaping, and the
// callback handed back when the relay ends.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "StdoutCapture.h"
#include "device/SdkLogRelay.h"

namespace {

// The setter is a plain function pointer, which can carry no state, so what the relay hands over
// is kept in these two globals. A null g_registered means the callback was taken back.
ThermalLogCallback g_registered = nullptr;
int g_registrations = 0;

void recordCallback(ThermalLogCallback callback) {
    g_registered = callback;
    ++g_registrations;
}

struct LevelCase {
    int level;
    const char* name;
};

TEST(SdkLogRelay, PrintsEachLineWithItsLevelAndItsControlCharactersEscaped) {
    screen::SdkApi sdk;
    sdk.SetLogCallback = &recordCallback;
    screen::Console console;
    std::string printed;
    {
        // The inner braces end the relay before the checks below, so they see what its destructor
        // did.
        const screen::SdkLogRelay relay(sdk, console);
        ASSERT_EQ(g_registered, &screen::SdkLogRelay::onLog);
        StdoutCapture capture;
        // Level 7 is none of the four named levels and must fall back to "log".
        for (const LevelCase& c :
             {LevelCase{THERMAL_LOG_ERROR, "error"}, LevelCase{THERMAL_LOG_WARNING, "warning"},
              LevelCase{THERMAL_LOG_INFO, "info"}, LevelCase{THERMAL_LOG_DEBUG, "debug"},
              LevelCase{7, "log"}})
            g_registered(c.level, (std::string("line of ") + c.name).c_str());
        // The raw newline has to come out as \x0a; left as it is, it would start a second output
        // line that the pattern below does not match.
        g_registered(THERMAL_LOG_INFO, "askVersion:1.0\x1b[2J\nvisitor 9 reading pass");
        g_registered(THERMAL_LOG_INFO, "askVersion:1.0\\x1b[2J");  // escaped by the SDK
        printed = capture.text();
    }
    EXPECT_EQ(g_registered, nullptr) << "the callback outlived the relay";
    EXPECT_EQ(g_registrations, 2);
    // The time in brackets differs from run to run, so it is matched for its shape and left out of
    // the captures.
    const std::regex line(R"(\[ *[0-9.]+s\] sdk +([a-z]+) +(.*))");
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(printed);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        lines.emplace_back(match[1], match[2]);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"error", "line of error"},
        {"warning", "line of warning"},
        {"info", "line of info"},
        {"debug", "line of debug"},
        {"log", "line of log"},
        {"info", "askVersion:1.0\\x1b[2J\\x0avisitor 9 reading pass"},
        {"info", "askVersion:1.0\\x1b[2J"}};
    EXPECT_EQ(lines, expected);
}

}  // namespace
