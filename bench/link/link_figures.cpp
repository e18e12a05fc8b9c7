// Figures of the module link, measured in one run and printed with their
// targets:
//   1. CPU of the reader while the port is open and idle (2 s);
//   2. round trip of a request through SerialPort + TCMDevice + the
//      peripheral base to an echo responder on a pty master, beside a raw
//      write-and-read echo of the same bytes through a pty;
//   3. frame extraction throughput on valid frames and on random garbage at
//      64 KiB and 640 KiB.
// Exits 0 unless --strict is given and a target is missed.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "BenchSupport.h"
#include "SerialPort.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

bool g_allMet = true;

void report(const char* what, double value, const char* unit, const char* targetText, bool met) {
    std::printf("  %-46s %12.3f %-8s target %-18s %s\n", what, value, unit, targetText, met ? "met" : "MISSED");
    if (!met) g_allMet = false;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void idleCpu() {
    std::printf("Reader CPU while open and idle\n");
    PtyPair pty;
    SerialPort port;
    if (!port.openPort(pty.slaveName(), 115200)) {
        std::printf("  cannot open %s\n", pty.slaveName().c_str());
        g_allMet = false;
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    port.closePort();
    const double percent = 100.0 * cpu / wall;
    report("idle reader, percent of one core (2 s)", percent, "%", "< 1 %", percent < 1.0);
}

// Raw echo: the host writes the request to a pty slave and reads the reply
// itself, with the same responder on the master.
class RawEcho {
public:
    RawEcho() : m_responder(m_pty.masterFd()) {
        m_fd = ::open(m_pty.slaveName().c_str(), O_RDWR | O_NOCTTY);
        m_request = FTDICommand(0x02, 0x10, 1).getCommand();
    }
    ~RawEcho() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool once() {
        if (::write(m_fd, m_request.data(), m_request.size()) != static_cast<ssize_t>(m_request.size())) return false;
        unsigned char buf[64];
        size_t got = 0;
        while (got < 10) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) <= 0) return false;
            ssize_t n = ::read(m_fd, buf + got, sizeof buf - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

private:
    PtyPair m_pty;
    EchoResponder m_responder;
    int m_fd = -1;
    Bytes m_request;
};

void roundTrip() {
    std::printf("Request round trip to an echo responder on a pty (microseconds)\n");
    PtyPair pty;
    EchoResponder responder(pty.masterFd());
    auto* asking = new AskingPeripheral();
    BenchModule module({asking});
    module.init();
    if (!module.open(pty.slaveName())) {
        std::printf("  cannot open %s\n", pty.slaveName().c_str());
        g_allMet = false;
        return;
    }
    RawEcho raw;

    const int blocks = 10, perBlock = 300;
    std::vector<double> link, rawTimes;
    int failures = 0;
    for (int i = 0; i < 200; ++i) {  // warm up both paths
        asking->ask(1000);
        raw.once();
    }
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < perBlock; ++i) {
            const auto t = Clock::now();
            if (!asking->ask(1000)) ++failures;
            link.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        }
        for (int i = 0; i < perBlock; ++i) {
            const auto t = Clock::now();
            if (!raw.once()) ++failures;
            rawTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        }
    }
    module.close();
    const double linkMedian = percentile(link, 0.5), rawMedian = percentile(rawTimes, 0.5);
    std::printf("  %d requests each way, %d failed\n", blocks * perBlock, failures);
    report("raw pty echo, median", rawMedian, "us", "(baseline)", true);
    report("raw pty echo, p99", percentile(rawTimes, 0.99), "us", "(baseline)", true);
    report("request through the link, median", linkMedian, "us", "", true);
    report("request through the link, p99", percentile(link, 0.99), "us", "", true);
    const double ratio = linkMedian / rawMedian;
    report("median ratio link / raw", ratio, "x", "<= 1.5 x", ratio <= 1.5 && failures == 0);
}

// Best of several runs of feeding a whole stream into a fresh module.
double extractSeconds(const Bytes& stream, size_t* framesOut) {
    double best = 1e9;
    const int runs = stream.size() > 200000 ? 7 : 31;
    for (int r = 0; r < runs; ++r) {
        auto* counter = new CountingPeripheral();
        BenchModule module({counter});
        module.init();
        const auto t = Clock::now();
        feedStream(module, stream);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
        *framesOut = counter->frames.load();
    }
    return best;
}

void extraction() {
    std::printf("Frame extraction (chunks of 1024 bytes, best of several runs)\n");
    const size_t small = 64 * 1024, large = 640 * 1024;
    size_t frames = 0;
    const Bytes validSmall = validStream(small, 1), validLarge = validStream(large, 2);
    const Bytes garbageSmall = garbageStream(small, 3), garbageLarge = garbageStream(large, 4);
    const double vs = extractSeconds(validSmall, &frames);
    std::printf("  valid 64 KiB: %zu frames\n", frames);
    const double vl = extractSeconds(validLarge, &frames);
    std::printf("  valid 640 KiB: %zu frames\n", frames);
    const double gs = extractSeconds(garbageSmall, &frames);
    std::printf("  garbage 64 KiB: %zu accidental frames\n", frames);
    const double gl = extractSeconds(garbageLarge, &frames);
    std::printf("  garbage 640 KiB: %zu accidental frames\n", frames);
    auto nsPerByte = [](double s, size_t n) { return s * 1e9 / static_cast<double>(n); };
    report("valid frames 64 KiB, ns/byte", nsPerByte(vs, validSmall.size()), "ns/B", "", true);
    report("valid frames 640 KiB, ns/byte", nsPerByte(vl, validLarge.size()), "ns/B", "", true);
    report("garbage 64 KiB, ns/byte", nsPerByte(gs, garbageSmall.size()), "ns/B", "", true);
    report("garbage 640 KiB, ns/byte", nsPerByte(gl, garbageLarge.size()), "ns/B", "", true);
    report("valid MB/s (640 KiB)", static_cast<double>(validLarge.size()) / vl / 1e6, "MB/s", "", true);
    report("garbage MB/s (640 KiB)", static_cast<double>(garbageLarge.size()) / gl / 1e6, "MB/s", "", true);
    const double linValid = (vl / static_cast<double>(validLarge.size())) / (vs / static_cast<double>(validSmall.size())) * 10.0;
    const double linGarbage = (gl / static_cast<double>(garbageLarge.size())) / (gs / static_cast<double>(garbageSmall.size())) * 10.0;
    report("valid: time(10x input) / time(input)", linValid, "x", "<= 12 x", linValid <= 12.0);
    report("garbage: time(10x input) / time(input)", linGarbage, "x", "<= 12 x", linGarbage <= 12.0);
    const double perByteSmall = nsPerByte(gs, garbageSmall.size()) / nsPerByte(vs, validSmall.size());
    const double perByteLarge = nsPerByte(gl, garbageLarge.size()) / nsPerByte(vl, validLarge.size());
    report("garbage / valid per byte, 64 KiB", perByteSmall, "x", "<= 5 x", perByteSmall <= 5.0);
    report("garbage / valid per byte, 640 KiB", perByteLarge, "x", "<= 5 x", perByteLarge <= 5.0);
}

}  // namespace

int main(int argc, char** argv) {
    bool strict = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--strict") == 0) strict = true;
    idleCpu();
    roundTrip();
    extraction();
    std::printf("%s\n", g_allMet ? "all targets met" : "some targets missed");
    return strict && !g_allMet ? 1 : 0;
}
