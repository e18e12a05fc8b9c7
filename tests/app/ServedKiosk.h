// ServedKiosk: thermal-screen with --serve as a child process on the
// simulation, its standard output in a file; ready once it printed the
// address it serves.
#ifndef THERMAL_TESTS_SERVEDKIOSK_H
#define THERMAL_TESTS_SERVEDKIOSK_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class ServedKiosk {
public:
    // Runs thermal-screen in folder with args and --serve ADDRESS:port
    // (0: a free one; address as --serve takes it, "[::1]"); throws
    // std::runtime_error when it does not serve within a few seconds.
    ServedKiosk(const std::string& binary, const std::string& folder, std::vector<std::string> args,
                int port = 0, const std::string& address = "127.0.0.1");
    ~ServedKiosk();  // kills it when still running
    ServedKiosk(const ServedKiosk&) = delete;
    ServedKiosk& operator=(const ServedKiosk&) = delete;

    int port() const { return m_port; }
    // The token it made and wrote to a file (empty when it was given one).
    const std::string& token() const { return m_token; }
    pid_t pid() const { return m_pid; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // The URL of its start line ("http://[::1]:PORT/").
    const std::string& servedUrl() const { return m_servedUrl; }
    // What it printed so far.
    std::string output() const;
    // Ends it as Ctrl-C does and waits; its exit status (-1: by a signal).
    int stop();

private:
    pid_t m_pid = -1;
    std::string m_outPath;
    int m_port = 0;
    std::string m_servedUrl;
    std::string m_token;
};

}  // namespace testing_support

#endif
