// Host calls from many threads at once while camera frames flow at a high
// rate, distance reports stream and firmware updates run one after another.
// Under ThreadSanitizer this shows that the SDK's shared state is guarded; in
// every build it shows that each call gives a sane result and nothing hangs.
#include <atomic>
#include <random>
#include <thread>

#include "FaultSupport.h"

namespace {

constexpr auto kRunTime = std::chrono::milliseconds(2000);

// What the workers saw, read after they stopped.
struct Tally {
    std::atomic<bool> stop{false};
    std::atomic<int> illegalReadings{0};
    std::atomic<int> wrongPresets{0};
    std::atomic<int> wrongVersions{0};
    std::atomic<int> goodVersions{0};
    std::atomic<int> unfinishedUpdates{0};
    std::atomic<int> updates{0};
};

std::atomic<int> g_frames{0};
std::atomic<int> g_distances{0};

thread_local std::mt19937 t_rng{std::random_device{}()};
int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(t_rng); }

void readings(Tally& tally) {
    TemperatureResult result;
    ReadTemperatureAtPoint(pick(0, 159), pick(0, 119), &result);
    if (result.level == THERMAL_ILLEGAL_LEVEL) ++tally.illegalReadings;
    ReadTemperatureInRect(pick(0, 100), pick(0, 80), 40, 30, &result);
    if (result.level == THERMAL_ILLEGAL_LEVEL) ++tally.illegalReadings;
    GetInnerIRCameraTemp();
    char serial[THERMAL_IR_SERIAL_MAX + 1] = {};
    GetInnerIRCameraSerial(serial);
}

void settings(Tally&) {
    SetEmissivity(pick(0, 1) ? 0.98 : 0.95);
    SetUnitMode(pick(0, 1));
    SetTempBoundary(32.0, 40.0, 37.0 + pick(0, 1));
    SetTempOffset(pick(0, 1) * 0.5);
    SetNewIRFrameDelegate([](const unsigned char*, int, int, int) { ++g_frames; });
    SetNewDistanceDelegate([](float) { ++g_distances; });
    SetLimitEventListener([](bool) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The only writer of the preset: what it stored is what it reads back,
// whenever the module confirmed the write and the read.
void preset(Tally& tally) {
    const int value = pick(-1000, 1000);
    const std::string serial = "P" + std::to_string(value);
    if (!UpdatePreset(value, -value, serial.c_str()) || !HasPreset()) return;
    if (GetPresetOffsetX() != value || GetPresetOffsetY() != -value ||
        faults::presetSerial() != serial)
        ++tally.wrongPresets;
    int offsets[2] = {0, 0};
    GetDefaultCalibration(offsets);
}

// Refused while an update runs (nothing written), else the module's text.
void maintenance(Tally& tally) {
    const std::string version = faults::tcmVersion();
    if (version == "1.0.5") {
        ++tally.goodVersions;
    } else if (!version.empty()) {
        ++tally.wrongVersions;
    }
    if (pick(0, 20) == 0) SoftResetTCM();
}

void motion(Tally&) {
    Rotate(pick(-30, 30));
    Trigger();
    if (pick(0, 20) == 0) LimitReset();
    int offsets[2] = {0, 0};
    GetDefaultCalibration(offsets);
}

// One update of 32 packets at a time; each ends with its final report.
void updates(Tally& tally) {
    faults::startUpdate(32 * 128);
    ++tally.updates;
    if (!faults::updateReports().waitFor(faults::updateFinished, 20000)) ++tally.unfinishedUpdates;
}

// Stop and Start on the same line while the others call: their results are
// not checked then (a call that meets a closed link fails), only that all
// goes on.
void lifecycle(Tally&) {
    Stop();
    if (!Start()) ADD_FAILURE() << "Start on a working line failed";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

using Step = void (*)(Tally&);

class Concurrency : public e2e::WithModule {
protected:
    void SetUp() override {
        e2e::WithModule::SetUp();
        magsim_set_frame_rate(200);
        magsim_set_auto_frames(1);
        m_module.setPerson(sim::Presence::Distance, 700);
        m_module.setReportStorm(200);
    }
    void TearDown() override {
        magsim_set_auto_frames(0);
        e2e::WithModule::TearDown();
    }
    // Runs each step in a loop on a thread of its own for kRunTime.
    static void runAll(Tally& tally, std::initializer_list<Step> steps) {
        std::vector<std::thread> threads;
        for (Step step : steps) {
            threads.emplace_back([step, &tally] {
                while (!tally.stop) step(tally);
            });
        }
        std::this_thread::sleep_for(kRunTime);
        tally.stop = true;
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(tally.unfinishedUpdates, 0);
        EXPECT_GT(tally.updates, 0);
        EXPECT_GT(g_frames, 0);
        EXPECT_GT(g_distances, 0);
    }
};

TEST_F(Concurrency, HostCallsFromManyThreadsWhileEverythingFlows) {
    Tally tally;
    runAll(tally, {readings, settings, preset, maintenance, motion, updates});
    EXPECT_EQ(tally.illegalReadings, 0);
    EXPECT_EQ(tally.wrongPresets, 0);
    EXPECT_EQ(tally.wrongVersions, 0);
    EXPECT_GT(tally.goodVersions, 0);
}

TEST_F(Concurrency, HostCallsWhileTheSdkIsStoppedAndStarted) {
    Tally tally;
    runAll(tally, {readings, settings, preset, maintenance, motion, updates, lifecycle});
}

}  // namespace
