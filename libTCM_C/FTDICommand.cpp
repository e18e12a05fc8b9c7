#include "FTDICommand.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

FTDICommand::FTDICommand(unsigned char main, unsigned char sub,
                         const std::vector<unsigned char>& extra, int frame)
    : m_nExtraLen(0), m_byMainCmd(main), m_bySubCmd(sub) {
    init(main, sub, extra, frame);
}

FTDICommand::FTDICommand(unsigned char main, unsigned char sub, int frame)
    : m_nExtraLen(0), m_byMainCmd(main), m_bySubCmd(sub) {
    init(main, sub, std::vector<unsigned char>(), frame);
}

FTDICommand::FTDICommand(const std::vector<unsigned char>& bytes)
    : m_vecCommand(bytes), m_nExtraLen(0), m_byMainCmd(0), m_bySubCmd(0) {
    if (static_cast<int>(bytes.size()) > FTDI_MAINCMD_INDEX)
        m_byMainCmd = bytes[FTDI_MAINCMD_INDEX];
    if (static_cast<int>(bytes.size()) > FTDI_SUBCMD_INDEX) m_bySubCmd = bytes[FTDI_SUBCMD_INDEX];
    m_nExtraLen = std::max(0, static_cast<int>(bytes.size()) - FTDI_COMMAND_MIN_LENGTH);
}

FTDICommand::~FTDICommand() = default;

void FTDICommand::init(unsigned char main, unsigned char sub,
                       const std::vector<unsigned char>& extra, int frame) {
    const int n = static_cast<int>(extra.size());
    m_nExtraLen = n;
    m_byMainCmd = main;
    m_bySubCmd = sub;

    const int length = n + 5;  // bytes from the main command to the body checksum
    m_vecCommand.assign(static_cast<size_t>(n + FTDI_COMMAND_MIN_LENGTH), 0);
    for (int i = 0; i < FTDI_HEADER_PROTOCOL_LENGTH; ++i) m_vecCommand[i] = FTDI_HEADER_PROTOCOL;
    m_vecCommand[FTDI_DATALENGTH_INDEX] = static_cast<unsigned char>((length >> 8) & 0xFF);
    m_vecCommand[FTDI_DATALENGTH_INDEX + 1] = static_cast<unsigned char>(length & 0xFF);
    m_vecCommand[FTDI_HEADER_LENGTH - 1] = checksum(m_vecCommand, 0, FTDI_HEADER_LENGTH - 1);
    m_vecCommand[FTDI_MAINCMD_INDEX] = main;
    m_vecCommand[FTDI_SUBCMD_INDEX] = sub;
    m_vecCommand[FTDI_FRAME_INDEX] = static_cast<unsigned char>((frame >> 8) & 0xFF);
    m_vecCommand[FTDI_FRAME_INDEX + 1] = static_cast<unsigned char>(frame & 0xFF);
    std::copy(extra.begin(), extra.end(), m_vecCommand.begin() + FTDI_DATASTART_INDEX);
    m_vecCommand[n + FTDI_DATASTART_INDEX] =
        checksum(m_vecCommand, FTDI_MAINCMD_INDEX, n + FTDI_DATASTART_INDEX);
}

const std::vector<unsigned char>& FTDICommand::getCommand() const { return m_vecCommand; }

std::vector<unsigned char> FTDICommand::getExtra() const {
    const int start = FTDI_DATASTART_INDEX;
    const int available = static_cast<int>(m_vecCommand.size()) - start;
    const int n = std::min(m_nExtraLen, std::max(0, available));
    if (n <= 0) return std::vector<unsigned char>();
    return std::vector<unsigned char>(m_vecCommand.begin() + start,
                                      m_vecCommand.begin() + start + n);
}

unsigned char FTDICommand::checksum(const std::vector<unsigned char>& bytes, int start, int end) {
    if (start < 0) start = 0;
    if (end > static_cast<int>(bytes.size())) end = static_cast<int>(bytes.size());
    if (end <= start) return 0;
    const unsigned char* p = bytes.data() + start;
    size_t n = static_cast<size_t>(end - start);

    // Eight bytes at a time: the even and the odd bytes of a 64-bit word are
    // added into four 16-bit lanes, which hold 128 words (128 x 510 < 65536)
    // before they are folded into the total. The total may wrap: 2^32 is a
    // multiple of 256, so the sum modulo 256 stays right.
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    uint32_t total = 0;
    while (n >= 8) {
        const size_t words = std::min<size_t>(n / 8, 128);
        uint64_t lanes = 0;
        for (size_t w = 0; w < words; ++w, p += 8) {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            lanes += (v & kLowBytes) + ((v >> 8) & kLowBytes);
        }
        n -= words * 8;
        total += static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) +
                                       ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
    }
    while (n-- > 0) total += *p++;
    return static_cast<unsigned char>(total & 0xFF);
}
