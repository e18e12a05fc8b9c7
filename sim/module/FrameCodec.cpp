/*
 * Builds frames for the serial line and finds them again in a byte stream. FrameExtractor keeps
 * unfinished input between push() calls; step() moves m_nStart over each frame taken or byte
 * rejected, and push() then drops the consumed front.
 */
#include "FrameCodec.h"

#include <algorithm>
#include <numeric>

namespace sim {

namespace {
constexpr size_t kHeaderLength = 4;
constexpr size_t kMinBodyLength = 5;  // main, sub, frame number, body sum
}  // namespace

uint8_t byteSum(const uint8_t* pFirst, const uint8_t* pLast) {
    return static_cast<uint8_t>(std::accumulate(pFirst, pLast, 0u));
}

Bytes encodeFrame(uint8_t byMain, uint8_t bySub, unsigned nFrameNo, const Bytes& vecExtra) {
    // Three extra bytes give a body of 8 and a frame of 12 bytes.
    const size_t nBody = vecExtra.size() + kMinBodyLength;
    Bytes vecFrame(nBody + kHeaderLength);
    vecFrame[0] = kFrameSync;
    vecFrame[1] = static_cast<uint8_t>(nBody >> 8);
    vecFrame[2] = static_cast<uint8_t>(nBody);
    vecFrame[3] = byteSum(vecFrame.data(), vecFrame.data() + 3);
    vecFrame[4] = byMain;
    vecFrame[5] = bySub;
    vecFrame[6] = static_cast<uint8_t>(nFrameNo >> 8);
    vecFrame[7] = static_cast<uint8_t>(nFrameNo);
    std::copy(vecExtra.begin(), vecExtra.end(), vecFrame.begin() + kFrameExtraOffset);
    // The body sum covers the extra data, so it must come after the copy.
    vecFrame.back() =
        byteSum(vecFrame.data() + kHeaderLength, vecFrame.data() + vecFrame.size() - 1);
    return vecFrame;
}

uint8_t frameMain(const Bytes& vecFrame) { return vecFrame.at(4); }

uint8_t frameSub(const Bytes& vecFrame) { return vecFrame.at(5); }

unsigned frameNumber(const Bytes& vecFrame) {
    return static_cast<unsigned>(vecFrame.at(6)) << 8 | vecFrame.at(7);
}

Bytes frameExtra(const Bytes& vecFrame) {
    // Guards the iterator range: a bare 9-byte frame has no extra data.
    if (vecFrame.size() <= kFrameOverhead) return {};
    return Bytes(vecFrame.begin() + kFrameExtraOffset, vecFrame.end() - 1);
}

std::vector<Bytes> FrameExtractor::push(const uint8_t* pData, size_t nLen) {
    m_vecBuffer.insert(m_vecBuffer.end(), pData, pData + nLen);
    std::vector<Bytes> vecOut;
    while (step(vecOut)) {
    }
    // Erasing once after the loop avoids shifting the buffer for each byte skipped.
    m_vecBuffer.erase(m_vecBuffer.begin(), m_vecBuffer.begin() + static_cast<long>(m_nStart));
    m_nStart = 0;
    return vecOut;
}

void FrameExtractor::clear() {
    m_vecBuffer.clear();
    m_nStart = 0;
}

bool FrameExtractor::step(std::vector<Bytes>& vecOut) {
    const size_t nAvail = m_vecBuffer.size() - m_nStart;
    if (nAvail < kFrameOverhead) return false;
    const uint8_t* p = m_vecBuffer.data() + m_nStart;
    const size_t nBody = static_cast<size_t>(p[1]) << 8 | p[2];
    // The header is checked before waiting for the body, so that a random length in noise is
    // seldom waited for.
    const bool bHeaderOk = p[0] == kFrameSync && p[3] == byteSum(p, p + 3) &&
                           nBody >= kMinBodyLength && nBody <= kMinBodyLength + kMaxReceivedExtra;
    if (!bHeaderOk) {
        ++m_nStart;
        return true;
    }
    const size_t nFrame = nBody + kHeaderLength;
    if (nAvail < nFrame) return false;
    if (p[nFrame - 1] != byteSum(p + kHeaderLength, p + nFrame - 1)) {
        ++m_nBadFrames;
        // Only the sync byte is dropped, since a real frame may begin inside the rejected bytes.
        ++m_nStart;
        return true;
    }
    vecOut.emplace_back(p, p + nFrame);
    m_nStart += nFrame;
    return true;
}

}  // namespace sim
