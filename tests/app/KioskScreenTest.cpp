// The kiosk screen in a real browser (headless chromium) during a simulated
// run of thermal-screen --serve.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "HeadlessBrowser.h"
#include "ServedKiosk.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::HeadlessBrowser;
using testing_support::ServedKiosk;
using namespace std::chrono_literals;

// Gives each test a temporary folder and a browser with its own fresh profile. The server is not
// started here: a test calls serve() and then opens the page, so it can choose the visitors, stop
// the server and start another one under the same page.
class KioskScreen : public ::testing::Test {
protected:
    void SetUp() override {
        browserBinary_ = HeadlessBrowser::find();
        // Skipping here returns from SetUp, so the test body does not run, but TearDown still
        // does, with folder_ empty and browser_ null.
        if (browserBinary_.empty())
            GTEST_SKIP() << "no browser installed (chromium): the kiosk screen is not tested in "
                            "a browser here; ./setup.sh installs it";
        // The process id and the test's name keep tests that run at the same time, in one build
        // tree or several, out of each other's folders.
        folder_ = fs::temp_directory_path() /
                  ("kiosk-screen-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "profile");
        browser_ = std::make_unique<HeadlessBrowser>(browserBinary_, (folder_ / "profile").string(),
                                                     1280, 800);
    }
    void TearDown() override {
        // The browser goes first because its profile lies inside folder_, and a running browser
        // could still be writing there during the removal.
        browser_.reset();
        // The path is still empty when SetUp skipped the test before choosing a folder.
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    // The test's own arguments follow --snapshots, which keeps the pictures inside folder_ so that
    // TearDown removes them too. Passing an earlier server's port lets a page that is already open
    // find the new server at the address it knows.
    std::unique_ptr<ServedKiosk> serve(const std::vector<std::string>& args, int port = 0) {
        std::vector<std::string> all = {"--snapshots", (folder_ / "snapshots").string()};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<ServedKiosk>(THERMAL_SCREEN_BINARY, folder_.string(), all, port);
    }

    // Returns the JSON form of the text, with its quotes and with line breaks as \n, so callers
    // search in it instead of comparing the whole. A missing element makes evaluate() give null,
    // which comes back here as the word null and simply fails the search.
    std::string text(const std::string& id) {
        return browser_->evaluate("document.getElementById('" + id + "').innerText").dump();
    }
    // Unlike text(), this throws when the element is missing, because null does not convert to a
    // string; the test then fails with that exception.
    std::string state(const std::string& id) {
        return browser_->evaluate("document.getElementById('" + id + "').dataset.state")
            .get<std::string>();
    }
    long framesShown() { return browser_->evaluate("kiosk.frames").get<long>(); }

    std::string browserBinary_;
    fs::path folder_;
    std::unique_ptr<HeadlessBrowser> browser_;
};

TEST_F(KioskScreen, ShowsTheLiveImageTheHealthyDevicesAndTheElevatedVerdict) {
    // Two visitors are needed because the second is the elevated one. The waits below add up to at
    // most 20 + 2 + 45 = 67 s, which the 90 s run outlasts.
    const auto kiosk = serve({"--visitors", "2", "--duration", "90"});
    browser_->open(kiosk->url());
    ASSERT_TRUE(browser_->waitFor("kiosk.connected && kiosk.frames > 0", 20s)) << kiosk->output();

    // Live: several distinct frames within 2 s.
    const json before = browser_->evaluate("[kiosk.frames, kiosk.sequence]");
    std::this_thread::sleep_for(2s);
    const json after = browser_->evaluate("[kiosk.frames, kiosk.sequence]");
    // Both counters must advance: kiosk.frames alone would not show that the pictures differ, and
    // kiosk.sequence alone would not show that they were counted as shown.
    EXPECT_GE(after[0].get<long>() - before[0].get<long>(), 5);
    EXPECT_GE(after[1].get<long>() - before[1].get<long>(), 5);

    EXPECT_EQ(state("camera"), "up");
    EXPECT_EQ(state("module"), "up");
    EXPECT_NE(text("firmware").find("1.0."), std::string::npos) << text("firmware");

    // Visitor 2's skin is elevated: the verdict, large, with the estimate
    // that thermal-screen printed.
    ASSERT_TRUE(
        browser_->waitFor("document.getElementById('card').dataset.state === 'elevated'", 45s))
        << kiosk->output();
    // "... inner canthi 36.80 °C  estimate 38.10 °C  threshold ..."
    const std::string out = kiosk->output();
    const std::string said =
        "-> Elevated skin temperature: please see the staff for a "
        "confirming measurement";
    const size_t verdict = out.find(said);
    ASSERT_NE(verdict, std::string::npos) << out;
    // Searching backwards from the verdict finds the estimate on its own reading; a forward search
    // from the start could stop at visitor 1's.
    const size_t estimate = out.rfind("estimate ", verdict);
    // "estimate " is 9 characters long and the figure after it takes 5, so "estimate 38.10 °C"
    // gives 38.10.
    const double printed = std::stod(out.substr(estimate + 9, 5));
    char shown[16];
    // The terminal prints two decimals and the card one, so 38.10 has to be looked for as "38.1
    // °C".
    std::snprintf(shown, sizeof shown, "%.1f °C", printed);
    const std::string card = text("card");
    EXPECT_NE(card.find("Elevated skin temperature: please see the staff"), std::string::npos)
        << card;
    EXPECT_NE(card.find(shown), std::string::npos) << card;
    EXPECT_NE(text("log").find("Elevated skin temperature"), std::string::npos);
    // The operator token is printed once at start, never served.
    EXPECT_EQ(browser_
                  ->evaluate("fetch('/api/events').then(r => r.body.getReader().read())"
                             ".then(c => new TextDecoder().decode(c.value))"
                             ".then(t => document.documentElement.outerHTML + t)")
                  .get<std::string>()
                  .find(kiosk->token()),
              std::string::npos);

    // This folder is fixed at build time and is not folder_, so the picture is still there after
    // TearDown.
    const fs::path shot = fs::path(KIOSK_SCREENSHOT_DIR) / "kiosk-screen.png";
    browser_->screenshot(shot.string());
    // file_size throws when no file was written; the lower bound catches a picture that is nearly
    // empty.
    EXPECT_GT(fs::file_size(shot), 10000u);
    EXPECT_EQ(kiosk->stop(), 0) << kiosk->output();
}

TEST_F(KioskScreen, ShowsTheLostServerAndReconnectsWhenItIsBack) {
    auto kiosk = serve({"--visitors", "1", "--duration", "90"});
    // Kept before the stop, since the second server has to listen on the same port for the open
    // page to reach it.
    const int port = kiosk->port();
    browser_->open(kiosk->url());
    ASSERT_TRUE(browser_->waitFor("kiosk.connected && kiosk.frames > 0", 20s));
    EXPECT_FALSE(browser_->evaluate("document.body.classList.contains('lost')").get<bool>());

    EXPECT_EQ(kiosk->stop(), 0) << kiosk->output();
    EXPECT_TRUE(browser_->waitFor("document.body.classList.contains('lost')", 10s));
    EXPECT_NE(text("lost").find("lost"), std::string::npos);

    // The new server is constructed before the assignment destroys the old object, so the port has
    // to be free already; the stop() above sees to that.
    kiosk = serve({"--visitors", "1", "--duration", "90"}, port);
    // The page is not opened again, so this becomes true only if its own script reconnects.
    ASSERT_TRUE(browser_->waitFor("kiosk.connected", 15s)) << kiosk->output();
    // The page was not reloaded and its counter is already above zero from the first server. Only
    // growth from this value shows that pictures come from the second one.
    const long frames = framesShown();
    EXPECT_TRUE(browser_->waitFor("kiosk.frames > " + std::to_string(frames + 5), 15s))
        << kiosk->output();
    EXPECT_FALSE(browser_->evaluate("document.body.classList.contains('lost')").get<bool>());
}

}  // namespace
