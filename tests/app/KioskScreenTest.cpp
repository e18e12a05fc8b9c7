// The kiosk screen in a real browser (headless chromium) during a simulated
// run of thermal-screen --serve: the public page (the live image and the
// person in front, on three screen shapes), the operator view behind the
// token, the verdict that belongs to its person only, and the lost server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "HeadlessBrowser.h"
#include "ServedKiosk.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::HeadlessBrowser;
using testing_support::ServedKiosk;
using namespace std::chrono_literals;

constexpr char kElevatedLine[] =
    "Elevated skin temperature: please see the staff for a confirming measurement";

// What a public page may never hold: anything of the operator's view.
constexpr char kOperatorContent[] =
    "document.querySelectorAll('img').length + document.getElementById('outcomes')"
    ".childElementCount + document.getElementById('log').childElementCount";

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

    std::string text(const std::string& id) {
        return browser_->evaluate("document.getElementById('" + id + "').textContent")
            .get<std::string>();
    }
    std::string state(const std::string& id) {
        return browser_->evaluate("document.getElementById('" + id + "').dataset.state")
            .get<std::string>();
    }
    long framesShown() { return browser_->evaluate("kiosk.frames").get<long>(); }
    void openOperatorView(const std::string& token) {
        browser_->evaluate("document.getElementById('token').value = '" + token +
                           "'; document.getElementById('opening').requestSubmit(); true");
    }
    // The status of the operator's status route fetched by the page itself
    // (with whatever cookie it holds, without the token).
    int operatorStatus() {
        return browser_->evaluate("fetch('/api/operator/status').then(r => r.status)").get<int>();
    }
    fs::path screenshotPath(const std::string& name) const {
        return fs::path(KIOSK_SCREENSHOT_DIR) / (name + ".png");
    }

    std::string browserBinary_;
    fs::path folder_;
    std::unique_ptr<HeadlessBrowser> browser_;
};

