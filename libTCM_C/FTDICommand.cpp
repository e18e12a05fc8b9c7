/*
 * Builds outgoing frames field by field and wraps received ones byte for byte, so both kinds end
 * up in one vector laid out the same way. The two building constructors go through init, which
 * sizes the buffer once and then fills header, body and both checksums. getExtra cuts the payload
 * back out, while checksum and dump are static and take plain byte vectors.
 */
#include "FTDICommand.h"

#include <algorithm>
#include <cstdio>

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
    // A frame too short to hold a command code leaves that code at 0.
    if (static_cast<int>(bytes.size()) > FTDI_MAINCMD_INDEX)
        m_byMainCmd = bytes[FTDI_MAINCMD_INDEX];
    if (static_cast<int>(bytes.size()) > FTDI_SUBCMD_INDEX) m_bySubCmd = bytes[FTDI_SUBCMD_INDEX];
    // Taken from the real size, not from the length field: 12 bytes give 12 - 9 = 3 extra bytes,
    // and fewer than 9 give 0.
    m_nExtraLen = std::max(0, static_cast<int>(bytes.size()) - FTDI_COMMAND_MIN_LENGTH);
}

FTDICommand::~FTDICommand() = default;

void FTDICommand::init(unsigned char main, unsigned char sub,
                       const std::vector<unsigned char>& extra, int frame) {
    const int n = static_cast<int>(extra.size());
    m_nExtraLen = n;
    m_byMainCmd = main;
    m_bySubCmd = sub;

    // Only the low 16 bits are sent, so extra must not exceed FTDI_MAX_EXTRA_LENGTH. With 96 extra
    // bytes this is 101, sent as 00 65.
    const int length = n + 5;  // bytes from the main command to the body checksum
    m_vecCommand.assign(static_cast<size_t>(n + FTDI_COMMAND_MIN_LENGTH), 0);
    for (int i = 0; i < FTDI_HEADER_PROTOCOL_LENGTH; ++i) m_vecCommand[i] = FTDI_HEADER_PROTOCOL;
    m_vecCommand[FTDI_DATALENGTH_INDEX] = static_cast<unsigned char>((length >> 8) & 0xFF);
    m_vecCommand[FTDI_DATALENGTH_INDEX + 1] = static_cast<unsigned char>(length & 0xFF);
    // Must follow the length bytes it covers; without extra data it is 7E + 00 + 05 = 83.
    m_vecCommand[FTDI_HEADER_LENGTH - 1] = checksum(m_vecCommand, 0, FTDI_HEADER_LENGTH - 1);
    m_vecCommand[FTDI_MAINCMD_INDEX] = main;
    m_vecCommand[FTDI_SUBCMD_INDEX] = sub;
    m_vecCommand[FTDI_FRAME_INDEX] = static_cast<unsigned char>((frame >> 8) & 0xFF);
    m_vecCommand[FTDI_FRAME_INDEX + 1] = static_cast<unsigned char>(frame & 0xFF);
    std::copy(extra.begin(), extra.end(), m_vecCommand.begin() + FTDI_DATASTART_INDEX);
    // Comes last because it sums every body byte before it: 02 04 00 01 without extra data gives
    // 07 at index 8.
    m_vecCommand[n + FTDI_DATASTART_INDEX] =
        checksum(m_vecCommand, FTDI_MAINCMD_INDEX, n + FTDI_DATASTART_INDEX);
}

const std::vector<unsigned char>& FTDICommand::getCommand() const { return m_vecCommand; }

std::vector<unsigned char> FTDICommand::getExtra() const {
    const int start = FTDI_DATASTART_INDEX;
    const int available = static_cast<int>(m_vecCommand.size()) - start;
    // The bytes after the start include the body checksum, which m_nExtraLen already leaves out.
    const int n = std::min(m_nExtraLen, std::max(0, available));
    if (n <= 0) return std::vector<unsigned char>();
    return std::vector<unsigned char>(m_vecCommand.begin() + start,
                                      m_vecCommand.begin() + start + n);
}

unsigned char FTDICommand::checksum(const std::vector<unsigned char>& bytes, int start, int end) {
    if (start < 0) start = 0;
    if (end > static_cast<int>(bytes.size())) end = static_cast<int>(bytes.size());
    // An empty or reversed range yields 0.
    unsigned int total = 0;
    for (int i = start; i < end; ++i) total += bytes[static_cast<size_t>(i)];
    return static_cast<unsigned char>(total & 0xFF);
}

std::string FTDICommand::dump(const std::vector<unsigned char>& frame) {
    std::string out;
    char text[64];
    for (unsigned char byte : frame) {
        std::snprintf(text, sizeof text, "%.2X ", byte);
        out += text;
    }
    // Fields that a short frame lacks are shown as 0.
    const unsigned char main = frame.size() > FTDI_MAINCMD_INDEX ? frame[FTDI_MAINCMD_INDEX] : 0;
    const unsigned char sub = frame.size() > FTDI_SUBCMD_INDEX ? frame[FTDI_SUBCMD_INDEX] : 0;
    const int number = frame.size() > FTDI_FRAME_INDEX + 1
                           ? (frame[FTDI_FRAME_INDEX] << 8) | frame[FTDI_FRAME_INDEX + 1]
                           : 0;
    std::snprintf(text, sizeof text, "Main:%.2X Sub:%.2X Frame:%d \n", main, sub, number);
    out += text;
    return out;
}
