// kiosk_cost_bench: what thermal-screen costs beside a bare host of the SDK
// (bare_host), both on the stand-in camera library, each with a module
// emulator of its own in a child process, measured over the same seconds
// so that both share the machine's load:
//  1. nobody in front: thermal-screen as on the accessory (the stand-in
//     camera named with --camera-lib, so no simulated world runs in it)
//     beside a bare host that only receives frames;
//  2. a person standing in front at 500 mm for the whole run: the same
//     scenario played on the stand-in camera of both and on both emulators,
//     thermal-screen beside a bare host that reads the map of every frame.
// For each: CPU (utime + stime of /proc/PID/stat) as a share of one core,
// wake-ups per second (voluntary and non-voluntary context switches of
// every thread, /proc/PID/task/*/status), and thermal-screen's ratio to the
// bare host; each run repeated, with the machine's load average.
//
//   build/bench/kiosk/kiosk_cost_bench [seconds per run, default 20] [runs, default 3]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExecArgs.h"

namespace {

namespace fs = std::filesystem;

// A program run as a child; SIGTERM and reaped when it goes.
class Child {
public:
    // Its standard output goes to a pipe when captured, else to /dev/null.
    Child(std::vector<std::string> args, bool captured) {
        int out[2] = {-1, -1};
        if (captured && pipe(out) != 0) std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            const int quiet = open("/dev/null", O_RDWR);
            dup2(quiet, STDIN_FILENO);
            dup2(captured ? out[1] : quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            testing_support::execArgs(args);
        }
        if (captured) {
            close(out[1]);
            m_out = fdopen(out[0], "r");
        }
    }
    ~Child() {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        if (m_out) std::fclose(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // The rest of the first captured line that starts with prefix.
    std::string lineAfter(const std::string& prefix) {
        char line[512];
        while (m_out && std::fgets(line, sizeof line, m_out)) {
            const std::string text(line);
            if (text.rfind(prefix, 0) == 0)
                return text.substr(prefix.size(),
                                   text.find_last_not_of("\r\n") + 1 - prefix.size());
        }
        return {};
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

// What the scheduler counted of a process so far.
struct Counts {
    double cpuS = 0.0;
    std::map<std::string, long> switches;  // per thread
};

Counts counts(pid_t pid) {
    Counts c;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream statFile(proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> field((std::istream_iterator<std::string>(fields)),
                                   std::istream_iterator<std::string>());
    if (field.size() > 12)  // utime and stime: the 14th and 15th fields
        c.cpuS = (std::stod(field[11]) + std::stod(field[12])) / sysconf(_SC_CLK_TCK);
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator(proc + "/task", error)) {
        std::ifstream status(task.path() / "status");
        long& switches = c.switches[task.path().filename().string()];
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
    }
    return c;
}

struct Figures {
    double cpuPercent = 0.0;
    double wakeUpsPerS = 0.0;
};

// Between two looks: a thread that started meanwhile counts from its start.
Figures between(const Counts& before, const Counts& after, double seconds) {
    long switches = 0;
    for (const auto& [thread, count] : after.switches) {
        const auto earlier = before.switches.find(thread);
        switches += count - (earlier == before.switches.end() ? 0 : earlier->second);
    }
    return {(after.cpuS - before.cpuS) / seconds * 100.0, switches / seconds};
}

double loadAverage() {
    double load = 0.0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct Setup {
    const char* name;
    const char* bareName;
    std::vector<std::string> screenArgs;  // after the port
    std::vector<std::string> bareArgs;
    std::vector<std::string> emulatorArgs;
};

// One run of a setup: each side with its own emulator, settled, then
// measured over the same seconds.
std::pair<Figures, Figures> runOnce(const Setup& setup, const std::string& folder, int seconds) {
    std::vector<std::string> emulator = {TCM_EMULATOR_BINARY};
    emulator.insert(emulator.end(), setup.emulatorArgs.begin(), setup.emulatorArgs.end());
    Child screenModule(emulator, true), bareModule(emulator, true);
    const std::string screenPort = screenModule.lineAfter("device: ");
    const std::string barePort = bareModule.lineAfter("device: ");
    std::vector<std::string> screen = {THERMAL_SCREEN_BINARY,
                                       "--port",
                                       screenPort,
                                       "--records",
                                       folder + "/records.db",
                                       "--duration",
                                       std::to_string(seconds + 60)};
    screen.insert(screen.end(), setup.screenArgs.begin(), setup.screenArgs.end());
    std::vector<std::string> bare = {BARE_HOST_BINARY, "--port", barePort};
    bare.insert(bare.end(), setup.bareArgs.begin(), setup.bareArgs.end());
    Child screenRun(screen, false), bareRun(bare, false);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // start-up and warm-up
    const Counts screenBefore = counts(screenRun.pid()), bareBefore = counts(bareRun.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return {between(screenBefore, counts(screenRun.pid()), seconds),
            between(bareBefore, counts(bareRun.pid()), seconds)};
}

void run(const Setup& setup, const std::string& folder, int seconds, int runs) {
    std::printf("%s, %d runs of %d s:\n", setup.name, runs, seconds);
    std::vector<double> cpuRatios;
    for (int i = 0; i < runs; ++i) {
        const double load = loadAverage();
        const auto [screen, bare] = runOnce(setup, folder, seconds);
        const double ratio = bare.cpuPercent > 0 ? screen.cpuPercent / bare.cpuPercent : 0.0;
        cpuRatios.push_back(ratio);
        std::printf(
            "  run %d (load %.1f): thermal-screen %.2f %% of a core, %.0f wake-ups/s | %s %.2f "
            "%%, %.0f wake-ups/s | CPU %.2fx, wake-ups %.2fx\n",
            i + 1, load, screen.cpuPercent, screen.wakeUpsPerS, setup.bareName, bare.cpuPercent,
            bare.wakeUpsPerS, ratio,
            bare.wakeUpsPerS > 0 ? screen.wakeUpsPerS / bare.wakeUpsPerS : 0.0);
        std::fflush(stdout);
    }
    const auto [low, high] = std::minmax_element(cpuRatios.begin(), cpuRatios.end());
    std::printf("  CPU ratio over the runs: %.2fx to %.2fx\n", *low, *high);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string folder =
        (fs::temp_directory_path() / ("kiosk-cost-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(folder);
    const std::string scenario = folder + "/standing.scenario";
    std::ofstream(scenario) << "reference temp=35.00 x=150 y=10\n"
                               "visitor at=0 from=500 to=500 speed=0 stand=100000\n";
    std::printf("%u cores\n", std::thread::hardware_concurrency());
    run({"nobody in front",
         "bare host receiving frames",
         {"--camera-lib", MAGSIM_LIBRARY, "--reference", "150,10,35"},
         {},
         {"--person", "nobody"}},
        folder, seconds, runs);
    run({"a person in front at 500 mm",
         "bare host reading every map",
         {"--scenario", scenario},
         {"--map", "--scenario", scenario},
         {"--scenario", scenario}},
        folder, seconds, runs);
    fs::remove_all(folder);
    return 0;
}
