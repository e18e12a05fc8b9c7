// Turns on one peripheral: unpaced version requests from 1, 4 and 16 host
// threads against the module emulator, through the SDK's module device
// (requests served in arrival order), side by side with a raw client that
// writes the request and reads the reply itself under a plain mutex.
// Prints, for each: process CPU per request, context switches per request
// (voluntary and involuntary) and requests per second. The emulator runs in
// a child process, so the figures are the client's own.
//
// The figures are medians over rounds that take 1, 4 and 16 threads in turn
// (the module device, then the raw client), so that a drift of the machine
// between the thread counts does not show as a ratio between them.
//
// Target: CPU per request at 16 threads at most 1.5 times the one-thread
// figure, through the module device. Exits 0 unless --strict is given and
// the target is missed.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FTDICommand.h"
#include "ModuleEmulator.h"
#include "QorTCMUpdaterDevice.h"
#include "SdkLog.h"
#include "ThermalTCMDevice.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr double RUN_SECONDS = 1.0;
constexpr int ROUNDS = 5;
constexpr std::array<int, 3> THREAD_COUNTS = {1, 4, 16};

// The module emulator in a child process forked before any thread starts.
// The child serves until its pipe to the parent closes.
class EmulatorProcess {
public:
    EmulatorProcess() {
        int toParent[2], fromParent[2];
        if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toParent[0]);
            ::close(fromParent[1]);
            serve(toParent[1], fromParent[0]);
        }
        ::close(toParent[1]);
        ::close(fromParent[0]);
        m_fdParent = fromParent[1];
        char path[256] = {};
        const ssize_t n = ::read(toParent[0], path, sizeof path - 1);
        ::close(toParent[0]);
        if (n > 0) m_strPath.assign(path, static_cast<size_t>(n));
    }
    ~EmulatorProcess() {
        if (m_fdParent >= 0) ::close(m_fdParent);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    const std::string& devicePath() const { return m_strPath; }

private:
    [[noreturn]] static void serve(int toParent, int fromParent) {
        sim::ModuleEmulator::Options options;
        options.proximityPeriodMs = 0;
        sim::ModuleEmulator emulator(options);
        if (emulator.start()) {
            const std::string path = emulator.devicePath();
            if (::write(toParent, path.data(), path.size()) < 0) ::_exit(1);
        }
        ::close(toParent);
        char byte;
        while (::read(fromParent, &byte, 1) > 0) {
        }
        emulator.stop();
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_fdParent = -1;
    std::string m_strPath;
};

struct Usage {
    double cpuSeconds;
    long switches;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

Usage usageNow() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

struct Figures {
    double cpuUsPerRequest;
    double switchesPerRequest;
    double requestsPerSecond;
};

// Runs ask() on threads threads for RUN_SECONDS; ask returns false on a
// failed request.
template <class Ask>
Figures measure(int threads, Ask ask) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            while (!stop.load()) (ask() ? done : failed).fetch_add(1);
        });
    const Usage before = usageNow();
    const auto start = Clock::now();
    go.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(RUN_SECONDS));
    stop.store(true);
    for (std::thread& worker : workers) worker.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage after = usageNow();
    const double n = static_cast<double>(std::max(1L, done.load()));
    if (failed.load() != 0) std::printf("  (%ld requests failed)\n", failed.load());
    return {(after.cpuSeconds - before.cpuSeconds) * 1e6 / n,
            static_cast<double>(after.switches - before.switches) / n, done.load() / wall};
}

// The raw client: one request at a time under a std::mutex, the reply read
// on the requesting thread.
class RawClient {
public:
    explicit RawClient(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)),
          m_request(FTDICommand(MAINCMD_TCM, SUBCMD_GET_VERSION, 1).getCommand()) {
        termios tty{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &tty) == 0) {
            ::cfmakeraw(&tty);
            ::tcsetattr(m_fd, TCSANOW, &tty);
        }
    }
    ~RawClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ask() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (::write(m_fd, m_request.data(), m_request.size()) !=
            static_cast<ssize_t>(m_request.size()))
            return false;
        return readReply();
    }

