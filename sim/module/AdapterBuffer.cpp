/*
 * Holds received bytes in one vector whose first m_nPassed bytes are released to the host: push()
 * releases full packets, passed() the rest on timeout, and take() removes what was read.
 */
#include "AdapterBuffer.h"

namespace sim {

AdapterBuffer::AdapterBuffer(std::chrono::milliseconds latencyTimer)
    : m_latencyTimer(latencyTimer) {}

void AdapterBuffer::push(const uint8_t* pData, size_t nLen, TimePoint tArrived) {
    // Starts the timer only when nothing was waiting yet.
    if (m_nPassed == m_vecBytes.size()) m_tDue = tArrived + m_latencyTimer;
    m_vecBytes.insert(m_vecBytes.end(), pData, pData + nLen);
    if (m_latencyTimer.count() <= 0) {
        m_nPassed = m_vecBytes.size();
        return;
    }
    // With 130 bytes waiting, 124 pass on and 6 stay.
    const size_t nFull = (m_vecBytes.size() - m_nPassed) / kPacketBytes * kPacketBytes;
    if (nFull == 0) return;
    m_nPassed += nFull;
    // The timer starts again with each packet sent.
    m_tDue = tArrived + m_latencyTimer;
}

size_t AdapterBuffer::passed(TimePoint now) {
    if (m_nPassed < m_vecBytes.size() && now >= m_tDue) m_nPassed = m_vecBytes.size();
    return m_nPassed;
}

// n must not exceed m_nPassed, or the unsigned count wraps.
void AdapterBuffer::take(size_t n) {
    m_vecBytes.erase(m_vecBytes.begin(), m_vecBytes.begin() + static_cast<long>(n));
    m_nPassed -= n;
}

TimePoint AdapterBuffer::due() const {
    return m_nPassed < m_vecBytes.size() ? m_tDue : TimePoint::max();
}

void AdapterBuffer::clear() {
    m_vecBytes.clear();
    m_nPassed = 0;
}

}  // namespace sim
