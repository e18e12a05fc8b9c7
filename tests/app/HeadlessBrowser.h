// HeadlessBrowser: Debian's chromium, headless, driven over its DevTools
// protocol on a pipe (--remote-debugging-pipe: commands on its fd 3,
// answers on its fd 4, each message a JSON text ended by a zero byte).
// One page; JavaScript is evaluated in it and screenshots are taken of it.
#ifndef THERMAL_TESTS_HEADLESSBROWSER_H
#define THERMAL_TESTS_HEADLESSBROWSER_H

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace testing_support {

class HeadlessBrowser {
public:
    // The browser binary, or empty when none is installed.
    static std::string find();

    // Starts the browser with a fresh profile in profileDir and opens one
    // page of width x height; throws std::runtime_error when it cannot.
    HeadlessBrowser(const std::string& binary, const std::string& profileDir, int width,
                    int height);
    ~HeadlessBrowser();  // ends the browser
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    void open(const std::string& url);
    // The page's viewport from now on (a screen of that size).
    void resize(int width, int height);
    // The value of a JavaScript expression in the page (null on an
    // exception); promises are awaited.
    nlohmann::json evaluate(const std::string& expression);
    // Polls expression every 100 ms until it is true or timeout passed.
    bool waitFor(const std::string& expression, std::chrono::milliseconds timeout);
    // Writes a PNG of the page.
    void screenshot(const std::string& path);

private:
    nlohmann::json command(const std::string& method, const nlohmann::json& params,
                           bool onPage = true);
    void send(const nlohmann::json& message);
    nlohmann::json receive(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    std::string m_buffer;  // received bytes after the last whole message
    int m_nextId = 1;
    std::string m_session;  // the page's DevTools session
};

}  // namespace testing_support

#endif
