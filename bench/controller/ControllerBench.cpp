// The SDK's own cost per camera frame (camera callback to host callback, with
// the stand-in's RGB conversion off; also with frames kept for pulling), per
// rectangle reading, per temperature map against the same camera library
// calls made directly, and the load of a calibration table of the product's
// size. Heap allocations on each path are counted by replacing the global
// operator new.
#include <benchmark/benchmark.h>
#include <serial.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CalibrationRecords.h"
#include "MagApi.h"
#include "ThermalController.h"
#include "magsim.h"

namespace {
std::atomic<long> g_allocations{0};
}

// GCC cannot see that this operator new and delete pair up through malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<serial::PortInfo> noPorts() { return {}; }

ThermalController* startedController() {
    static ThermalController* controller = [] {
        ThermalController::setPortLister(&noPorts);
        magsim_set_auto_frames(0);
        magsim_set_rgb_conversion(0);
        magsim_set_person(1, 600, 36000);
        ThermalController* c = ThermalController::getInstance();
        c->onStart();
        return c;
    }();
    return controller;
}

void hostFrame(const unsigned char* image, int, int, int) { benchmark::DoNotOptimize(image); }

void reportAllocations(benchmark::State& state, long before) {
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(g_allocations - before) /
                                                     static_cast<double>(state.iterations()));
}

void BM_FramePath(benchmark::State& state) {
    ThermalController* controller = startedController();
    controller->setNewIRFrame(&hostFrame);
    unsigned int frame = 0;
    const long before = g_allocations;
    for (auto _ : state) {
        ++frame;
        NewFrame_Linux(frame, (frame & 64) ? 0x40000u : 0u, 2, controller);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_FramePath);

// The same path once a host pulls frames (WaitNewIRFrame): each frame is also
// copied into the newest-frame mailbox. Registered after BM_FramePath, which
// keeping would otherwise slow down.
void BM_FramePathKeepingFrames(benchmark::State& state) {
    ThermalController* controller = startedController();
    controller->setNewIRFrame(&hostFrame);
    controller->frameMailbox().take(0, 0, nullptr, 0, nullptr);  // switches keeping on
    unsigned int frame = 0;
    const long before = g_allocations;
    for (auto _ : state) {
        ++frame;
        NewFrame_Linux(frame, 0u, 2, controller);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_FramePathKeepingFrames);

// What the frame watchdog adds to each frame (part of BM_FramePath): the
// callback gate's two counter updates and flag read, one monotonic clock read
// in milliseconds stored relaxed, and one relaxed state read.
void BM_FrameWatchdogShare(benchmark::State& state) {
    std::atomic<int> running{0};
    std::atomic<bool> open{true};
    std::atomic<int64_t> lastFrame{0};
    std::atomic<int> cameraState{THERMAL_STATE_UP};
    for (auto _ : state) {
        running.fetch_add(1);
        if (open.load()) {
            lastFrame.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count(),
                            std::memory_order_relaxed);
            benchmark::DoNotOptimize(cameraState.load(std::memory_order_relaxed));
        }
        running.fetch_sub(1);
    }
}
BENCHMARK(BM_FrameWatchdogShare);

void BM_ReadTemperatureInRect(benchmark::State& state) {
    ThermalController* controller = startedController();
    int x, y, w, h;
    magsim_face_rect(&x, &y, &w, &h);
    TemperatureResult result;
    const long before = g_allocations;
    for (auto _ : state) {
        controller->readTemperatureInRect(Rect{x, y, w, h}, &result);
        benchmark::DoNotOptimize(result);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_ReadTemperatureInRect);

// One temperature map read two ways, alternately: through the SDK
// (ReadTemperatureMap's work) and as the same MAG_* calls made directly
// (frame lock, 19200 one-pixel probes each corrected, unlock), with the
// stand-in's call log off. Counters: the mean time of each, the SDK's
// cost over the direct calls, and the SDK's heap allocations per map.
void BM_TemperatureMapOverDirectCalls(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kWidth = ThermalController::GRID_WIDTH, kHeight = ThermalController::GRID_HEIGHT;
    ThermalController* controller = startedController();
    magsim_log_enable(0);
    const unsigned channel = static_cast<unsigned>(magsim_processing_channel());
    std::vector<int32_t> map(ThermalController::MAP_SIZE);
    Clock::duration sdk{}, direct{};
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations;
        const Clock::time_point t0 = Clock::now();
        controller->readTemperatureMap(map.data(), ThermalController::MAP_SIZE);
        const Clock::time_point t1 = Clock::now();
        allocations += g_allocations - before;
        MAG_LockFrame(channel);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                map[y * kWidth + x] = MAG_FixTemperature(
                    channel, MAG_GetTemperatureProbe(channel, x, y, 1), 0.98f, x, y);
        MAG_UnLockFrame(channel);
        const Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(map.data());
        sdk += t1 - t0;
        direct += t2 - t1;
    }
    magsim_log_enable(1);
    const double n = static_cast<double>(state.iterations());
    state.counters["sdk_us"] = std::chrono::duration<double, std::micro>(sdk).count() / n;
    state.counters["direct_us"] = std::chrono::duration<double, std::micro>(direct).count() / n;
    state.counters["sdk/direct"] =
        std::chrono::duration<double>(sdk).count() / std::chrono::duration<double>(direct).count();
    state.counters["allocs/op"] = static_cast<double>(allocations) / n;
}
BENCHMARK(BM_TemperatureMapOverDirectCalls)->Unit(benchmark::kMicrosecond);

// The records of a table of the product's size: 2643, some serials repeated.
struct ProductSizedTable {
    std::vector<std::string> serials;
    std::vector<CalibrationRecord> records;

    ProductSizedTable() : serials(2643) {
        for (size_t i = 0; i < serials.size(); ++i) {
            char serial[32];
            snprintf(serial, sizeof serial, "160Core-%09zu", 160019000 + i % 2382);
            serials[i] = serial;
        }
        for (size_t i = 0; i < serials.size(); ++i)
            records.push_back({serials[i], static_cast<int>((53 + i % 105) * 1000 + 46 + i % 116)});
    }
};

// What the controller's construction spends on the table: the records added
// to an empty map.
void BM_LoadCalibration2643(benchmark::State& state) {
    const ProductSizedTable table;
    const long before = g_allocations;
    for (auto _ : state) {
        std::unordered_map<std::string_view, int> map;
        addCalibrationRecords(table.records.data(), table.records.size(), map);
        benchmark::DoNotOptimize(map);
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_LoadCalibration2643)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
