/*
 * Drives a Chromium process over a pair of pipes with JSON messages, each ended by a zero byte.
 * The constructor forks the browser, opens a page and attaches to it, and later page commands
 * carry the session id obtained there. Every operation goes through one synchronous command path
 * that sends a request and reads until the answer with the same id arrives. Bytes read beyond one
 * message stay in a shared buffer for the next read, so the object suits one caller at a time.
 */
#include "HeadlessBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ExecArgs.h"

namespace testing_support {

namespace {

using nlohmann::json;

constexpr auto kCommandTimeout = std::chrono::seconds(30);

std::string decodeBase64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) continue;  // '=' and line breaks
        // Old bits shifted out at the top have already been written. For "TWFu", T (19) and W (22)
        // give 1238 with 12 bits pending; shifting right by 4 yields 77, "M", and leaves 4 bits
        // for the next byte.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Moves fd to a number above the ones the child rearranges.
int above(int fd) {
    // The child puts its pipe ends on descriptors 3 and 4, so an end already sitting there could
    // be overwritten by the first dup2. Numbers from 10 up rule that out, and close-on-exec keeps
    // these originals out of the browser.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

}  // namespace

std::string HeadlessBrowser::find() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(path, X_OK) == 0) return path;
    return {};
}

HeadlessBrowser::HeadlessBrowser(const std::string& binary, const std::string& profileDir,
                                 int width, int height) {
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) throw std::runtime_error("pipe failed");
    const int commandRead = above(commands[0]), answerWrite = above(answers[1]);
    m_toBrowser = above(commands[1]);
    m_fromBrowser = above(answers[0]);
    std::vector<std::string> args = {
        binary,
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profileDir,
        "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
    // The sandbox needs an unprivileged user; as root it cannot start.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    m_pid = fork();
    if (m_pid == 0) {
        // A process group of its own lets the destructor kill the browser together with its helper
        // processes.
        setpgid(0, 0);
        // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes
        // answers to 4. dup2 clears close-on-exec on the copies, so they survive the exec.
        dup2(commandRead, 3);
        dup2(answerWrite, 4);
        const int quiet = ::open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execArgs(args);
    }
    // The parent must drop the child's ends; while it held the write end itself, a browser that
    // died would never show up as end of file.
    close(commandRead);
    close(answerWrite);
    if (m_pid < 0) throw std::runtime_error("fork failed");
    // No session exists yet, so these two commands address the browser itself. The flat mode lets
    // later messages name their session in a top-level field.
    const json target = command("Target.createTarget", {{"url", "about:blank"}}, false);
    const json attached = command("Target.attachToTarget",
                                  {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
    m_session = attached.at("sessionId").get<std::string>();
    command("Page.enable", json::object());
    resize(width, height);
}

void HeadlessBrowser::resize(int width, int height) {
    command("Emulation.setDeviceMetricsOverride",
            {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

HeadlessBrowser::~HeadlessBrowser() {
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        // Covers a child that has not yet reached setpgid, when the group does not exist.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    close(m_toBrowser);
    close(m_fromBrowser);
}

void HeadlessBrowser::send(const json& message) {
    // The JSON text escapes control characters, so the zero byte can only be the terminator.
    const std::string text = message.dump() + '\0';
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(m_toBrowser, text.data() + written, text.size() - written);
        if (n <= 0) throw std::runtime_error("the browser's command pipe closed");
        written += static_cast<size_t>(n);
    }
}

json HeadlessBrowser::receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const size_t end = m_buffer.find('\0');
        if (end != std::string::npos) {
            const std::string message = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return json::parse(message);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{m_fromBrowser, POLLIN, 0};
        // Only the time left until the deadline is waited for, so a stream of events cannot extend
        // it.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("the browser did not answer in time");
        char chunk[65536];
        const ssize_t n = read(m_fromBrowser, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("the browser ended");
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

json HeadlessBrowser::command(const std::string& method, const json& params, bool onPage) {
    const int id = m_nextId++;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (onPage) message["sessionId"] = m_session;
    send(message);
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
    for (;;) {
        const json answer = receive(deadline);
        // This also discards a late answer to an earlier command that timed out.
        if (!answer.contains("id") || answer["id"] != id) continue;  // an event
        if (answer.contains("error"))
            throw std::runtime_error(method + ": " + answer["error"].dump());
        return answer.value("result", json::object());
    }
}

// Returns when the navigation is answered, which can be before the page has loaded; use waitFor
// for content.
void HeadlessBrowser::open(const std::string& url) { command("Page.navigate", {{"url", url}}); }

// Promises are awaited. A thrown exception and a result without a value, such as undefined, both
// come back as null.
json HeadlessBrowser::evaluate(const std::string& expression) {
    const json result =
        command("Runtime.evaluate",
                {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails")) return nullptr;
    return result.at("result").value("value", json());
}

bool HeadlessBrowser::waitFor(const std::string& expression, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Only a JSON true counts, not a truthy value such as 1. The expression runs at least once
        // even with a zero timeout, and a slow evaluation can overrun the timeout, as it has its
        // own command limit.
        if (evaluate(expression) == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void HeadlessBrowser::screenshot(const std::string& path) {
    const json shot = command("Page.captureScreenshot", {{"format", "png"}});
    std::ofstream(path, std::ios::binary) << decodeBase64(shot.at("data").get<std::string>());
}

}  // namespace testing_support
