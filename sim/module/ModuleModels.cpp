/*
 * Keeps the state behind three emulated peripherals: a fixed-size byte store with an optional
 * backing file, a motor position with its limit switch, and an in-order collector of firmware
 * packets. A motion takes two calls: rotate moves the position, settle closes the switch.
 */
#include "ModuleModels.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace sim {

EepromStore::EepromStore(std::string strFile)
    : m_strFile(std::move(strFile)), m_vecData(kSize, 0xFF) {
    if (m_strFile.empty()) return;
    std::ifstream in(m_strFile, std::ios::binary);
    const Bytes vecFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::copy_n(vecFile.begin(), std::min(vecFile.size(), kSize), m_vecData.begin());
}

bool EepromStore::write(const Bytes& vecData) {
    if (vecData.size() != kSize) return false;
    if (!m_strFile.empty()) {
        std::ofstream out(m_strFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(vecData.data()), static_cast<long>(kSize));
        if (!out.flush()) return false;
    }
    // Replaced only after the flush succeeded, so a failed write leaves the old contents in
    // memory.
    m_vecData = vecData;
    return true;
}

bool MotorModel::rotate(bool bTowardLimit, int nMagnitude) {
    // From position 30, a turn of 50 toward the limit stops at 0, not at -20.
    m_nPosition = std::max(0, m_nPosition + (bTowardLimit ? -nMagnitude : nMagnitude));
    const bool bOpened = m_bSwitchClosed && m_nPosition > 0;
    if (bOpened) m_bSwitchClosed = false;
    return bOpened;
}

bool MotorModel::settle() {
    if (m_bSwitchClosed || m_nPosition != 0) return false;
    m_bSwitchClosed = true;
    return true;
}

void FirmwareUpdate::begin() {
    m_bUpdating = true;
    m_nNextIndex = 0;
    m_vecImage.clear();
}

bool FirmwareUpdate::packet(unsigned nFrameNo, const Bytes& vecData) {
    if (!m_bUpdating || nFrameNo != kFirstPacketFrame + m_nNextIndex || vecData.empty() ||
        vecData.size() > kMaxPacket)
        return false;
    m_vecImage.insert(m_vecImage.end(), vecData.begin(), vecData.end());
    // Advances only for an accepted packet, so a refused one can be sent again under the same
    // number.
    ++m_nNextIndex;
    return true;
}

bool FirmwareUpdate::complete() {
    if (!m_bUpdating) return false;
    m_bUpdating = false;
    ++m_nCompleted;
    return true;
}

}  // namespace sim