TEST_F(KioskScreen, ShowsTheLiveImageAndThePersonInFrontOnEveryScreenShape) {
    const auto kiosk = serve({"--visitors", "2", "--duration", "90"});
    browser_->open(kiosk->url());
    ASSERT_TRUE(browser_->waitFor("kiosk.connected && kiosk.frames > 0", 20s)) << kiosk->output();

    // Live: several distinct frames within 2 s.
    const json before = browser_->evaluate("[kiosk.frames, kiosk.sequence]");
    std::this_thread::sleep_for(2s);
    const json after = browser_->evaluate("[kiosk.frames, kiosk.sequence]");
    EXPECT_GE(after[0].get<long>() - before[0].get<long>(), 5);
    EXPECT_GE(after[1].get<long>() - before[1].get<long>(), 5);
    EXPECT_EQ(state("camera"), "up");
    EXPECT_EQ(state("module"), "up");

    // Accessible: the state is announced, the image, the token field and
    // the connection overlay are labelled for what they are.
    const struct {
        const char* what;
        const char* expression;
    } accessible[] = {
        {"state announced",
         "document.getElementById('card').getAttribute('aria-live') === 'polite'"},
        {"labelled image",
         "document.getElementById('image').getAttribute('role') === 'img' && "
         "document.getElementById('image').getAttribute('aria-label').includes('thermal')"},
        {"labelled token field",
         "document.getElementById('token').labels[0].textContent === 'Operator token'"},
        {"overlay is an alert", "document.getElementById('lost').getAttribute('role') === 'alert'"},
    };
    for (const auto& check : accessible)
        EXPECT_EQ(browser_->evaluate(check.expression), true) << check.what;

    // No inline script or style: the policy allows the server's files only.
    EXPECT_EQ(browser_->evaluate("document.querySelectorAll('script:not([src]), style, "
                                 "[style]').length"),
              0);
    const std::string policy =
        browser_->evaluate("fetch('/').then(r => r.headers.get('Content-Security-Policy'))")
            .get<std::string>();
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;

    // Visitor 2's skin is elevated: the line, and the estimate the terminal
    // printed ("... inner canthi 36.84 °C  estimate 38.14 °C ... -> Elevated
    // skin temperature: ...").
    ASSERT_TRUE(
        browser_->waitFor("document.getElementById('card').dataset.state === 'elevated'", 45s))
        << kiosk->output();
    // The terminal's line follows once the record is written.
    const auto printedBy = std::chrono::steady_clock::now() + 20s;
    while (kiosk->output().find(std::string("-> ") + kElevatedLine) == std::string::npos &&
           std::chrono::steady_clock::now() < printedBy)
        std::this_thread::sleep_for(20ms);
    // Frozen while the screen is looked at on three shapes.
    ASSERT_EQ(kill(kiosk->pid(), SIGSTOP), 0);
    const std::string out = kiosk->output();
    const size_t verdict = out.find(std::string("-> ") + kElevatedLine);
    ASSERT_NE(verdict, std::string::npos) << out;
    const size_t estimate = out.rfind("estimate ", verdict);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f °C", std::stod(out.substr(estimate + 9, 5)));
    EXPECT_NE(text("card").find(kElevatedLine), std::string::npos) << text("card");
    EXPECT_EQ(text("figure"), printed);
    EXPECT_EQ(browser_->evaluate(kOperatorContent), 0);

    // Each shape: the image large (two thirds of the screen's width in
    // landscape, all of it in portrait, less the margins), the state in
    // full view, nothing to scroll.
    const struct {
        int width, height;
        double imageShare;  // of the screen's width
    } screens[] = {{1080, 1920, 0.9}, {1920, 1080, 0.6}, {1280, 800, 0.6}};
    for (const auto& screen : screens) {
        const std::string name = std::to_string(screen.width) + "x" + std::to_string(screen.height);
        browser_->resize(screen.width, screen.height);
        ASSERT_TRUE(browser_->waitFor("innerWidth === " + std::to_string(screen.width), 5s));
        const json layout = browser_->evaluate(R"((() => {
            const image = document.getElementById('image').getBoundingClientRect();
            const canvas = document.getElementById('image');
            const scale = Math.min(image.width / canvas.width, image.height / canvas.height);
            const card = document.getElementById('card').getBoundingClientRect();
            const headline = document.getElementById('headline');
            return { drawn: canvas.width * scale, cardBottom: card.bottom, cardRight: card.right,
                     overflow: document.documentElement.scrollHeight > innerHeight ||
                               document.documentElement.scrollWidth > innerWidth ||
                               headline.scrollWidth > headline.clientWidth };
        })())");
        EXPECT_GE(layout["drawn"].get<double>(), screen.imageShare * screen.width) << name;
        EXPECT_LE(layout["cardBottom"].get<double>(), screen.height) << name;
        EXPECT_LE(layout["cardRight"].get<double>(), screen.width) << name;
        EXPECT_EQ(layout["overflow"], false) << name;
        const fs::path shot = screenshotPath("kiosk-screen-" + name);
        browser_->screenshot(shot.string());
        EXPECT_GT(fs::file_size(shot), 10000u) << name;
    }
    kill(kiosk->pid(), SIGCONT);
    EXPECT_EQ(kiosk->stop(), 0) << kiosk->output();
}

TEST_F(KioskScreen, TheOperatorViewOpensWithTheTokenOnly) {
    const auto kiosk = serve({"--visitors", "2", "--duration", "90"});
    browser_->open(kiosk->url());
    ASSERT_TRUE(browser_->waitFor("kiosk.connected", 20s)) << kiosk->output();

    openOperatorView("not-the-token");
    EXPECT_TRUE(browser_->waitFor(
        "document.getElementById('answer').textContent === 'wrong operator token'", 10s));
    EXPECT_EQ(browser_->evaluate("kiosk.operator"), false);
    EXPECT_EQ(browser_->evaluate(kOperatorContent), 0);

    openOperatorView(kiosk->token());
    // Both outcomes, their snapshots fetched with the token and shown from
    // blob URLs, the event log with the terminal's lines, the health and the
    // firmware.
    EXPECT_TRUE(browser_->waitFor(
        "[...document.querySelectorAll('#outcomes img')].filter(i => i.complete && "
        "i.naturalWidth > 0 && i.src.startsWith('blob:')).length >= 2",
        45s))
        << kiosk->output();
    EXPECT_NE(text("outcomes").find("elevated"), std::string::npos) << text("outcomes");
    EXPECT_NE(text("log").find(kElevatedLine), std::string::npos);
    EXPECT_NE(text("facts").find("Firmware 1.0."), std::string::npos) << text("facts");
    EXPECT_NE(text("facts").find("Ready  ·  reference ok"), std::string::npos) << text("facts");
    browser_->evaluate("document.querySelector('[data-control=unit]').click(); true");
    EXPECT_TRUE(browser_->waitFor("document.getElementById('answer').textContent === 'sent'", 10s));
    browser_->screenshot(screenshotPath("kiosk-operator").string());

    // The token is never served: not in the page, nor in the public stream.
    EXPECT_EQ(browser_
                  ->evaluate("fetch('/api/events').then(r => r.body.getReader().read())"
                             ".then(c => new TextDecoder().decode(c.value))"
                             ".then(t => document.documentElement.outerHTML.replace(document"
                             ".getElementById('token').value, '') + t)")
                  .get<std::string>()
                  .find(kiosk->token()),
              std::string::npos);

    // Closed, it leaves nothing behind: "Open" with nothing typed opens
    // nothing, and the session is over for a fetch of the page too.
    browser_->evaluate("document.getElementById('close').click(); true");
    EXPECT_EQ(browser_->evaluate("kiosk.operator"), false);
    EXPECT_EQ(browser_->evaluate(kOperatorContent), 0);
    openOperatorView("");
    EXPECT_TRUE(browser_->waitFor(
        "document.getElementById('answer').textContent === 'the operator token is needed'", 10s));
    EXPECT_EQ(browser_->evaluate("kiosk.operator"), false);
    EXPECT_EQ(browser_->evaluate(kOperatorContent), 0);
    EXPECT_EQ(operatorStatus(), 401);
    browser_->screenshot(screenshotPath("kiosk-operator-closed").string());
    EXPECT_EQ(kiosk->stop(), 0) << kiosk->output();
}

