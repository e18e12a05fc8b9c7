// Prints how long a 64 KiB firmware update takes through the SDK:
//  - against the emulator paced at 115200 bit/s, beside the line-time limit
//    (every byte on the line in both directions, 10 bits each), with no
//    adapter latency and with the FTDI adapter's latency timer at its
//    default 16 ms and at the 1 ms that low-latency mode sets;
//  - unpaced, per packet, beside a raw pseudo-terminal round trip of the same
//    bytes (a 137-byte packet frame out, a 10-byte reply back). Both are
//    medians over several runs: a packet's time through the SDK is the gap
//    between two progress reports, each of which follows one packet's reply.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "ModuleEmulator.h"
#include "ThermalSDK.h"
#include "magsim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int IMAGE_SIZE = 64 * 1024;
constexpr int PACKETS = IMAGE_SIZE / 128;
constexpr int PACKET_FRAME = 128 + 9;
constexpr int REPLY_FRAME = 1 + 9;
constexpr int REQUEST_FRAME = 9;

constexpr int RUNS = 5;

std::mutex g_mtx;
std::condition_variable g_cv;
bool g_done = false;
bool g_success = false;
std::vector<Clock::time_point> g_reportTimes;  // written on the update thread only

void onUpdate(bool success, int progress) {
    g_reportTimes.push_back(Clock::now());
    if (success && progress < 100) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    g_done = true;
    g_success = success;
    g_cv.notify_all();
}

double median(std::vector<double> samples) {
    if (samples.empty()) return -1;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

struct UpdateTiming {
    double seconds = -1;          // the whole update, -1 when it failed
    std::vector<double> packets;  // seconds of each packet after the first
};

// One update of the 64 KiB image through the SDK.
UpdateTiming timeUpdate(bool paced, int latencyTimerMs = 0) {
    sim::ModuleEmulator::Options options;
    options.pace = paced;
    options.latencyTimerMs = latencyTimerMs;
    options.proximityPeriodMs = 0;
    sim::ModuleEmulator module(options);
    if (!module.start()) return {};
    SetModulePort(module.devicePath().c_str());
    Start();
    std::vector<unsigned char> image(IMAGE_SIZE);
    for (int i = 0; i < IMAGE_SIZE; ++i) image[i] = static_cast<unsigned char>(i * 31);
    SetFirmwareData(image.data(), IMAGE_SIZE);
    g_done = false;
    g_reportTimes.clear();
    g_reportTimes.reserve(PACKETS + 2);
    const auto start = Clock::now();
    StartUpdate();
    std::unique_lock<std::mutex> lock(g_mtx);
    g_cv.wait(lock, [] { return g_done; });
    UpdateTiming timing;
    if (g_success) timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    lock.unlock();
    Stop();
    // Reports: after the begin request, after each packet, after completion.
    for (size_t i = 2; i + 1 < g_reportTimes.size(); ++i)
        timing.packets.push_back(
            std::chrono::duration<double>(g_reportTimes[i] - g_reportTimes[i - 1]).count());
    return timing;
}

void makeRaw(int fd) {
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

void readExactly(int fd, unsigned char* buffer, int count) {
    for (int got = 0; got < count;) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 1000);
        const ssize_t n = read(fd, buffer + got, static_cast<size_t>(count - got));
        if (n > 0) got += static_cast<int>(n);
    }
}

