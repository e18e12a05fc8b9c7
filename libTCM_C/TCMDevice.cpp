#include "TCMDevice.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "QorTCMHeartBeatDevice.h"
#include "QorTCMUpdaterDevice.h"

namespace {
constexpr int MIN_FRAME_DATALENGTH =
    FTDI_COMMAND_MIN_LENGTH - FTDI_HEADER_LENGTH;  // L of a frame without extra data
constexpr int MAX_FRAME_NUMBER = 0x7FFF;

void appendFrameDump(std::string& out, const std::vector<unsigned char>& frame, unsigned char main,
                     unsigned char sub, int frameNumber) {
    char text[64];
    for (unsigned char byte : frame) {
        std::snprintf(text, sizeof text, "%.2X ", byte);
        out += text;
    }
    std::snprintf(text, sizeof text, "Main:%.2X Sub:%.2X Frame:%d \n", main, sub, frameNumber);
    out += text;
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
}  // namespace

TCMDevice::TCMDevice() : m_nFrameValue(1), m_bDestroying(false), m_pLinkListener(nullptr) {
    m_serialPort.setDelegate(this);
}

TCMDevice::~TCMDevice() {
    beginDestruction();
    for (TCMVirtualDevice* device : m_vecDevices) delete device;
    m_vecDevices.clear();
    m_serialPort.setDelegate(nullptr);
}

void TCMDevice::beginDestruction() {
    m_bDestroying.store(true);
    // Joins the reader (unless called on it): after this no frame and no
    // error report arrives any more.
    m_serialPort.closePort();
}

void TCMDevice::init() {}

void TCMDevice::startCheck() {
    if (QorTCMHeartBeatDevice* heartBeat = getTCMHeartBeatDevice()) heartBeat->startCheck();
}

void TCMDevice::stopCheck() {
    if (QorTCMHeartBeatDevice* heartBeat = getTCMHeartBeatDevice()) heartBeat->stopCheck();
}

int TCMDevice::getFrameValue() { return m_nFrameValue.load(); }

// A fresh line starts with an empty receive buffer: the head of a frame cut
// off when the last line went would stand in front of the new line's frames
// and, announcing a long frame, hold them back. Closing first joins the
// reader, the buffer's only other user.
bool TCMDevice::open(std::string port) {
    m_serialPort.closePort();
    m_dqRecvBuffer.clear();
    const bool opened = m_serialPort.openPort(port, 115200);
    if (opened) startCheck();
    return opened;
}

void TCMDevice::close() {
    stopCheck();
    m_serialPort.closePort();
}

bool TCMDevice::isOpened() { return m_serialPort.isOpened(); }

SerialPort::OpenFailure TCMDevice::lastOpenFailure() const { return m_serialPort.lastOpenFailure(); }

void TCMDevice::setLinkStateListener(ILinkStateListener* listener) { m_pLinkListener.store(listener); }

void TCMDevice::onCommError() {
    if (m_bDestroying.load()) {
        m_serialPort.closePort();
        return;
    }
    close();
    if (ILinkStateListener* listener = m_pLinkListener.load()) listener->onLinkLost();
}

QorTCMUpdaterDevice* TCMDevice::getTCMUpdaterDevice() { return findDevice<QorTCMUpdaterDevice>(); }

QorTCMHeartBeatDevice* TCMDevice::getTCMHeartBeatDevice() {
    return findDevice<QorTCMHeartBeatDevice>();
}

void TCMDevice::updateFrame(int value) {
    m_nFrameValue.store(value > MAX_FRAME_NUMBER ? 1 : value);
}

std::vector<unsigned char> TCMDevice::getFirstNData(int n) {
    const size_t count = std::min(static_cast<size_t>(std::max(0, n)), m_dqRecvBuffer.size());
    return std::vector<unsigned char>(m_dqRecvBuffer.begin(), m_dqRecvBuffer.begin() + count);
}

bool TCMDevice::checkHeader(const std::vector<unsigned char>& header) {
    if (header.size() < static_cast<size_t>(FTDI_HEADER_PROTOCOL_LENGTH)) return false;
    for (int i = 0; i < FTDI_HEADER_PROTOCOL_LENGTH; ++i)
        if (header[static_cast<size_t>(i)] != FTDI_HEADER_PROTOCOL) return false;
    const int last = static_cast<int>(header.size()) - 1;
    return header[static_cast<size_t>(last)] == FTDICommand::checksum(header, 0, last);
}

void TCMDevice::onHandleDataRecv(const unsigned char* data, int len) {
    if (m_bDestroying.load()) return;
    if (data != nullptr && len > 0) m_dqRecvBuffer.insert(m_dqRecvBuffer.end(), data, data + len);
    extractFrames();
}

// The loop below does what this sequence describes, with cheaper steps:
//   while at least 9 bytes are buffered:
//     header = getFirstNData(4); if !checkHeader(header): drop one byte
//     L = header[1..2]; if fewer than L + 4 bytes: wait for more data
//     body sum over the L - 1 bytes from index 4 != byte L + 3: drop one byte
//     otherwise cut L + 4 bytes off as a frame and dispatch it
// The header checks read the deque in place instead of copying; a run of
// bytes that are not the sync byte is dropped in one step (each of them would
// fail the header check on its own); a header with L < 5 counts as a failed
// header.
void TCMDevice::extractFrames() {
    std::deque<char>& buffer = m_dqRecvBuffer;
    const char sync = static_cast<char>(FTDI_HEADER_PROTOCOL);
    while (buffer.size() >= static_cast<size_t>(FTDI_COMMAND_MIN_LENGTH)) {
        const size_t size = buffer.size();
        if (buffer.front() != sync) {
            // Drop up to the next sync byte, but keep the last 8 bytes: the
            // one-byte-at-a-time search stops below 9 bytes as well.
            const size_t limit = size - (FTDI_COMMAND_MIN_LENGTH - 1);
            auto found =
                std::find(buffer.begin() + 1, buffer.begin() + static_cast<long>(limit), sync);
            buffer.erase(buffer.begin(), found);
            continue;
        }
        const unsigned char b1 = static_cast<unsigned char>(buffer[1]);
        const unsigned char b2 = static_cast<unsigned char>(buffer[2]);
        const unsigned char b3 = static_cast<unsigned char>(buffer[3]);
        if (static_cast<unsigned char>(FTDI_HEADER_PROTOCOL + b1 + b2) != b3) {
            buffer.pop_front();
            continue;
        }
        const int length = (b1 << 8) | b2;
        if (length < MIN_FRAME_DATALENGTH) {
            buffer.pop_front();
            continue;
        }
        const size_t frameSize = static_cast<size_t>(length) + FTDI_HEADER_LENGTH;
        if (size < frameSize) break;  // wait for the rest of the frame

        // Copy the candidate out (char to char, so the deque copies block by
        // block) and sum its body in contiguous memory.
        const auto frameEnd = buffer.begin() + static_cast<long>(frameSize);
        std::vector<unsigned char> frame(frameSize);
        std::copy(buffer.begin(), frameEnd, reinterpret_cast<char*>(frame.data()));
        const unsigned char computed =
            FTDICommand::checksum(frame, FTDI_HEADER_LENGTH, static_cast<int>(frameSize) - 1);
        const unsigned char received = frame[frameSize - 1];
        if (computed != received) {
            if (TCMVirtualDevice::LOG_FTDI_SEND_RECV) {
                std::printf("checksum not same:%.2x, %.2x", computed, received);
                std::fflush(stdout);
            }
            buffer.pop_front();
            continue;
        }
        buffer.erase(buffer.begin(), frameEnd);
        handleValidFrame(frame);
        if (m_bDestroying.load()) return;
    }
}

void TCMDevice::handleValidFrame(const std::vector<unsigned char>& frame) {
    if (frame.size() < static_cast<size_t>(FTDI_COMMAND_MIN_LENGTH)) return;
    const unsigned char main = frame[FTDI_MAINCMD_INDEX];
    const unsigned char sub = frame[FTDI_SUBCMD_INDEX];
    const int frameNumber = (frame[FTDI_FRAME_INDEX] << 8) | frame[FTDI_FRAME_INDEX + 1];

    if (TCMVirtualDevice::LOG_FTDI_SEND_RECV) {
        std::string text = "\nRecv:";
        appendFrameDump(text, frame, main, sub, frameNumber);
        print(text);
    }

    updateFrame(frameNumber + 1);

    bool handled = false;
    for (TCMVirtualDevice* device : m_vecDevices) {
        if (device->canHandleFTDICommand(main, sub)) {
            device->onHandleFTDICommand(frame);
            handled = true;
        }
    }
    if (!handled) {
        std::string text = "Unhandled:";
        appendFrameDump(text, frame, main, sub, frameNumber);
        print(text);
    }
}