private:
    // Reads one whole frame: the header's length says how many bytes follow.
    bool readReply() {
        unsigned char buffer[256];
        size_t have = 0, need = FTDI_HEADER_LENGTH;
        while (have < need) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) <= 0) return false;
            const ssize_t n = ::read(m_fd, buffer + have, need - have);
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
            if (have >= FTDI_HEADER_LENGTH)
                need = std::min(sizeof buffer,
                                FTDI_HEADER_LENGTH + ((size_t{buffer[1]} << 8) | buffer[2]));
        }
        return true;
    }

    std::mutex m_mutex;
    int m_fd;
    Bytes m_request;
};

// The host's log callback: takes the lines and drops them.
void dropLine(int, const char*) {}

// One client's figures of every round, per thread count.
using Rounds = std::array<std::vector<Figures>, THREAD_COUNTS.size()>;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median of one figure over the rounds of one thread count.
template <class Field>
double medianOf(const std::vector<Figures>& rounds, Field field) {
    std::vector<double> values;
    for (const Figures& f : rounds) values.push_back(f.*field);
    return median(values);
}

void print(const char* client, const Rounds& rounds) {
    for (size_t i = 0; i < THREAD_COUNTS.size(); ++i)
        std::printf("  %-14s %7d %14.1f %12.2f %12.0f\n", client, THREAD_COUNTS[i],
                    medianOf(rounds[i], &Figures::cpuUsPerRequest),
                    medianOf(rounds[i], &Figures::switchesPerRequest),
                    medianOf(rounds[i], &Figures::requestsPerSecond));
}

// One round of the module device: opened, asked from 1, 4 and 16 threads,
// closed. False when the device does not open.
bool moduleDeviceRound(const std::string& path, Rounds& rounds) {
    ThermalTCMDevice device;
    device.init();
    if (!device.open(path)) {
        std::printf("cannot open %s\n", path.c_str());
        return false;
    }
    QorTCMUpdaterDevice* updater = device.getTCMUpdaterDevice();
    for (size_t i = 0; i < THREAD_COUNTS.size(); ++i)
        rounds[i].push_back(
            measure(THREAD_COUNTS[i], [&] { return !updater->askVersion().empty(); }));
    device.close();
    return true;
}

void rawClientRound(const std::string& path, Rounds& rounds) {
    RawClient raw(path);
    for (size_t i = 0; i < THREAD_COUNTS.size(); ++i)
        rounds[i].push_back(measure(THREAD_COUNTS[i], [&] { return raw.ask(); }));
}

}  // namespace

int main(int argc, char** argv) {
    const bool strict = argc > 1 && std::strcmp(argv[1], "--strict") == 0;
    EmulatorProcess emulator;  // forked first: no thread runs yet
    if (emulator.devicePath().empty()) {
        std::printf("no module emulator\n");
        return 1;
    }
    std::printf("Unpaced version requests, medians of %d rounds of %.0f s per figure\n", ROUNDS,
                RUN_SECONDS);
    sdklog::setCallback(&dropLine);
    Rounds sdk, raw;
    for (int round = 0; round < ROUNDS; ++round) {
        if (!moduleDeviceRound(emulator.devicePath(), sdk)) return 1;
        rawClientRound(emulator.devicePath(), raw);
    }
    std::printf("  %-14s %7s %14s %12s %12s\n", "client", "threads", "CPU us/request",
                "switches/req", "requests/s");
    print("module device", sdk);
    print("raw + mutex", raw);
    const double ratio = medianOf(sdk.back(), &Figures::cpuUsPerRequest) /
                         medianOf(sdk.front(), &Figures::cpuUsPerRequest);
    std::vector<double> roundRatios;
    for (int round = 0; round < ROUNDS; ++round)
        roundRatios.push_back(sdk.back()[round].cpuUsPerRequest /
                              sdk.front()[round].cpuUsPerRequest);
    std::sort(roundRatios.begin(), roundRatios.end());
    const bool met = ratio <= 1.5;
    std::printf(
        "  module device CPU/request, 16 threads / 1 thread: %.2f x (rounds %.2f to %.2f)"
        " (target <= 1.5 x) %s\n",
        ratio, roundRatios.front(), roundRatios.back(), met ? "met" : "MISSED");
    return strict && !met ? 1 : 0;
}
