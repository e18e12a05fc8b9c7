// Timing of one direction of the 115200 bit/s line (10 bits per byte).
#ifndef SIM_MODULE_LINECLOCK_H
#define SIM_MODULE_LINECLOCK_H

#include <chrono>
#include <cstddef>

namespace sim {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

class LineClock {
public:
    static constexpr long kBitsPerSecond = 115200;
    static constexpr long kBitsPerByte = 10;

    // Time the line needs to carry nBytes.
    static std::chrono::nanoseconds transferTime(size_t nBytes);

    // Books nBytes on the line, starting when they are ready (tReady) or when
    // the line falls free, whichever is later, and returns the time at which
    // their last byte has gone over. Bytes that were ready while the line was
    // busy follow the previous booking without a gap, so late wake-ups do not
    // add up over a burst.
    TimePoint reserve(size_t nBytes, TimePoint tReady);

private:
    TimePoint m_tLineFree{};
};

}  // namespace sim

#endif
