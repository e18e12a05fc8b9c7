#include "LineClock.h"

namespace sim {

namespace {
// A chunk that starts within this time after the line fell idle counts as
// part of the same burst.
constexpr std::chrono::milliseconds kBurstSlack{2};
}  // namespace

std::chrono::nanoseconds LineClock::transferTime(size_t nBytes)
{
    return std::chrono::nanoseconds(static_cast<long long>(nBytes) * kBitsPerByte * 1000000000LL /
                                    kBitsPerSecond);
}

TimePoint LineClock::reserve(size_t nBytes, TimePoint tEarliest)
{
    const TimePoint tStart = tEarliest > m_tLineFree + kBurstSlack ? tEarliest : m_tLineFree;
    m_tLineFree = tStart + transferTime(nBytes);
    return m_tLineFree;
}

}  // namespace sim
