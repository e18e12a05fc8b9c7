// The kiosk page under an accessibility checker: axe-core (installed from
// npm by ./setup.sh test into build-tools/) runs in headless chromium on the page served by
// thermal-screen, once for every state the card shows, and finds no serious
// or critical violation (colour contrast of the card's lines among them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HeadlessBrowser.h"
#include "ServedKiosk.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::HeadlessBrowser;
using testing_support::ServedKiosk;
using namespace std::chrono_literals;

// Every state of the card, with the line the screening library words for it.
struct CardState {
    const char* key;
    json person;
};

json phase(const char* state, const char* text) { return {{"state", state}, {"text", text}}; }

json verdict(const char* verdict, const char* text) {
    return {{"state", "verdict"}, {"verdict", verdict}, {"text", text}, {"estimate", 36.6}};
}

const CardState kStates[] = {
    {"nobody", phase("nobody", "Please step up")},
    {"not-ready", phase("not-ready", "Not ready: please wait")},
    {"come-closer", phase("come-closer", "Please come closer")},
    {"step-back", phase("step-back", "Please step back")},
    {"one-at-a-time", phase("one-at-a-time", "One person at a time, please")},
    {"remove-glasses", phase("remove-glasses", "Please remove your glasses")},
    {"hold-still", phase("hold-still", "Hold still")},
    {"normal", verdict("normal", "Normal skin temperature")},
    {"elevated", verdict("elevated",
                         "Elevated skin temperature: please see the staff for a confirming "
                         "measurement")},
    {"low", verdict("low", "Skin too cold to judge: please wait a few minutes indoors")},
    {"retry", verdict("retry", "No valid reading: please step up again")},
};

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The serious and critical violations on the page, one line each (rule, the
// elements it names).
constexpr char kSeriousViolations[] = R"(axe.run(document, { resultTypes: ["violations"] })
    .then(result => result.violations
        .filter(v => v.impact === "serious" || v.impact === "critical")
        .map(v => v.id + ": " + v.nodes.map(n => n.target.join(" ")).join(", ")))
    .then(lines => lines.join("\n")))";

TEST(KioskAccessibility, EveryStateOfTheCardHasNoSeriousViolation) {
    const std::string binary = HeadlessBrowser::find();
    if (binary.empty()) GTEST_SKIP() << "no browser installed (chromium); ./setup.sh installs it";
    const fs::path folder = fs::temp_directory_path() /
                            ("kiosk-accessibility-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "profile");
    // An empty world: nobody comes, so no status of the server replaces the
    // state each case puts on the card.
    std::ofstream(folder / "empty.txt") << "# nobody\n";
    {
        ServedKiosk kiosk(THERMAL_SCREEN_BINARY, folder.string(),
                          {"--snapshots", (folder / "snapshots").string(), "--scenario",
                           (folder / "empty.txt").string()});
        HeadlessBrowser browser(binary, (folder / "profile").string(), 1280, 800);
        browser.open(kiosk.url());
        ASSERT_TRUE(browser.waitFor("kiosk.connected", 20s));
        ASSERT_TRUE(browser.waitFor("document.getElementById('card').dataset.state === 'nobody'",
                                    20s));
        browser.evaluate(fileText(AXE_CORE_SCRIPT) + "\ntrue");
        ASSERT_EQ(browser.evaluate("typeof axe.run"), "function");
        // The large screen's message is large text (3:1); the small one's
        // is normal text (4.5:1).
        for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{800, 480}}) {
            browser.resize(width, height);
            for (const CardState& state : kStates) {
                SCOPED_TRACE(std::string(state.key) + " at " + std::to_string(width));
                const json status = {{"person", state.person}, {"unit", "°C"}};
                browser.evaluate("renderPerson(" + status.dump() + "); true");
                ASSERT_EQ(browser.evaluate("document.getElementById('card').dataset.state"),
                          state.key);
                EXPECT_EQ(browser.evaluate(kSeriousViolations), "");
                browser.screenshot((fs::path(KIOSK_SCREENSHOT_DIR) /
                                    ("kiosk-card-" + std::string(state.key) + "-" +
                                     std::to_string(width) + ".png"))
                                       .string());
            }
        }
    }
    fs::remove_all(folder);
}

}  // namespace
