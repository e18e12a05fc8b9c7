// Figures of the kiosk screen's server:
//  1. the server's cost per frame (draw, encode once at 160 x 120 scaled x4,
//     publish to all clients): median and 99th percentile;
//  2. what attaching the server adds to the SDK's frame callback, and the
//     heap allocations inside the callback;
//  3. thermal-screen --serve on the simulation: the share of the camera's
//     frames that 1 and then 20 clients receive over 10 s each, and the
//     program's CPU meanwhile.
//
//   build/bench/web/web_bench [seconds per client run, default 10]
#include <ModuleEmulator.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "FrameStore.h"
#include "LiveFeed.h"
#include "SdkLibrary.h"
#include "ServedKiosk.h"

namespace {

using namespace screen;
using Clock = std::chrono::steady_clock;

thread_local long t_allocations = 0;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

// A real frame of the stand-in camera with a visitor in front.
Frame visitorFrame(const LoadedLibraries& libs) {
    libs.scene.magsim_set_person(1, 500, 36500);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Frame frame;
    FrameStore::instance().latest(frame);
    return frame;
}

void serverCostPerFrame(const Frame& sample) {
    LiveFeed feed;  // not started: publish() is called here directly
    feed.setOverlay(GridBox{60, 30, 40, 20});
    std::vector<double> costs;
    Frame frame;
    for (int i = 0; i < 600; ++i) {
        frame = sample;
        frame.sequence = static_cast<uint64_t>(i) + 1;
        const auto start = Clock::now();
        feed.publish(frame);
        costs.push_back(micros(Clock::now() - start));
    }
    costs.erase(costs.begin(), costs.begin() + 100);  // warm-up
    std::printf(
        "server cost per frame (%dx%d scaled x%d, encoded once): median %.0f us, p99 %.0f us\n",
        sample.width, sample.height, LiveFeed::kScale, percentile(costs, 0.5),
        percentile(costs, 0.99));
}

struct CallbackCost {
    double medianUs = 0.0;
    long allocations = 0;
};

// The frame callback as the SDK calls it, at the stand-in camera's 25 frames
// per second.
CallbackCost callbackCost(const Frame& sample, int calls) {
    std::vector<double> costs;
    long allocations = 0;
    for (int i = 0; i < calls; ++i) {
        const long before = t_allocations;
        const auto start = Clock::now();
        FrameStore::onFrame(sample.rgb.data(), sample.width, sample.height, 3);
        const auto end = Clock::now();
        allocations += t_allocations - before;
        costs.push_back(micros(end - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return {percentile(costs, 0.5), allocations};
}

void callbackWithServer(const Frame& sample) {
    callbackCost(sample, 50);  // the FrameStore's buffers exist from now on
    const CallbackCost alone = callbackCost(sample, 250);
    LiveFeed feed;
    feed.start();  // the encoder now takes every frame
    const CallbackCost served = callbackCost(sample, 250);
    feed.stop();
    std::printf(
        "frame callback: median %.2f us alone, %.2f us with the server (%+.2f us); "
        "heap allocations in the callback: %ld alone, %ld with the server; "
        "pictures encoded %llu\n",
        alone.medianUs, served.medianUs, served.medianUs - alone.medianUs, alone.allocations,
        served.allocations, static_cast<unsigned long long>(feed.published()));
}

// CPU seconds (user + system) of a process so far.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct ClientCount {
    long received = 0;
    uint64_t first = 0, last = 0;  // frame sequence numbers seen
};

void clients(const testing_support::ServedKiosk& kiosk, int count, int seconds) {
    std::vector<ClientCount> counts(count);
    std::atomic<bool> counting{false}, reading{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", kiosk.port());
            client.set_read_timeout(10, 0);
            std::string tail;
            client.Get("/stream.mjpeg", [&](const char* data, size_t size) {
                tail.append(data, size);
                static const std::string mark = "X-Frame-Sequence: ";
                size_t scanned = 0, at = 0;
                while ((at = tail.find(mark, scanned)) != std::string::npos) {
                    const size_t end = tail.find('\r', at);
                    if (end == std::string::npos) break;  // the number is not complete yet
                    if (counting) {
                        ClientCount& c = counts[i];
                        c.last = std::stoull(tail.substr(at + mark.size()));
                        if (c.first == 0) c.first = c.last;
                        ++c.received;
                    }
                    scanned = end;
                }
                // Keep an unfinished mark, or what could be the start of one.
                const size_t partial =
                    tail.size() >= mark.size() ? tail.size() - mark.size() + 1 : 0;
                tail.erase(0, at != std::string::npos ? at : std::max(scanned, partial));
                return reading.load();
            });
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpuBefore = cpuSeconds(kiosk.pid());
    counting = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    counting = false;
    const double cpu = (cpuSeconds(kiosk.pid()) - cpuBefore) / seconds * 100.0;
    reading = false;
    for (std::thread& t : threads) t.join();
    double lowest = 100.0;
    for (const ClientCount& c : counts) {
        const double camera = static_cast<double>(c.last - c.first + 1);
        lowest = std::min(lowest, c.received > 0 ? 100.0 * c.received / camera : 0.0);
    }
    std::printf(
        "%2d client(s), %d s: lowest share of the camera's frames received %.1f %% "
        "(client 1: %ld of %llu); thermal-screen CPU %.1f %% of one core\n",
        count, seconds, lowest, counts[0].received,
        static_cast<unsigned long long>(counts[0].last - counts[0].first + 1), cpu);
}

}  // namespace

void* operator new(size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    {
        const LoadedLibraries libs = loadLibraries("", "", true);
        sim::ModuleEmulator emulator;
        emulator.start();
        libs.sdk.SetNewIRFrameDelegate(&FrameStore::onFrame);
        libs.sdk.SetModulePort(emulator.devicePath().c_str());
        libs.sdk.Start();
        const Frame sample = visitorFrame(libs);
        libs.sdk.SetNewIRFrameDelegate(nullptr);  // from here on only the bench calls back
        serverCostPerFrame(sample);
        callbackWithServer(sample);
        libs.sdk.Stop();
    }
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("web-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(folder);
    {
        testing_support::ServedKiosk kiosk(
            THERMAL_SCREEN_BINARY, folder,
            {"--duration", std::to_string(2 * seconds + 10), "--snapshots", folder + "/snapshots"});
        clients(kiosk, 1, seconds);
        clients(kiosk, 20, seconds);
        kiosk.stop();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
