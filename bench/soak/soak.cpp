// soak [seconds]: mixed traffic through the SDK for the given time (default
// 60 s): camera frames at 25 per second, the module's distance reports, host
// requests from two threads, a firmware update now and then, and line faults
// (hang-ups with a reconnect on a fresh line, Stop and Start, a hang-up on the
// next request). Prints resident memory and thread count after the warm-up and
// at the end, and what ran.
//
// Exit status: 0 clean; 1 an inconsistency (wrong data read back, a Start on
// a fresh line that failed, an update that never ended, a slow Stop); 2 the
// thread count or resident memory grew after the warm-up.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModuleEmulator.h"
#include "ThermalSDK.h"
#include "magsim.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long kRssToleranceKb = 4096;
constexpr auto kFaultPeriod = milliseconds(2500);
constexpr auto kUpdatePeriod = milliseconds(4000);
constexpr auto kUpdateLimit = milliseconds(30000);
constexpr long kStopLimitMs = 2000;
constexpr size_t kImageSize = 64 * 128;
// Between two operations of a host thread, as a kiosk program's loop would
// pause. It also keeps the emulator's log of received frames small.
constexpr auto kHostPause = milliseconds(5);

FILE* g_report = stdout;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_report, format, args);
    va_end(args);
    std::fflush(g_report);
}

// A field of /proc/self/status in its own unit (kB for VmRSS).
long statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == name + ":" && status >> value) return value;
        status.ignore(4096, '\n');
    }
    return -1;
}

struct Counts {
    std::atomic<long> requests{0};
    std::atomic<long> failedRequests{0};
    std::atomic<long> frames{0};
    std::atomic<long> distances{0};
    std::atomic<long> updates{0};
    std::atomic<long> updatesOk{0};
    std::atomic<long> hangUps{0};
    std::atomic<long> restarts{0};
    std::atomic<long> inconsistencies{0};
};
Counts g_counts;

void inconsistency(const char* what) {
    ++g_counts.inconsistencies;
    report("inconsistency: %s\n", what);
}

// Holds the workers between two of their operations, so that the process can
// be measured in the same state each time.
class Gate {
public:
    explicit Gate(int workers) : m_nWorkers(workers) {}
    // Worker side, between operations; false once the run is over.
    bool pass() {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (m_bHold) {
            ++m_nParked;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return !m_bHold; });
            --m_nParked;
        }
        return !m_bOver;
    }
    void hold() {
        std::unique_lock<std::mutex> lock(m_mtx);
        m_bHold = true;
        m_cv.wait(lock, [this] { return m_nParked == m_nWorkers; });
    }
    void release(bool over = false) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bHold = false;
        m_bOver = over;
        m_cv.notify_all();
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    const int m_nWorkers;
    int m_nParked = 0;
    bool m_bHold = false;
    bool m_bOver = false;
};

// Worker side, between operations: pauses, then Gate::pass.
bool nextRound(Gate& gate) {
    std::this_thread::sleep_for(kHostPause);
    return gate.pass();
}

bool request(bool ok) {
    ++g_counts.requests;
    if (!ok) ++g_counts.failedRequests;
    return ok;
}

// Host thread 1: the preset's only writer. Whatever the module confirmed is
// what a confirmed read brings back.
void presetWorker(Gate& gate) {
    for (int value = 1; nextRound(gate); ++value) {
        const std::string serial = "SOAK" + std::to_string(value);
        if (!request(UpdatePreset(value, -value, serial.c_str()))) continue;
        if (!request(HasPreset())) continue;
        char read[THERMAL_PRESET_SERIAL_MAX + 1] = {};
        GetPresetSerial(read);
        if (GetPresetOffsetX() != value || GetPresetOffsetY() != -value || serial != read)
            inconsistency("preset read back differs from the one written");
        int offsets[2] = {0, 0};
        GetDefaultCalibration(offsets);
    }
}

// Host thread 2: version, motor, readings, now and then a soft reset.
void mixedWorker(Gate& gate) {
    for (int round = 0; nextRound(gate); ++round) {
        char version[THERMAL_TCM_VERSION_MAX + 1] = {};
        GetTCMVersion(version);
        const std::string text = version;
        request(text == "1.0.5");
        if (!text.empty() && text != "1.0.5") inconsistency("version text of another reply");
        Rotate(round % 2 ? 15 : -15);
        TemperatureResult result;
        ReadTemperatureAtPoint(round % 160, round % 120, &result);
        if (result.level == THERMAL_ILLEGAL_LEVEL) inconsistency("illegal reading inside the grid");
        if (round % 50 == 49) request(SoftResetTCM());
    }
}

std::mutex g_mtxUpdate;
std::condition_variable g_cvUpdate;
bool g_bUpdateEnded = false;

void onUpdate(bool success, int progress) {
    if (success && progress < 100) return;
    if (success) ++g_counts.updatesOk;
    std::lock_guard<std::mutex> lock(g_mtxUpdate);
    g_bUpdateEnded = true;
    g_cvUpdate.notify_all();
}

