// Figures of the records and the fleet:
//  1. records per second the database sustains (WAL, one transaction each)
//     and the keeper's cost per record on the main thread: median, 99th
//     percentile, worst;
//  2. the backlog of a 10 minute outage at one screening every 3 s (200
//     records): the time from the publisher's start to an empty outbox, on
//     a mosquitto broker of its own;
//  3. the publishing cost per record, from a backlog of 2000;
//  4. thermal-screen's CPU over an idle stretch with --mqtt connected and
//     without it, both running at once.
//
//   build/bench/fleet/fleet_bench [folder for the databases, default: the
//   current folder] [idle seconds, default 20]
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fleet/MqttPublisher.h"
#include "records/RecordKeeper.h"
#include "records/WalCheckpointer.h"

namespace {

using namespace screen;
namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;

double seconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

pid_t spawn(std::vector<std::string> args, const std::string& out = "/dev/null") {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid, int sig = SIGTERM) {
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
}

// A broker on a free port, as the tests start one.
class Broker {
public:
    explicit Broker(const fs::path& folder) : m_port(freePort()) {
        const fs::path config = folder / "mosquitto.conf";
        std::ofstream(config) << "user " << (getuid() == 0 ? "root" : getlogin()) << "\nlistener "
                              << m_port << " 127.0.0.1\nallow_anonymous true\nlog_dest none\n";
        m_pid = spawn({"mosquitto", "-c", config.string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Broker() { stop(m_pid); }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port) + "/bench"; }

private:
    int m_port;
    pid_t m_pid;
};

ScreeningOutcome sampleOutcome(int n) {
    ScreeningOutcome o;
    o.atS = n * 3.0;
    o.person = n;
    o.verdict = n % 10 ? ScreeningVerdict::Normal : ScreeningVerdict::Elevated;
    o.site = "inner canthi";
    o.siteC = 36.1;
    o.estimateC = 36.8;
    o.thresholdC = 37.5;
    o.lowC = 35.0;
    o.rule = "absolute";
    o.reference = "ok";
    o.distanceMm = 500;
    return o;
}

// Records written through the keeper as the kiosk writes them: the log is
// copied back into the database on the checkpointer's thread.
std::vector<double> writeRecords(const fs::path& file, int count) {
    RecordStore store(file.string());
    store.setAutoCheckpoint(false);
    const WalCheckpointer checkpointer(file.string());
    Console console;
    RecordKeeper keeper(store, 30, console);
    keeper.setFacts({"bench", "10202", "1.0.5", "160Core-1"});
    std::vector<double> costs;
    for (int n = 1; n <= count; ++n) {
        const auto start = BenchClock::now();
        keeper.onOutcome(sampleOutcome(n));
        costs.push_back(seconds(BenchClock::now() - start) * 1000.0);
    }
    return costs;
}

void recordsPerSecond(const fs::path& folder) {
    constexpr int kRecords = 3000;
    const auto start = BenchClock::now();
    const std::vector<double> costs = writeRecords(folder / "write.db", kRecords);
    const double elapsed = seconds(BenchClock::now() - start);
    std::printf("records: %d in %.2f s = %.0f records/s (WAL, one transaction each, in %s)\n",
                kRecords, elapsed, kRecords / elapsed, folder.c_str());
    const long over = std::count_if(costs.begin(), costs.end(), [](double ms) { return ms > 1.0; });
    std::printf(
        "records: main-thread cost per record median %.3f ms, p99 %.3f ms, worst %.3f ms; "
        "%ld of %d over 1 ms\n",
        percentile(costs, 0.5), percentile(costs, 0.99), percentile(costs, 1.0), over, kRecords);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The publisher's time from its start to an empty outbox of backlog records.
void drain(const fs::path& folder, const Broker& broker, int backlog, const char* what) {
    const fs::path file = folder / ("drain-" + std::to_string(backlog) + ".db");
    writeRecords(file, backlog);
    Console console;
    std::atomic<int> acknowledged{0};
    MqttPublisher::Settings settings;
    settings.url = parseMqttUrl(broker.url());
    settings.kioskId = "bench";
    settings.recordsPath = file.string();
    settings.onAcknowledged = [&] { ++acknowledged; };
    const double cpuBefore = cpuSeconds();
    const auto start = BenchClock::now();
    {
        MqttPublisher publisher(settings, console);
        while (acknowledged < backlog && BenchClock::now() - start < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double elapsed = seconds(BenchClock::now() - start);
        const double cpu = cpuSeconds() - cpuBefore;
        std::printf(
            "%s: %d of %d records acknowledged in %.3f s (connect included), "
            "%.3f ms and %.3f ms CPU per record\n",
            what, acknowledged.load(), backlog, elapsed, elapsed * 1000.0 / backlog,
            cpu * 1000.0 / backlog);
    }
}

// CPU seconds of pid so far, from /proc/pid/stat.
double processCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return double(utime + stime) / sysconf(_SC_CLK_TCK);
}

pid_t startScreen(const fs::path& folder, const std::vector<std::string>& extra, double lengthS) {
    fs::create_directories(folder);
    std::vector<std::string> args = {THERMAL_SCREEN_BINARY,
                                     "--visitors",
                                     "1",
                                     "--duration",
                                     std::to_string(lengthS),
                                     "--records",
                                     (folder / "idle.db").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return spawn(args, (folder / "out.txt").string());
}

// thermal-screen on the simulation after its one visitor, without and with
// --mqtt, both at once (so that both see the same machine): their CPU shares
// over idleS seconds.
std::pair<double, double> idleShares(const fs::path& folder, const std::string& url, double idleS) {
    const pid_t without = startScreen(folder / "plain", {}, idleS + 20);
    const pid_t with = startScreen(folder / "mqtt", {"--mqtt", url}, idleS + 20);
    std::this_thread::sleep_for(std::chrono::seconds(12));  // started, visitor gone
    const double withoutBefore = processCpu(without), withBefore = processCpu(with);
    const auto start = BenchClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleS));
    const double elapsed = seconds(BenchClock::now() - start);
    const std::pair<double, double> shares = {
        (processCpu(without) - withoutBefore) / elapsed * 100.0,
        (processCpu(with) - withBefore) / elapsed * 100.0};
    stop(without, SIGINT);
    stop(with, SIGINT);
    return shares;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    const double idleS = argc > 2 ? std::atof(argv[2]) : 20.0;
    const fs::path folder = base / ("fleet-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    recordsPerSecond(folder);
    {
        const Broker broker(folder);
        drain(folder, broker, 200, "backlog of a 10 min outage");
        drain(folder, broker, 2000, "publishing");
        const auto [without, with] = idleShares(folder, broker.url(), idleS);
        std::printf(
            "idle CPU of thermal-screen over %.0f s: %.2f %% of a core without --mqtt, "
            "%.2f %% with it connected: %+.2f %%\n",
            idleS, without, with, with - without);
    }
    fs::remove_all(folder);
    return 0;
}
