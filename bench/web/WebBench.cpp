// Figures of the kiosk screen's server:
//  1. the server's cost per frame (take the frame from the SDK's mailbox,
//     draw the marks, encode once at 160 x 120, 4:4:4, publish to all
//     clients): median and 99th percentile;
//  2. thermal-screen on the simulation, nobody in front, after the
//     start-up: with --serve and no client, with 1 and with 20 clients, each
//     measured side by side with a run without --serve over the same time. For each: the program's
//     CPU (all its threads, from the scheduler's nanosecond counts) in % of one core and per camera
//     frame, its threads' wake-ups per second, and with clients the share of the camera's frames
//     the clients received; then what each client beyond the first adds per camera frame (CPU
//     and wake-ups).
//  3. keep-alive: the time of a connection's first /api/status answer and of
//     its second one on the same connection (median and 99th percentile).
//
//   build/bench/web/web_bench [seconds per run, default 10]
#include <ModuleEmulator.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "ExecArgs.h"
#include "RawConnection.h"
#include "ServedKiosk.h"
#include "device/CameraFrames.h"
#include "device/SdkLibrary.h"
#include "web/LiveFeed.h"

namespace {

using namespace screen;
using Clock = std::chrono::steady_clock;

namespace fs = std::filesystem;

// The start-up is over: warmed up, corrected, ready.
constexpr int kSettleS = 5;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

// The encoder's work for each of 300 frames of the stand-in camera with a
// visitor in front, as its thread does it: wait for the frame in the SDK's
// mailbox, copy it out, draw, encode, publish.
void serverCostPerFrame(const LoadedLibraries& libs) {
    libs.scene.magsim_set_person(1, 500, 36500);
    const CameraFrames frames(libs.sdk);
    LiveFeed feed(frames);  // not started: publish() is called here directly
    feed.setMarks({GridBox{60, 30, 40, 20}, {{70, 40}, {90, 40}}});
    std::vector<double> costs;
    Frame frame;
    uint64_t sent = 0;
    while (costs.size() < 300) {
        if (!frames.next(sent, frame, std::chrono::milliseconds(1000))) continue;
        sent = frame.sequence;
        const auto start = Clock::now();
        frames.newest(frame);  // the copy out of the mailbox, as the encoder takes it
        feed.publish(frame);
        costs.push_back(micros(Clock::now() - start));
    }
    costs.erase(costs.begin(), costs.begin() + 25);  // warm-up
    std::printf("server cost per frame (%dx%d, 4:4:4, encoded once): median %.0f us, p99 %.0f us\n",
                frame.width, frame.height, percentile(costs, 0.5), percentile(costs, 0.99));
}

// What the scheduler counted for each thread of a process so far.
struct ThreadCounts {
    double cpuS = 0.0;        // time on a CPU
    long wakeUps = 0;         // voluntary context switches: each a sleep, then a wake-up
    double serverCpuS = 0.0;  // of it, the kiosk screen's own threads
};

// The threads that exist only with --serve: the live feed's encoder, the
// HTTP server's and its request watchdog (unnamed threads of the library's
// would be MHD-...).
bool serverThread(const std::string& name) {
    return name == "kiosk-encoder" || name == "kiosk-web" || name == "kiosk-deadline" ||
           name.rfind("MHD-", 0) == 0;
}

std::map<std::string, ThreadCounts> threadCounts(pid_t pid) {
    std::map<std::string, ThreadCounts> threads;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
        ThreadCounts& counts = threads[task.path().filename().string()];
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        if (schedstat >> ns) counts.cpuS = ns / 1e9;
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (serverThread(name)) counts.serverCpuS = counts.cpuS;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                counts.wakeUps = std::stol(line.substr(line.find(':') + 1));
    }
    return threads;
}

// The counts between two looks, thread by thread: a thread that ended
// meanwhile is left out, one that started counts from its start.
ThreadCounts added(const std::map<std::string, ThreadCounts>& before,
                   const std::map<std::string, ThreadCounts>& after) {
    ThreadCounts sum;
    for (const auto& [thread, counts] : after) {
        const auto earlier = before.find(thread);
        const ThreadCounts start = earlier == before.end() ? ThreadCounts{} : earlier->second;
        sum.cpuS += counts.cpuS - start.cpuS;
        sum.wakeUps += counts.wakeUps - start.wakeUps;
        sum.serverCpuS += counts.serverCpuS - start.serverCpuS;
    }
    return sum;
}