// A firmware update every few seconds; each must end with its final report.
void updateWorker(Gate& gate) {
    const std::vector<unsigned char> image(kImageSize, 0x5A);
    while (gate.pass()) {
        {
            std::lock_guard<std::mutex> lock(g_mtxUpdate);
            g_bUpdateEnded = false;
        }
        SetFirmwareData(image.data(), static_cast<int>(image.size()));
        StartUpdate();
        ++g_counts.updates;
        {
            std::unique_lock<std::mutex> lock(g_mtxUpdate);
            if (!g_cvUpdate.wait_for(lock, kUpdateLimit, [] { return g_bUpdateEnded; }))
                inconsistency("update without a final report");
        }
        const auto next = Clock::now() + kUpdatePeriod;
        while (Clock::now() < next && gate.pass()) std::this_thread::sleep_for(milliseconds(50));
    }
}

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

void stopPromptly() {
    const auto start = Clock::now();
    Stop();
    if (msSince(start) > kStopLimitMs) inconsistency("Stop took longer than 2 s");
}

std::unique_ptr<sim::ModuleEmulator> newBoard() {
    auto module = std::make_unique<sim::ModuleEmulator>();
    module->setPerson(sim::Presence::Distance, 850);
    return module;
}

void startOn(sim::ModuleEmulator& module) {
    if (!module.isRunning() && !module.start()) {
        inconsistency("no pseudo-terminal for the module");
        return;
    }
    SetModulePort(module.devicePath().c_str());
    ++g_counts.restarts;
    if (!Start()) inconsistency("Start on a working line failed");
}

// The faults, in turn: the line hung up now and the same board back on a
// fresh line; Stop and Start; the line hung up on the board's next received
// frame and a new board plugged in (which also drops the old one's log of
// received frames).
void injectFault(std::unique_ptr<sim::ModuleEmulator>& module, int turn) {
    switch (turn % 3) {
        case 0:
            module->hangUp();
            ++g_counts.hangUps;
            std::this_thread::sleep_for(milliseconds(100));
            stopPromptly();
            break;
        case 1:
            stopPromptly();
            break;
        default:
            module->hangUpAfterFrames(sim::ModuleEmulator::kAnySub, 1);
            for (int i = 0; i < 100 && module->isRunning(); ++i)
                std::this_thread::sleep_for(milliseconds(10));
            ++g_counts.hangUps;
            module = newBoard();
            break;
    }
    startOn(*module);
}

struct Sample {
    long rssKb;
    long threads;
};

// Measured with the workers parked: no request waits and no update runs
// (the update worker parks only between updates). The emulator's log of what
// it received is the test bench's memory, not the SDK's: it is dropped first.
Sample measure(Gate& gate, sim::ModuleEmulator& module) {
    gate.hold();
    module.clearReceivedFrames();
    std::this_thread::sleep_for(milliseconds(100));  // the last update's thread leaves
    return Sample{statusField("VmRSS"), statusField("Threads")};
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    // The SDK prints every request's outcome; the report keeps the real stdout.
    g_report = fdopen(dup(STDOUT_FILENO), "w");
    if (!g_report || !std::freopen("/dev/null", "w", stdout)) return 1;

    // The stand-in's call log is the bench's memory, not the SDK's.
    magsim_log_enable(0);
    magsim_set_frame_rate(25);
    magsim_set_auto_frames(1);
    SetNewIRFrameDelegate([](const unsigned char*, int, int, int) { ++g_counts.frames; });
    SetNewDistanceDelegate([](float) { ++g_counts.distances; });
    SetUpdateCallback(&onUpdate);
    g_bUpdateEnded = true;

    std::unique_ptr<sim::ModuleEmulator> module = newBoard();
    startOn(*module);

    Gate gate(3);
    std::vector<std::thread> workers;
    for (void (*worker)(Gate&) : {presetWorker, mixedWorker, updateWorker})
        workers.emplace_back(worker, std::ref(gate));

    const auto begin = Clock::now();
    const auto warmUp = milliseconds(std::clamp(seconds * 1000 / 6, 1000, 10000));
    const auto end = begin + milliseconds(seconds * 1000);
    int turn = 0;
    bool measured = false;
    Sample first{};
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::min<Clock::duration>(kFaultPeriod, end - Clock::now()));
        if (!measured && Clock::now() - begin >= warmUp) {
            first = measure(gate, *module);
            gate.release();
            measured = true;
            report("warm-up (%ld s): VmRSS %ld kB, threads %ld\n",
                   static_cast<long>(warmUp.count() / 1000), first.rssKb, first.threads);
        }
        if (Clock::now() < end) injectFault(module, turn++);
    }
    const Sample last = measure(gate, *module);
    gate.release(true);
    for (std::thread& worker : workers) worker.join();
    report("end (%d s):    VmRSS %ld kB, threads %ld\n", seconds, last.rssKb, last.threads);
    Stop();
    magsim_set_auto_frames(0);

    report(
        "requests %ld (failed %ld), frames %ld, distances %ld, updates %ld (completed %ld), "
        "hang-ups %ld, restarts %ld, inconsistencies %ld\n",
        g_counts.requests.load(), g_counts.failedRequests.load(), g_counts.frames.load(),
        g_counts.distances.load(), g_counts.updates.load(), g_counts.updatesOk.load(),
        g_counts.hangUps.load(), g_counts.restarts.load(), g_counts.inconsistencies.load());
    if (g_counts.inconsistencies > 0) return 1;
    if (!measured) return 0;
    if (last.threads > first.threads) {
        report("threads grew from %ld to %ld\n", first.threads, last.threads);
        return 2;
    }
    if (last.rssKb - first.rssKb > kRssToleranceKb) {
        report("VmRSS grew by %ld kB (tolerance %ld kB)\n", last.rssKb - first.rssKb,
               kRssToleranceKb);
        return 2;
    }
    return 0;
}
