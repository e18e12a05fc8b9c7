// Figures of the module link, measured in one run and printed with their
// targets:
//   1. CPU of the reader while the port is open and idle (2 s);
//   2. round trip of a request through SerialPort + TCMDevice + the
//      peripheral base to an echo responder on a pty master, beside a raw
//      write-and-read echo of the same bytes through a pty;
//   3. frame extraction throughput on valid frames and on random garbage at
//      64 KiB and 640 KiB;
//   4. the delay, in line time at 115200 bit/s, before the frames behind a
//      stray header (7E FF FF 7C, a header whose sum holds by chance) are
//      delivered: distance reports at 20 a second, and a request's reply.
// Exits 0 unless --strict is given and a target is missed.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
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
    std::printf("  %-46s %12.3f %-8s target %-18s %s\n", what, value, unit, targetText,
                met ? "met" : "MISSED");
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
        if (::write(m_fd, m_request.data(), m_request.size()) !=
            static_cast<ssize_t>(m_request.size()))
            return false;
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

// The floor of any design with a reader thread: the raw echo, but the reply
// is read by a second thread that hands it over through a condition variable.
class HopEcho {
public:
    HopEcho() : m_responder(m_pty.masterFd()) {
        m_fd = ::open(m_pty.slaveName().c_str(), O_RDWR | O_NOCTTY);
        m_request = FTDICommand(0x02, 0x10, 1).getCommand();
        m_reader = std::thread([this] { read(); });
    }
    ~HopEcho() {
        m_stop = true;
        m_reader.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    bool once() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_replied = false;
        }
        if (::write(m_fd, m_request.data(), m_request.size()) !=
            static_cast<ssize_t>(m_request.size()))
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(1), [this] { return m_replied; });
    }

private:
    void read() {
        unsigned char buf[64];
        size_t have = 0;
        while (!m_stop.load()) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) <= 0) continue;
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) continue;
            have += static_cast<size_t>(n);
            while (have >= 10) {
                have -= 10;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_replied = true;
                }
                m_cv.notify_all();
            }
        }
    }

    PtyPair m_pty;
    EchoResponder m_responder;
    int m_fd = -1;
    Bytes m_request;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_replied = false;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

void roundTrip() {
    std::printf("Request round trip to an echo responder on a pty (microseconds)\n");
    PtyPair pty;
    EchoResponder responder(pty.masterFd());
    auto* asking = new AskingPeripheral();
    TestModule module({asking});
    module.init();
    if (!module.open(pty.slaveName())) {
        std::printf("  cannot open %s\n", pty.slaveName().c_str());
        g_allMet = false;
        return;
    }
    RawEcho raw;
    HopEcho hop;

    // The three paths take turns request by request, so that they share the
    // machine's conditions.
    const int rounds = 4000;
    std::vector<double> link, rawTimes, hopTimes;
    int failures = 0;
    auto time = [](auto&& f, std::vector<double>* out, int* failed) {
        const auto t = Clock::now();
        if (!f()) ++*failed;
        if (out)
            out->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    };
    for (int i = 0; i < rounds + 200; ++i) {
        const bool keep = i >= 200;  // the first 200 warm up
        time([&] { return asking->ask(1000); }, keep ? &link : nullptr, &failures);
        time([&] { return raw.once(); }, keep ? &rawTimes : nullptr, &failures);
        time([&] { return hop.once(); }, keep ? &hopTimes : nullptr, &failures);
    }
    module.close();
    const double linkMedian = percentile(link, 0.5), rawMedian = percentile(rawTimes, 0.5);
    std::printf("  %d requests on each path, %d failed\n", rounds, failures);
    report("raw pty echo, median", rawMedian, "us", "(baseline)", true);
    report("raw pty echo, p99", percentile(rawTimes, 0.99), "us", "(baseline)", true);
    report("raw echo + one thread hand-over, median", percentile(hopTimes, 0.5), "us",
           "(reference)", true);
    report("raw echo + one thread hand-over, p99", percentile(hopTimes, 0.99), "us", "(reference)",
           true);
    report("request through the link, median", linkMedian, "us", "", true);
    report("request through the link, p99", percentile(link, 0.99), "us", "", true);
    report("hand-over reference / raw, median", percentile(hopTimes, 0.5) / rawMedian, "x",
           "(reference)", true);
    const double ratio = linkMedian / rawMedian;
    report("link / raw, median", ratio, "x", "<= 1.5 x", ratio <= 1.5 && failures == 0);
}

// Best of repeated runs of feeding a whole stream into a fresh module; runs
// go on until 0.2 s have been spent (at least 10), so that both sizes are
// measured as warm and as often per byte.
double extractSeconds(const Bytes& stream, size_t* framesOut) {
    double best = 1e9, spent = 0;
    for (int r = 0; r < 10 || spent < 0.2; ++r) {
        auto* counter = new CountingPeripheral();
        TestModule module({counter});
        module.init();
        const auto t = Clock::now();
        feedStream(module, stream);
        const double s = std::chrono::duration<double>(Clock::now() - t).count();
        best = std::min(best, s);
        spent += s;
        *framesOut = counter->frames.load();
    }
    return best;
}

struct Scaling {
    double smallSeconds;  // mean over the ten 64 KiB parts
    double largeSeconds;  // the ten parts as one 640 KiB stream
    size_t smallBytes;
    size_t largeBytes;
    size_t frames;
};