struct ClientCount {
    long received = 0;
    uint64_t first = 0, last = 0;  // frame sequence numbers seen
};

// Reads count image streams of port until stopped; counts the frames read
// while counting is on.
class Clients {
public:
    Clients(int port, int count) : m_counts(count) {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, port, i] { read(port, m_counts[i]); });
    }
    ~Clients() {
        m_reading = false;
        for (std::thread& t : m_threads) t.join();
    }
    void count(bool on) { m_counting = on; }
    // The lowest share of the camera's frames a client received, in %, and
    // the camera's frames meanwhile (client 1's sequence numbers).
    std::pair<double, uint64_t> lowestShare() const {
        double lowest = 100.0;
        for (const ClientCount& c : m_counts) {
            const double camera = static_cast<double>(c.last - c.first + 1);
            lowest = std::min(lowest, c.received > 0 ? 100.0 * c.received / camera : 0.0);
        }
        return {lowest, m_counts[0].received > 0 ? m_counts[0].last - m_counts[0].first + 1 : 0};
    }

private:
    void read(int port, ClientCount& c) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10, 0);
        std::string tail;
        client.Get("/stream.mjpeg", [&](const char* data, size_t size) {
            tail.append(data, size);
            static const std::string mark = "X-Frame-Sequence: ";
            size_t scanned = 0, at = 0;
            while ((at = tail.find(mark, scanned)) != std::string::npos) {
                const size_t end = tail.find('\r', at);
                if (end == std::string::npos) break;  // the number is not complete yet
                if (m_counting) {
                    c.last = std::stoull(tail.substr(at + mark.size()));
                    if (c.first == 0) c.first = c.last;
                    ++c.received;
                }
                scanned = end;
            }
            // Keep an unfinished mark, or what could be the start of one.
            const size_t partial = tail.size() >= mark.size() ? tail.size() - mark.size() + 1 : 0;
            tail.erase(0, at != std::string::npos ? at : std::max(scanned, partial));
            return m_reading.load();
        });
    }

    std::vector<ClientCount> m_counts;
    std::atomic<bool> m_counting{false}, m_reading{true};
    std::vector<std::thread> m_threads;
};

// thermal-screen without --serve, its output discarded.
pid_t startPlain(const std::vector<std::string>& args) {
    std::vector<std::string> all = {THERMAL_SCREEN_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        testing_support::execArgs(all);
    }
    return pid;
}

struct RunFigures {
    double cpuPercent = 0.0;
    double wakeUpsPerS = 0.0;
    double serverPercent = 0.0;  // the kiosk screen's own threads
};

// The counts of each process over the same seconds, with clients counting
// meanwhile: measured side by side, the runs share the machine's load.
std::vector<RunFigures> measure(const std::vector<pid_t>& pids, int seconds, Clients* clients) {
    std::vector<std::map<std::string, ThreadCounts>> before;
    for (const pid_t pid : pids) before.push_back(threadCounts(pid));
    if (clients) clients->count(true);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (clients) clients->count(false);
    std::vector<RunFigures> figures;
    for (size_t i = 0; i < pids.size(); ++i) {
        const ThreadCounts sum = added(before[i], threadCounts(pids[i]));
        figures.push_back({sum.cpuS / seconds * 100.0, static_cast<double>(sum.wakeUps) / seconds,
                           sum.serverCpuS / seconds * 100.0});
    }
    return figures;
}

void printRun(const char* name, const RunFigures& run, double framesPerS, const RunFigures& plain) {
    std::printf(
        "%-20s CPU %5.2f %% of one core (%+.2f %% over the run without --serve beside it, "
        "%+.3f ms per camera frame); its server threads %.3f %% (%.3f ms per frame); %4.0f "
        "wake-ups/s (%+.0f)\n",
        name, run.cpuPercent, run.cpuPercent - plain.cpuPercent,
        (run.cpuPercent - plain.cpuPercent) * 10.0 / framesPerS, run.serverPercent,
        run.serverPercent * 10.0 / framesPerS, run.wakeUpsPerS,
        run.wakeUpsPerS - plain.wakeUpsPerS);
}

// One whole answer (headers, and a body of Content-Length bytes).
bool readAnswer(testing_support::RawConnection& connection) {
    std::string text = connection.read(std::chrono::seconds(5), "\r\n\r\n");
    const size_t end = text.find("\r\n\r\n"), length = text.find("Content-Length: ");
    if (end == std::string::npos || length == std::string::npos) return false;
    const size_t total = end + 4 + std::stoul(text.substr(length + 16));
    while (text.size() < total && !connection.closedByServer())
        text += connection.read(std::chrono::seconds(5), "");
    return text.size() >= total;
}

