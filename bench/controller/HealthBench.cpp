// Figures of device health and recovery through the C interface, with the
// module emulator in a process of its own (tcm-emulator, steered through its
// standard input) and the stand-in camera delivering 25 frames per second:
//  - CPU and wake-ups per second over 20 s of each of the SDK's threads
//    (event and lifecycle threads, module reader) with the link open and
//    idle, the frame watchdog and auto-reconnect on, and apart from them the
//    stand-in camera's frame thread, which also runs the SDK's frame path
//    (RGB conversion off);
//  - module down after the hang-up, module up after the device is back;
//  - camera down after its last frame, camera up after it is plugged back
//    (its open stream resumes), and camera up after it is plugged back
//    when the open stream stays silent (the SDK links it anew).
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ThermalSDK.h"
#include "ThreadSwitches.h"
#include "magsim.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mtx;
std::condition_variable g_cv;
Clock::time_point g_stateTime[2];
int g_state[2] = {THERMAL_STATE_DOWN, THERMAL_STATE_DOWN};
Clock::time_point g_lastFrame;

void onState(int device, int state) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_state[device] = state;
    g_stateTime[device] = Clock::now();
    g_cv.notify_all();
}

void onFrame(const unsigned char*, int, int, int) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lastFrame = Clock::now();
}

// Time of the device's change to state, or nothing after timeoutMs.
bool waitState(int device, int state, Clock::time_point* at, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(g_mtx);
    const bool reached = g_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return g_state[device] == state; });
    *at = g_stateTime[device];
    return reached;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Emulator {
    pid_t pid = -1;
    FILE* commands = nullptr;
    FILE* output = nullptr;

    bool start(const std::string& link) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(TCM_EMULATOR_PATH, TCM_EMULATOR_PATH, "--link", link.c_str(), "--period", "0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        commands = fdopen(in[1], "w");
        output = fdopen(out[0], "r");
        return deviceLine();
    }
    // Waits for the emulator's "device: PATH" line.
    bool deviceLine() {
        char line[512];
        while (fgets(line, sizeof line, output))
            if (std::string(line).rfind("device:", 0) == 0) return true;
        return false;
    }
    void send(const char* command) {
        fprintf(commands, "%s\n", command);
        fflush(commands);
    }
    ~Emulator() {
        if (pid <= 0) return;
        send("quit");
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// CPU seconds used so far by each thread of this process, by thread id, with
// the thread's name and its context switches (each wake-up of a sleeping
// thread is one).
struct ThreadCpu {
    std::string name;
    double seconds;
    long switches;
};

std::map<int, ThreadCpu> threadCpu() {
    std::map<int, ThreadCpu> threads;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream stat(task + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) stime = std::stoul(field);
        }
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        threads[std::atoi(entry->d_name)] = {name, (utime + stime) / tick,
                                             contextSwitchesOf(entry->d_name)};
    }
    closedir(dir);
    return threads;
}

void printSeries(const char* what, std::vector<double> values, double target) {
    if (values.empty()) {
        printf("%-44s no result\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    printf("%-44s min %7.1f  median %7.1f  max %7.1f ms  (target <= %.0f ms, %zu runs)\n", what,
           values.front(), values[values.size() / 2], values.back(), target, values.size());
}

}  // namespace

