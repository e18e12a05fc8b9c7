/*
 * Starts the kiosk program as a child process and learns from its output where it serves. The
 * constructor forks, sends the child's output to a file and polls that file until the start line
 * is complete, the child has ended or the time is up. URL, port and token all come from that line,
 * so they are set once the constructor returns. A pid of -1 marks a child that was already waited
 * for, so that stop() and the destructor do not signal it again.
 */
#include "ServedKiosk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ExecArgs.h"

namespace testing_support {

namespace {

constexpr auto kServeTimeout = std::chrono::seconds(20);

}  // namespace

ServedKiosk::ServedKiosk(const std::string& binary, const std::string& folder,
                         std::vector<std::string> args, int port, const std::string& address)
    : m_outPath(folder + "/kiosk-" + std::to_string(port) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                ".txt") {
    args.insert(args.begin(), {binary, "--serve", address + ":" + std::to_string(port)});
    m_pid = fork();
    if (m_pid == 0) {
        const int out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves without running the exit handlers and flushing the stream buffers copied
        // from the parent.
        if (out < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execArgs(args);
    }
    // "web  serving  http://HOST:PORT/  operator token in PATH" (or
    // "... from FILE", "... from the command line")
    const std::string serving = "serving     http", token = "operator token ", inFile = "in ";
    const auto deadline = std::chrono::steady_clock::now() + kServeTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = output();
        // If the first search fails, at is npos and the second search fails too, so the check of
        // end covers both.
        const size_t at = text.find(serving), tokenAt = text.find(token, at);
        const size_t end = tokenAt == std::string::npos ? tokenAt : text.find('\n', tokenAt);
        if (end != std::string::npos) {
            // The search text ends in "http", so stepping back 4 characters lands on the URL's
            // start.
            const size_t urlAt = at + serving.size() - 4;
            m_servedUrl = text.substr(urlAt, text.find(' ', urlAt) - urlAt);
            m_port = std::stoi(m_servedUrl.substr(m_servedUrl.rfind(':') + 1));
            const size_t where = tokenAt + token.size();
            if (text.compare(where, inFile.size(), inFile) == 0) {
                std::ifstream tokenFile(
                    text.substr(where + inFile.size(), end - where - inFile.size()));
                std::getline(tokenFile, m_token);
            }
            return;
        }
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("thermal-screen did not serve: " + output());
}

ServedKiosk::~ServedKiosk() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

std::string ServedKiosk::output() const {
    std::ifstream in(m_outPath);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int ServedKiosk::stop() {
    if (m_pid <= 0) return -1;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