void keepAlive(const testing_support::ServedKiosk& kiosk, int rounds) {
    const std::string request =
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kiosk.port()) + "\r\n\r\n";
    std::vector<double> first, second;
    for (int i = 0; i < rounds; ++i) {
        testing_support::RawConnection connection(kiosk.port());
        for (std::vector<double>* times : {&first, &second}) {
            const Clock::time_point start = Clock::now();
            if (!connection.send(request) || !readAnswer(connection)) {
                std::printf("keep-alive: answer %zu of round %d failed\n", times->size() + 1, i);
                return;
            }
            times->push_back(micros(Clock::now() - start));
        }
    }
    std::printf(
        "keep-alive, %d connections: first answer median %.0f us (99th %.0f us), second answer "
        "on the same connection median %.0f us (99th %.0f us)\n",
        rounds, percentile(first, 0.5), percentile(first, 0.99), percentile(second, 0.5),
        percentile(second, 0.99));
}

void thermalScreenRuns(const std::string& folder, int seconds) {
    // Nobody in front for the whole run, with and without --serve alike (with
    // --serve a scenario starts over when it ends): the reference source of
    // the default scenario, and one visitor long after the run.
    const std::string scenario = folder + "/nobody.scenario";
    std::ofstream(scenario) << "reference temp=35.00 x=150 y=10\nvisitor at=3600\n";
    const std::vector<std::string> args = {
        "--scenario",  scenario,
        "--duration",  std::to_string(kSettleS + 3 * seconds + 10),
        "--snapshots", folder + "/snapshots"};
    const pid_t plainPid = startPlain(args);
    testing_support::ServedKiosk kiosk(THERMAL_SCREEN_BINARY, folder, args);
    std::this_thread::sleep_for(std::chrono::seconds(kSettleS));
    std::vector<RunFigures> idle = measure({plainPid, kiosk.pid()}, seconds, nullptr);
    keepAlive(kiosk, 500);
    // Each run with clients beside the run without --serve.
    std::vector<RunFigures> watched[2];
    double lowest[2] = {0, 0}, framesPerS = 25.0;
    const int counts[2] = {1, 20};
    for (int i = 0; i < 2; ++i) {
        Clients clients(kiosk.port(), counts[i]);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        watched[i] = measure({plainPid, kiosk.pid()}, seconds, &clients);
        const auto [share, frames] = clients.lowestShare();
        lowest[i] = share;
        if (i == 0) framesPerS = static_cast<double>(frames) / seconds;
    }
    kiosk.stop();
    kill(plainPid, SIGTERM);
    waitpid(plainPid, nullptr, 0);
    std::printf("thermal-screen on the simulation, %d s each, camera %.1f frames/s:\n", seconds,
                framesPerS);
    printRun("without --serve", idle[0], framesPerS, idle[0]);
    printRun("--serve, no client", idle[1], framesPerS, idle[0]);
    printRun("--serve, 1 client", watched[0][1], framesPerS, watched[0][0]);
    printRun("--serve, 20 clients", watched[1][1], framesPerS, watched[1][0]);
    std::printf(
        "lowest share of the camera's frames received: %.1f %% (1 client), %.1f %% "
        "(20 clients)\n",
        lowest[0], lowest[1]);
    const auto overPlain = [](const std::vector<RunFigures>& run) {
        return RunFigures{run[1].cpuPercent - run[0].cpuPercent,
                          run[1].wakeUpsPerS - run[0].wakeUpsPerS, 0.0};
    };
    const RunFigures one = overPlain(watched[0]), twenty = overPlain(watched[1]);
    std::printf(
        "each client beyond the first: %+.4f ms of CPU and %+.2f wake-ups per camera frame\n",
        (twenty.cpuPercent - one.cpuPercent) * 10.0 / framesPerS / 19,
        (twenty.wakeUpsPerS - one.wakeUpsPerS) / framesPerS / 19);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    {
        const LoadedLibraries libs = loadLibraries("", "", true);
        sim::ModuleEmulator emulator;
        emulator.start();
        libs.sdk.SetModulePort(emulator.devicePath().c_str());
        libs.sdk.Start();
        serverCostPerFrame(libs);
        libs.sdk.Stop();
    }
    const std::string folder =
        (fs::temp_directory_path() / ("web-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(folder);
    thermalScreenRuns(folder, seconds);
    fs::remove_all(folder);
    return 0;
}
