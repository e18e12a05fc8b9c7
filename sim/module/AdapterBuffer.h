// The receive buffer of the FTDI adapter between the module's line and the
// host: bytes off the line are passed on in USB packets of 62 data bytes as
// soon as a packet is full; a part packet waits until the adapter's latency
// timer runs out, counted from the first byte that waits. With the timer at
// 0 every byte is passed on as it arrives.
#ifndef SIM_MODULE_ADAPTERBUFFER_H
#define SIM_MODULE_ADAPTERBUFFER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LineClock.h"

namespace sim {

class AdapterBuffer {
public:
    // Data bytes of one USB packet of the adapter (64 less 2 status bytes).
    static constexpr size_t kPacketBytes = 62;

    explicit AdapterBuffer(std::chrono::milliseconds latencyTimer);

    // Bytes that came off the line at tArrived.
    void push(const uint8_t* pData, size_t nLen, TimePoint tArrived);
    // Passes on the waiting bytes if the timer has run out by now; returns
    // how many bytes passed on wait at passedData() for the host to take.
    size_t passed(TimePoint now);
    const uint8_t* passedData() const { return m_vecBytes.data(); }
    // The host took the first n bytes passed on.
    void take(size_t n);
    // When bytes that wait are passed on; max when none wait.
    TimePoint due() const;
    void clear();

private:
    std::chrono::milliseconds m_latencyTimer;
    std::vector<uint8_t> m_vecBytes;
    size_t m_nPassed = 0;  // bytes at the front of m_vecBytes passed on
    TimePoint m_tDue{};
};

}  // namespace sim

#endif
