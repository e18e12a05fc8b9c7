// thermal-screen --serve as the network sees it: on both IP stacks, and
// scraped by a real Prometheus (Debian's prometheus) as the README shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "ExecArgs.h"
#include "RawConnection.h"
#include "ServedKiosk.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::RawConnection;
using testing_support::ServedKiosk;
using testing_support::statusOf;
using namespace std::chrono_literals;

class KioskNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("kiosk-network-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::unique_ptr<ServedKiosk> serve(const std::string& address, int port = 0) {
        return std::make_unique<ServedKiosk>(THERMAL_SCREEN_BINARY, folder_.string(),
                                             std::vector<std::string>{"--duration", "120"}, port,
                                             address);
    }

    fs::path folder_;
};

int statusFrom(int port, const std::string& source, const std::string& host) {
    RawConnection connection(port, source);
    connection.send("GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    return statusOf(connection.read(5s, "\r\n"));
}

TEST_F(KioskNetwork, ServesBothStacksAndPrintsAddressesInBrackets) {
    const auto dual = serve("[::]");
    const std::string port = std::to_string(dual->port());
    EXPECT_EQ(dual->servedUrl(), "http://[::]:" + port + "/");
    EXPECT_EQ(statusFrom(dual->port(), "127.0.0.1", "localhost:" + port), 200);
    EXPECT_EQ(statusFrom(dual->port(), "127.0.0.1", "127.0.0.1:" + port), 200);
    EXPECT_EQ(statusFrom(dual->port(), "::1", "[::1]:" + port), 200);
    EXPECT_EQ(statusFrom(dual->port(), "::1", "localhost:" + port), 200);

    const auto loopback6 = serve("[::1]");
    const std::string port6 = std::to_string(loopback6->port());
    EXPECT_EQ(loopback6->servedUrl(), "http://[::1]:" + port6 + "/");
    EXPECT_EQ(statusFrom(loopback6->port(), "::1", "[::1]:" + port6), 200);

    const auto bare = serve("::");
    EXPECT_EQ(statusFrom(bare->port(), "127.0.0.1", "localhost:" + std::to_string(bare->port())),
              200);
}

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

std::string readme() {
    std::ifstream in(THERMAL_README);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A Prometheus server of its own, on a free loopback port.
class Prometheus {
public:
    Prometheus(const fs::path& folder, const std::string& config) : m_port(freePort()) {
        std::ofstream(folder / "prometheus.yml") << config;
        std::vector<std::string> args = {
            "/usr/bin/prometheus", "--config.file=" + (folder / "prometheus.yml").string(),
            "--storage.tsdb.path=" + (folder / "data").string(),
            "--web.listen-address=127.0.0.1:" + std::to_string(m_port)};
        const std::string log = (folder / "prometheus.log").string();
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            testing_support::execArgs(args);
        }
    }
    ~Prometheus() {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    // The value of `up` for the job's target; "" while it has none.
    std::string up(const std::string& job) const {
        httplib::Client client("127.0.0.1", m_port);
        const auto answer = client.Get("/api/v1/query?query=up%7Bjob%3D%22" + job + "%22%7D");
        if (!answer || answer->status != 200) return "";
        const json result = json::parse(answer->body, nullptr, false)["data"]["result"];
        if (!result.is_array() || result.empty()) return "";
        return result[0]["metric"]["instance"].get<std::string>() + " " +
               result[0]["value"][1].get<std::string>();
    }

private:
    int m_port;
    pid_t m_pid = -1;
};

// The README's scrape configuration and --serve, word for word but for the
// kiosks' names and port: its hall-N.local:8080 become this machine's host
// name and a free port (there is no mDNS here, and 8080 may be taken).
TEST_F(KioskNetwork, PrometheusScrapesTheReadmesTargetsByHostName) {
    ASSERT_TRUE(fs::exists("/usr/bin/prometheus")) << "Debian's prometheus is a test package";
    const std::string text = readme();
    std::smatch config, serveOption;
    ASSERT_TRUE(std::regex_search(text, config, std::regex("```yaml\n(scrape_configs:[^`]*)```")));
    ASSERT_TRUE(
        std::regex_search(text, serveOption, std::regex("\\(`--serve ([0-9.]+):8080` makes")));
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const int port = freePort();
    const std::string target = std::string(name) + ":" + std::to_string(port);
    const std::string scrape =
        std::regex_replace(config[1].str(), std::regex(R"(\[("hall-[0-9]+\.local:8080"(, )?)+\])"),
                           "[\"" + target + "\"]");
    ASSERT_NE(scrape.find(target), std::string::npos) << scrape;
    const std::regex job("job_name: (\\S+)");
    std::smatch jobName;
    ASSERT_TRUE(std::regex_search(scrape, jobName, job));

    const auto kiosk = serve(serveOption[1].str(), port);
    const Prometheus prometheus(folder_, scrape);
    std::string up;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        up = prometheus.up(jobName[1].str());
        if (!up.empty()) break;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(up, target + " 1") << kiosk->output();
}

}  // namespace
