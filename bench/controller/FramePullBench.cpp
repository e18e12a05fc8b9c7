// Figures of pulled frames (WaitNewIRFrame) at the camera's 25 frames/s, with
// the stand-in camera's own frame thread and RGB conversion:
//  - what keeping frames for pullers adds on the camera's frame thread: the
//    time from the SDK's receipt of a frame to the host's frame callback,
//    which runs right after the copy into the mailbox;
//  - the time from the SDK's receipt to a C consumer, blocked in
//    WaitNewIRFrame on a thread of its own, having its copy: the floor for a
//    pulling consumer in any language, the system's wake-up of a sleeping
//    thread included.
// Run: frame_pull_bench [seconds]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ThermalSDK.h"
#include "magsim.h"

namespace {

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::mutex g_mtx;
std::vector<int64_t> g_callbackDelays;  // receipt to frame callback, ns

void onFrame(const unsigned char*, int, int, int) {
    const int64_t now = monotonicNs();
    ThermalFrameInfo newest{};
    WaitNewIRFrame(UINT64_MAX, 0, nullptr, 0, &newest);
    std::lock_guard<std::mutex> lock(g_mtx);
    g_callbackDelays.push_back(now - newest.monotonicNs);
}

void quiet(int, const char*) {}

void print(const char* what, std::vector<int64_t> ns) {
    std::sort(ns.begin(), ns.end());
    printf("%-62s median %6.1f us, 90th percentile %6.1f us (%zu frames)\n", what,
           static_cast<double>(ns[ns.size() / 2]) / 1000.0,
           static_cast<double>(ns[ns.size() * 9 / 10]) / 1000.0, ns.size());
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    SetLogCallback(&quiet);  // no module is attached: its search fails quietly
    magsim_set_frame_rate(25);
    magsim_set_auto_frames(1);
    SetNewIRFrameDelegate(&onFrame);
    Start();
    if (!IsIROpen()) {
        fprintf(stderr, "the stand-in camera did not open\n");
        return 1;
    }

    std::vector<int64_t> pulled;
    std::vector<unsigned char> image(160 * 120 * 3);
    ThermalFrameInfo frame{};
    WaitNewIRFrame(0, 2000, image.data(), static_cast<int>(image.size()), &frame);
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_callbackDelays.clear();
    }
    const int64_t end = monotonicNs() + static_cast<int64_t>(seconds * 1e9);
    while (monotonicNs() < end &&
           WaitNewIRFrame(frame.sequence, 2000, image.data(), static_cast<int>(image.size()),
                          &frame) == 1)
        pulled.push_back(monotonicNs() - frame.monotonicNs);
    Stop();

    std::lock_guard<std::mutex> lock(g_mtx);
    print("keeping a 160 x 120 frame, on the camera's thread:", g_callbackDelays);
    print("receipt to the copy in a blocked C consumer:", pulled);
    return 0;
}
