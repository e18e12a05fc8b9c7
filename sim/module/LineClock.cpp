/*
 * Works out when bytes finish crossing a serial line that carries one booking after another.
 */
#include "LineClock.h"

namespace sim {

std::chrono::nanoseconds LineClock::transferTime(size_t nBytes) {
    // 32 bytes give 2777777 ns, rounded down.
    return std::chrono::nanoseconds(static_cast<long long>(nBytes) * kBitsPerByte * 1000000000LL /
                                    kBitsPerSecond);
}

TimePoint LineClock::reserve(size_t nBytes, TimePoint tReady) {
    const TimePoint tStart = tReady > m_tLineFree ? tReady : m_tLineFree;
    m_tLineFree = tStart + transferTime(nBytes);
    return m_tLineFree;
}

}  // namespace sim