// Seconds of each raw exchange: a packet frame written at the host's end,
// read by an echo thread at the far end, which answers at once with a reply
// frame that the host's end reads.
std::vector<double> rawRoundTrips() {
    std::vector<double> samples;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return samples;
    makeRaw(master);
    makeRaw(slave);
    std::thread echo([master] {
        unsigned char packet[PACKET_FRAME];
        const unsigned char reply[REPLY_FRAME] = {0x7E};
        for (int i = 0; i < PACKETS; ++i) {
            readExactly(master, packet, PACKET_FRAME);
            if (write(master, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) return;
        }
    });
    const unsigned char packet[PACKET_FRAME] = {0x7E};
    unsigned char buffer[REPLY_FRAME];
    for (int i = 0; i < PACKETS; ++i) {
        const auto start = Clock::now();
        if (write(slave, packet, sizeof packet) != static_cast<ssize_t>(sizeof packet)) break;
        readExactly(slave, buffer, REPLY_FRAME);
        samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    echo.join();
    close(master);
    close(slave);
    return samples;
}

// Seconds of each such exchange with the emulator itself as the far end,
// driven by a plain blocking client instead of the SDK: what the emulator's
// own turnaround adds to the raw echo.
std::vector<double> emulatorRoundTrips() {
    std::vector<double> samples;
    sim::ModuleEmulator::Options options;
    options.proximityPeriodMs = 0;
    sim::ModuleEmulator module(options);
    if (!module.start()) return samples;
    const int fd = open(module.devicePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return samples;
    makeRaw(fd);
    unsigned char buffer[REPLY_FRAME];
    const sim::Bytes begin = sim::encodeFrame(0x02, 0x05, 1, {});
    if (write(fd, begin.data(), begin.size()) != static_cast<ssize_t>(begin.size())) return samples;
    readExactly(fd, buffer, REPLY_FRAME);
    for (int i = 0; i < PACKETS; ++i) {
        const sim::Bytes packet =
            sim::encodeFrame(0x02, 0x07, 0x8001 + i, sim::Bytes(128, static_cast<uint8_t>(i)));
        const auto start = Clock::now();
        if (write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) break;
        readExactly(fd, buffer, REPLY_FRAME);
        samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    close(fd);
    return samples;
}

void append(std::vector<double>& to, const std::vector<double>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

int main() {
    magsim_set_auto_frames(0);
    magsim_set_camera_count(0);
    SetUpdateCallback(&onUpdate);

    const int lineBytes =
        REQUEST_FRAME + PACKETS * PACKET_FRAME + REQUEST_FRAME + (PACKETS + 2) * REPLY_FRAME;
    const double lineLimit = lineBytes * 10.0 / 115200.0;
    const double paced = timeUpdate(true).seconds;
    printf("paced update of %d bytes: %.3f s, line-time limit %.3f s, ratio %.3f (target <= 1.1)\n",
           IMAGE_SIZE, paced, lineLimit, paced / lineLimit);
    for (const int latencyTimerMs : {16, 1}) {
        const double held = timeUpdate(true, latencyTimerMs).seconds;
        printf("  with the adapter's latency timer at %2d ms: %.3f s, ratio %.3f%s\n",
               latencyTimerMs, held, held / lineLimit,
               latencyTimerMs == 1 ? " (target <= 1.15)" : "");
    }

    // The three kinds of run take turns, so that a change in the machine's
    // load touches them alike.
    std::vector<double> sdk, raw, emulator;
    double wholeUpdate = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        const UpdateTiming timing = timeUpdate(false);
        if (timing.seconds < 0) {
            puts("unpaced update failed");
            return 1;
        }
        wholeUpdate = std::min(wholeUpdate, timing.seconds);
        append(sdk, timing.packets);
        append(raw, rawRoundTrips());
        append(emulator, emulatorRoundTrips());
    }
    const double perPacket = median(sdk), rawTrip = median(raw), emulatorTrip = median(emulator);
    printf(
        "unpaced update: %.1f us per packet (median of %d runs; the quickest whole update %.1f "
        "ms), raw pty round trip %.1f us, ratio %.2f (target <= 1.5)\n",
        perPacket * 1e6, RUNS, wholeUpdate * 1e3, rawTrip * 1e6, perPacket / rawTrip);
    printf(
        "  the emulator answering a plain client: %.1f us per packet (%.2f x raw); "
        "the SDK's path over that: %.2f x\n",
        emulatorTrip * 1e6, emulatorTrip / rawTrip, perPacket / emulatorTrip);
    return 0;
}