// The token is exchanged for a session at once: it is not in the field, in
// the tab's storage or in a cookie the page can read. A reload, a log-out
// and the idle time each end the session; the page is the public one then.
TEST_F(KioskScreen, TheOperatorSessionEndsWithReloadLogOutAndIdleTime) {
    const auto kiosk = serve({"--visitors", "1", "--duration", "90", "--serve-idle", "6"});
    browser_->open(kiosk->url());
    ASSERT_TRUE(browser_->waitFor("kiosk.connected", 20s)) << kiosk->output();

    openOperatorView(kiosk->token());
    ASSERT_TRUE(browser_->waitFor("kiosk.operator", 10s));
    EXPECT_EQ(text("answer"), "");
    EXPECT_EQ(browser_->evaluate("document.getElementById('token').value"), "");
    EXPECT_EQ(browser_->evaluate("JSON.stringify(sessionStorage) + JSON.stringify(localStorage) + "
                                 "document.cookie"),
              "{}{}");
    EXPECT_EQ(operatorStatus(), 200) << "the session's cookie goes with the page's requests";

    browser_->open(kiosk->url());
    ASSERT_TRUE(browser_->waitFor("kiosk.connected", 20s));
    EXPECT_EQ(browser_->evaluate("kiosk.operator"), false);
    EXPECT_EQ(browser_->evaluate(kOperatorContent), 0);
    EXPECT_EQ(operatorStatus(), 401) << "leaving the page ended the session";

    openOperatorView(kiosk->token());
    ASSERT_TRUE(browser_->waitFor("kiosk.operator", 10s));
    browser_->evaluate("document.getElementById('logout').click(); true");
    EXPECT_EQ(browser_->evaluate("kiosk.operator"), false);
    EXPECT_TRUE(
        browser_->waitFor("document.getElementById('answer').textContent === 'logged out'", 10s));
    EXPECT_TRUE(
        browser_->waitFor("fetch('/api/operator/status').then(r => r.status === 401)", 10s));

    // Idle: the view closes by itself once the server ended the session.
    openOperatorView(kiosk->token());
    ASSERT_TRUE(browser_->waitFor("kiosk.operator", 10s));
    EXPECT_TRUE(browser_->waitFor("!kiosk.operator", 30s)) << "still open after the idle time";
    EXPECT_EQ(browser_->evaluate(kOperatorContent), 0);
    EXPECT_EQ(text("answer"), "the operator session ended: log in again");
    browser_->screenshot(screenshotPath("kiosk-operator-idle").string());
    EXPECT_EQ(operatorStatus(), 401);
    EXPECT_EQ(kiosk->stop(), 0) << kiosk->output();
}

