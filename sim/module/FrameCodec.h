// Frames of the module's serial line, as the module's firmware sees them:
//   7E | L hi | L lo | hsum | main | sub | frame hi | frame lo | extra[N] | bsum
// with L = N + 5, hsum the 8-bit sum of bytes 0..2 and bsum the 8-bit sum of
// bytes 4..N+7.
#ifndef SIM_MODULE_FRAMECODEC_H
#define SIM_MODULE_FRAMECODEC_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFrameSync = 0x7E;
constexpr size_t kFrameOverhead = 9;  // a frame without extra data
constexpr size_t kFrameExtraOffset = 8;
// The module's receive buffer: longer frames are treated as line noise.
constexpr size_t kMaxReceivedExtra = 1024;

// 8-bit sum of bytes [first, last).
uint8_t byteSum(const uint8_t* pFirst, const uint8_t* pLast);

// Builds one whole frame; the frame number keeps its low 16 bits.
Bytes encodeFrame(uint8_t byMain, uint8_t bySub, unsigned nFrameNo, const Bytes& vecExtra);

// Fields of a whole frame (one that FrameExtractor produced or encodeFrame built).
uint8_t frameMain(const Bytes& vecFrame);
uint8_t frameSub(const Bytes& vecFrame);
unsigned frameNumber(const Bytes& vecFrame);
Bytes frameExtra(const Bytes& vecFrame);

// Cuts a byte stream into valid frames. A byte that does not start a valid
// header, a header announcing fewer than 5 or more than 5 + kMaxReceivedExtra
// bytes, and a frame whose body sum fails each cost one byte, and the search
// goes on at the next byte, so garbage before, between and inside frames is
// skipped without losing the frames behind it.
class FrameExtractor {
public:
    // Appends received bytes and returns the frames completed by them, in order.
    std::vector<Bytes> push(const uint8_t* pData, size_t nLen);
    // Frames whose header was valid but whose body sum failed.
    size_t badFrames() const { return m_nBadFrames; }
    void clear();

private:
    // Examines the buffer at m_nStart: true when a frame was taken or a byte
    // dropped (call again), false when more bytes are needed.
    bool step(std::vector<Bytes>& vecOut);

    Bytes m_vecBuffer;
    size_t m_nStart = 0;
    size_t m_nBadFrames = 0;
};

}  // namespace sim

#endif