int main() {
    const std::string link = "/tmp/thermal-health-bench-" + std::to_string(getpid());
    Emulator emulator;
    if (!emulator.start(link)) {
        fprintf(stderr, "tcm-emulator did not start\n");
        return 1;
    }
    magsim_set_frame_rate(25);
    magsim_set_rgb_conversion(0);
    magsim_log_enable(0);
    SetDeviceStateDelegate(&onState);
    SetNewIRFrameDelegate(&onFrame);
    SetAutoReconnect(true);
    SetModulePort(link.c_str());
    // The module reader starts with the link and takes the name of the
    // thread that starts it: a thread that is new after the Start and
    // carries such a borrowed name is the reader.
    const std::map<int, ThreadCpu> beforeStart = threadCpu();
    if (!Start()) {
        fprintf(stderr, "Start failed\n");
        return 1;
    }
    Clock::time_point at;
    waitState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_UP, &at);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::map<int, ThreadCpu> before = threadCpu();
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const std::map<int, ThreadCpu> after = threadCpu();
    const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
    const int self = static_cast<int>(syscall(SYS_gettid));
    double sdk = 0, frames = 0, wakeups = 0;
    for (const auto& [tid, thread] : after) {
        const auto earlier = before.find(tid);
        const bool known = earlier != before.end();
        const double used = thread.seconds - (known ? earlier->second.seconds : 0);
        const double woken = (thread.switches - (known ? earlier->second.switches : 0)) / wall;
        if (tid == self) continue;  // this program's own sleeping thread
        if (thread.name == "magsim-frames") {
            frames += used;
            continue;
        }
        sdk += used;
        wakeups += woken;
        const bool borrowed = thread.name == "thermal-life" || thread.name == "health_bench";
        const bool reader = borrowed && beforeStart.find(tid) == beforeStart.end();
        printf("  by thread: %-16s %.3f %% of one core, %6.1f wake-ups/s\n",
               reader ? "module reader" : thread.name.c_str(), 100.0 * used / wall, woken);
    }
    printf("%-44s %.3f %% of one core, %.1f wake-ups/s  (target <= 0.2 %%, <= 15/s)\n",
           "idle CPU of the SDK's threads", 100.0 * sdk / wall, wakeups);
    printf("%-44s %.3f %% of one core  (25 frames/s through the SDK)\n",
           "  stand-in camera's frame thread", 100.0 * frames / wall);

    std::vector<double> moduleDown, moduleUp, cameraDown, cameraUp, cameraRelinked;
    for (int round = 0; round < 5; ++round) {
        const auto unplugged = Clock::now();
        emulator.send("unplug");
        if (waitState(THERMAL_DEVICE_MODULE, THERMAL_STATE_DOWN, &at))
            moduleDown.push_back(ms(at - unplugged));
        std::this_thread::sleep_for(std::chrono::milliseconds(1300 + 170 * round));
        emulator.send("plug");
        if (!emulator.deviceLine()) break;
        const auto back = Clock::now();
        if (waitState(THERMAL_DEVICE_MODULE, THERMAL_STATE_UP, &at))
            moduleUp.push_back(ms(at - back));
    }
    for (int round = 0; round < 3; ++round) {
        magsim_set_unplugged(1);
        if (waitState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_DOWN, &at)) {
            std::lock_guard<std::mutex> lock(g_mtx);
            cameraDown.push_back(ms(at - g_lastFrame));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2500 + 300 * round));
        const auto back = Clock::now();
        magsim_set_unplugged(0);
        if (waitState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_UP, &at))
            cameraUp.push_back(ms(at - back));
    }
    // The stream stays silent after the plug (frames only once a stream is
    // started anew): the camera is up after the SDK's relink.
    for (int round = 0; round < 3; ++round) {
        magsim_set_unplugged(1);
        waitState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_DOWN, &at);
        magsim_set_auto_frames(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + 300 * round));
        magsim_log_clear();
        magsim_log_enable(1);
        const auto back = Clock::now();
        magsim_set_unplugged(0);
        while (magsim_log_find("MAG_StartProcessImage", 0) < 0 &&
               Clock::now() - back < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        magsim_log_enable(0);
        magsim_set_auto_frames(1);
        if (waitState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_UP, &at))
            cameraRelinked.push_back(ms(at - back));
    }
    printSeries("module down after the hang-up", moduleDown, 50);
    printSeries("module up after the device is back", moduleUp, 1200);
    printSeries("camera down after its last frame", cameraDown, 2100);
    printSeries("camera up after it is plugged back", cameraUp, 100);
    printSeries("camera up after a relink", cameraRelinked, 2500);
    Stop();
    return 0;
}