// The 640 KiB stream is ten 64 KiB streams of the same kind one after the
// other, so both sizes hold the same mix (random garbage, for one, holds a
// false header that passes its checksum about once in 64 KiB, and each costs
// a body sum over its announced length).
Scaling measureScaling(Bytes (*make)(size_t, unsigned)) {
    Scaling r{0, 0, 0, 0, 0};
    Bytes large;
    size_t frames = 0;
    for (unsigned part = 0; part < 10; ++part) {
        const Bytes small = make(64 * 1024, 100 + part);
        r.smallSeconds += extractSeconds(small, &frames) / 10.0;
        r.smallBytes += small.size();
        large.insert(large.end(), small.begin(), small.end());
    }
    r.smallBytes /= 10;
    r.largeSeconds = extractSeconds(large, &r.frames);
    r.largeBytes = large.size();
    return r;
}

void extraction() {
    std::printf("Frame extraction (chunks of 1024 bytes, best of repeated runs)\n");
    const Scaling valid = measureScaling(&validStream);
    const Scaling garbage = measureScaling(&garbageStream);
    std::printf("  valid: %zu frames in 640 KiB; garbage: %zu accidental frames in 640 KiB\n",
                valid.frames, garbage.frames);
    auto nsPerByte = [](double s, size_t n) { return s * 1e9 / static_cast<double>(n); };
    const double v64 = nsPerByte(valid.smallSeconds, valid.smallBytes);
    const double v640 = nsPerByte(valid.largeSeconds, valid.largeBytes);
    const double g64 = nsPerByte(garbage.smallSeconds, garbage.smallBytes);
    const double g640 = nsPerByte(garbage.largeSeconds, garbage.largeBytes);
    report("valid frames 64 KiB, ns/byte", v64, "ns/B", "", true);
    report("valid frames 640 KiB, ns/byte", v640, "ns/B", "", true);
    report("random garbage 64 KiB, ns/byte", g64, "ns/B", "", true);
    report("random garbage 640 KiB, ns/byte", g640, "ns/B", "", true);
    report("valid frames 640 KiB, MB/s", 1e3 / v640, "MB/s", "", true);
    report("random garbage 640 KiB, MB/s", 1e3 / g640, "MB/s", "", true);
    const double linValid = valid.largeSeconds / valid.smallSeconds;
    const double linGarbage = garbage.largeSeconds / garbage.smallSeconds;
    report("valid: time(640 KiB) / time(64 KiB)", linValid, "x", "<= 12 x", linValid <= 12.0);
    report("garbage: time(640 KiB) / time(64 KiB)", linGarbage, "x", "<= 12 x", linGarbage <= 12.0);
    report("garbage / valid per byte, 64 KiB", g64 / v64, "x", "<= 5 x", g64 / v64 <= 5.0);
    report("garbage / valid per byte, 640 KiB", g640 / v640, "x", "<= 5 x", g640 / v640 <= 5.0);
}

// Line time of n bytes at 115200 bit/s (10 bits a byte), in milliseconds.
double lineMs(size_t n) { return static_cast<double>(n) * 10.0 * 1000.0 / 115200.0; }

// Feeds the stray header, then count copies of frame, one every periodMs
// of line time, followed by quiet bytes that let the announced length run
// out; the line time from the header until the first frame is delivered.
double strayHeaderDelayMs(const Bytes& frame, double periodMs, size_t count) {
    auto* counter = new CountingPeripheral();
    TestModule module({counter});
    module.init();
    module.feed(Bytes{0x7E, 0xFF, 0xFF, 0x7C});
    double now = lineMs(4);
    size_t fed = 4;
    for (size_t i = 0; i < count; ++i) {
        now = std::max(now, static_cast<double>(i) * periodMs) + lineMs(frame.size());
        module.feed(frame);
        fed += frame.size();
        if (counter->frames.load() > 0) return now;
    }
    for (; fed < 0xFFFF + 4 && counter->frames.load() == 0; ++fed) {
        module.feed(Bytes{0x00});
        now += lineMs(1);
    }
    return now;
}

void strayHeader() {
    std::printf("Frames behind a stray header 7E FF FF 7C (line time at 115200 bit/s)\n");
    const Bytes distance = FTDICommand(0x02, 0x78, {0x01, 0x02, 0x58}, 1).getCommand();
    const double reports = strayHeaderDelayMs(distance, 50.0, 20 * 600);
    report("first distance report (20 a second), ms", reports, "ms", "<= 200 ms", reports <= 200);
    // A version reply, then a line without frames (idle bytes until the
    // announced length is there).
    const Bytes reply = FTDICommand(0x02, 0x04, {'1', '.', '0', '.', '5'}, 2).getCommand();
    const double replied = strayHeaderDelayMs(reply, 0.0, 1);
    report("a version reply right behind it, ms", replied, "ms", "<= 200 ms", replied <= 200);
}

}  // namespace

int main(int argc, char** argv) {
    bool strict = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--strict") == 0) strict = true;
    idleCpu();
    roundTrip();
    extraction();
    strayHeader();
    std::printf("%s\n", g_allMet ? "all targets met" : "some targets missed");
    return strict && !g_allMet ? 1 : 0;
}