// Visitor 2's skin is elevated; visitor 3 walks up right after. Visitor 3
// never sees visitor 2's outcome, and while visitor 3 walks up and holds
// still the public page and its JSON hold nothing of an earlier person.
TEST_F(KioskScreen, TheNextVisitorNeverSeesTheVerdictOfTheOneBefore) {
    const auto kiosk = serve({"--visitors", "3", "--duration", "90"});
    browser_->open(kiosk->url());
    ASSERT_TRUE(browser_->waitFor("kiosk.connected", 20s)) << kiosk->output();
    // Every state the card shows, in order, and what the page and the public
    // JSON held at each; and whether the page ever lost the server (the
    // quiet time between two people must not cost the connection).
    browser_->evaluate(R"((() => {
        window.seen = [];
        window.lost = false;
        new MutationObserver(() => { lost = lost || document.body.classList.contains('lost'); })
            .observe(document.body, { attributes: true });
        const card = document.getElementById('card');
        const note = () => {
            const state = card.dataset.state;
            if (seen.length && seen[seen.length - 1].state === state) return;
            const entry = { state, page: document.body.innerText,
                            operatorContent: )" +
                       std::string(kOperatorContent) + R"( };
            seen.push(entry);
            fetch('/api/status').then(r => r.text()).then(t => { entry.json = t; });
        };
        note();
        new MutationObserver(note).observe(card, { attributes: true, childList: true,
                                                   subtree: true, characterData: true });
        return true;
    })())");
    const std::string afterElevated =
        "(() => { const i = seen.findIndex(e => e.state === 'elevated'); return i >= 0 ? "
        "seen.slice(i + 1) : []; })()";
    // Visitor 2 gone, visitor 3 walking up.
    ASSERT_TRUE(browser_->waitFor(afterElevated + ".some(e => e.state === 'nobody') && "
                                                  "document.getElementById('card').dataset.state "
                                                  "=== 'come-closer'",
                                  45s))
        << kiosk->output();
    browser_->screenshot(screenshotPath("kiosk-next-visitor").string());
    ASSERT_TRUE(browser_->waitFor(afterElevated + ".some(e => e.state === 'normal')", 30s))
        << kiosk->output();
    std::this_thread::sleep_for(500ms);  // the last status fetched

    const json later = browser_->evaluate(afterElevated);
    std::vector<std::string> states;
    for (const json& entry : later) {
        const std::string state = entry["state"];
        if (state == "normal") break;  // visitor 3's own outcome
        states.push_back(state);
        EXPECT_EQ(state.find("elevated"), std::string::npos);
        EXPECT_EQ(entry["page"].get<std::string>().find("Elevated"), std::string::npos) << state;
        EXPECT_EQ(entry["page"].get<std::string>().find("°C"), std::string::npos) << state;
        EXPECT_EQ(entry["operatorContent"], 0) << state;
        const json status = json::parse(entry.value("json", std::string("{}")));
        EXPECT_FALSE(status["person"].contains("verdict")) << status.dump();
        EXPECT_FALSE(status["person"].contains("estimate")) << status.dump();
    }
    // Visitor 2 left, visitor 3 came closer and held still: no verdict shown
    // in between.
    ASSERT_FALSE(states.empty());
    EXPECT_NE(std::find(states.begin(), states.end(), "come-closer"), states.end());
    EXPECT_EQ(states.back(), "hold-still");
    for (const std::string& state : states)
        EXPECT_TRUE(state == "nobody" || state == "come-closer" || state == "hold-still") << state;
    EXPECT_EQ(browser_->evaluate("lost"), false);
    EXPECT_EQ(kiosk->stop(), 0) << kiosk->output();
}

TEST_F(KioskScreen, ShowsTheLostServerAndReconnectsWhenItIsBack) {
    auto kiosk = serve({"--visitors", "1", "--duration", "90"});
    const int port = kiosk->port();
    browser_->open(kiosk->url());
    ASSERT_TRUE(browser_->waitFor("kiosk.connected && kiosk.frames > 0", 20s));
    EXPECT_FALSE(browser_->evaluate("document.body.classList.contains('lost')").get<bool>());
    openOperatorView(kiosk->token());
    ASSERT_TRUE(browser_->waitFor("kiosk.operator", 10s));

    EXPECT_EQ(kiosk->stop(), 0) << kiosk->output();
    EXPECT_TRUE(browser_->waitFor("document.body.classList.contains('lost')", 10s));
    EXPECT_NE(text("lost").find("lost"), std::string::npos);

    kiosk = serve({"--visitors", "1", "--duration", "90"}, port);
    ASSERT_TRUE(browser_->waitFor("kiosk.connected", 15s)) << kiosk->output();
    const long frames = framesShown();
    EXPECT_TRUE(browser_->waitFor("kiosk.frames > " + std::to_string(frames + 5), 15s))
        << kiosk->output();
    EXPECT_FALSE(browser_->evaluate("document.body.classList.contains('lost')").get<bool>());
    // The operator's session ended with the process: the view closed itself.
    EXPECT_TRUE(browser_->waitFor("!kiosk.operator", 15s));
    EXPECT_EQ(browser_->evaluate(kOperatorContent), 0);
}

}  // namespace
