/*
 * Supplies both ends of the module link for the benchmarks: peripherals that count or await frames
 * on the host side, a responder thread on the pty master, and seeded byte streams. A request made
 * by the asking peripheral crosses the pty to the responder, and the reply returns through the
 * module to the waiting caller. The streams are fed straight into a module instead, so extraction
 * is measured without serial I/O.
 */
#ifndef BENCH_LINK_BENCHSUPPORT_H
#define BENCH_LINK_BENCHSUPPORT_H

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <thread>
#include <vector>

#include "FTDICommand.h"
#include "PtyPair.h"
#include "TCMDevice.h"
#include "TCMVirtualDevice.h"
#include "TestModule.h"

using Bytes = std::vector<unsigned char>;

// Takes every frame and only counts it.
class CountingPeripheral : public TCMVirtualDevice {
public:
    bool canHandleFTDICommand(unsigned char, unsigned char) override { return true; }
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override {
        // Relaxed order is enough: the counters are plain totals and publish no other data.
        frames.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(frame.size(), std::memory_order_relaxed);
    }
    std::atomic<size_t> frames{0};
    std::atomic<size_t> bytes{0};
};

// Asks 0x02/0x10 and waits for the reply, in a turn of the base's request queue.
class AskingPeripheral : public TCMVirtualDevice {
public:
    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override {
        return main == 0x02 && sub == 0x10;
    }
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override {
        completeReply(frame[FTDI_MAINCMD_INDEX], frame[FTDI_SUBCMD_INDEX],
                      [&] { m_bResult = frame[FTDI_SUCCESS_INDEX] == 1; });
    }
    bool ask(int timeoutMs) {
        auto start = [this]() -> FTDICommand* {
            // Cleared as the request is made, so that after a timeout an earlier success is not
            // returned as this one's.
            m_bResult = false;
            return new FTDICommand(0x02, 0x10, getFrame());
        };
        const RequestTurn turn(m_requests,
                               {start, timeoutMs, {replyKey(0x02, 0x10)}, "bench request"});
        return m_bResult;
    }
};

// Feeds a stream in reader-sized chunks.
inline void feedStream(TestModule& module, const Bytes& stream, size_t chunk = 1024) {
    // The last chunk may be shorter: 2500 bytes go in as 1024, 1024 and 452. A chunk of 0 would
    // never advance.
    for (size_t pos = 0; pos < stream.size(); pos += chunk)
        module.feed(stream.data() + pos, std::min(chunk, stream.size() - pos));
}

// Holds whole frames only, so it may run past size: a frame is 9 bytes plus 0 to 40 extra, which
// limits the overshoot to 48 and keeps it within the 64 spare bytes reserved.
inline Bytes validStream(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out;
    out.reserve(size + 64);
    while (out.size() < size) {
        Bytes extra(static_cast<size_t>(std::uniform_int_distribution<int>(0, 40)(rng)));
        for (auto& b : extra) b = static_cast<unsigned char>(byte(rng));
        Bytes f =
            FTDICommand(0x02, static_cast<unsigned char>(byte(rng)), extra, byte(rng)).getCommand();
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

inline Bytes garbageStream(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(size);
    for (auto& b : out) b = static_cast<unsigned char>(byte(rng));
    return out;
}

// Plays the module on a pty master: reads each 9-byte request and answers at
// once with the same main/sub and success byte 1.
class EchoResponder {
public:
    // The descriptor is borrowed and must stay open until the destructor has joined the thread.
    explicit EchoResponder(int masterFd) : m_fd(masterFd), m_thread([this] { run(); }) {}
    ~EchoResponder() {
        m_stop = true;
        m_thread.join();
    }

private:
    void run() {
        Bytes pending;
        unsigned char buf[256];
        while (!m_stop.load()) {
            pollfd pfd{m_fd, POLLIN, 0};
            // The 20 ms timeout bounds how long the destructor waits on a quiet line.
            if (::poll(&pfd, 1, 20) <= 0) continue;
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n < 0 && errno == EIO) {  // no slave open right now
                    // With the slave closed poll returns at once, so without this sleep the loop
                    // would spin.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                return;
            }
            pending.insert(pending.end(), buf, buf + n);
            // A read can end inside a request or hold several: 20 pending bytes give two replies
            // and leave 2 for the next read.
            while (pending.size() >= 9) {
                Bytes reply = FTDICommand(pending[4], pending[5], {0x01}, 1).getCommand();
                pending.erase(pending.begin(), pending.begin() + 9);
                const unsigned char* p = reply.data();
                size_t left = reply.size();
                while (left > 0) {
                    ssize_t w = ::write(m_fd, p, left);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) return;
                    p += w;
                    left -= static_cast<size_t>(w);
                }
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    // Declared last, so that m_fd and m_stop are initialised before run() uses them.
    std::thread m_thread;
};

#endif
