#include "TCMDevice.h"

#include <algorithm>
#include <string>

#include "QorTCMHeartBeatDevice.h"
#include "QorTCMUpdaterDevice.h"
#include "SdkLog.h"

namespace {
constexpr int MIN_FRAME_DATALENGTH =
    FTDI_COMMAND_MIN_LENGTH - FTDI_HEADER_LENGTH;  // L of a frame without extra data
constexpr int MAX_FRAME_NUMBER = 0x7FFF;
}  // namespace

TCMDevice::TCMDevice()
    : m_nFrameValue(1), m_nLinkEpoch(0), m_bDestroying(false), m_pLinkListener(nullptr) {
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
// reader, the buffer's only other user, and ends a request that waits on the
// old line.
bool TCMDevice::open(std::string port) {
    close();
    dropFront(m_dqRecvBuffer.size());
    const bool opened = m_serialPort.openPort(port, 115200);
    if (opened) startCheck();
    return opened;
}

void TCMDevice::close() {
    ++m_nLinkEpoch;
    stopCheck();
    m_serialPort.closePort();
    for (TCMVirtualDevice* device : m_vecDevices) device->onLinkDown();
}

bool TCMDevice::isOpened() { return m_serialPort.isOpened(); }

SerialPort::OpenFailure TCMDevice::lastOpenFailure() const {
    return m_serialPort.lastOpenFailure();
}

void TCMDevice::setLinkStateListener(ILinkStateListener* listener) {
    m_pLinkListener.store(listener);
}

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
    const unsigned int epoch = m_nLinkEpoch.load();
    if (m_bDestroying.load()) return;
    if (data != nullptr && len > 0) m_dqRecvBuffer.insert(m_dqRecvBuffer.end(), data, data + len);
    extractFrames(epoch);
}

// The loop below does what this sequence describes:
//   while at least 9 bytes are buffered:
//     header = getFirstNData(4); if !checkHeader(header): drop one byte
//     L = header[1..2]; if L < 5: drop one byte (too short for a command)
//     if fewer than L + 4 bytes: if a complete valid frame lies behind the
//       front, drop one byte, else wait for more data
//     body sum over the L - 1 bytes from index 4 != byte L + 3: drop one byte
//     otherwise cut L + 4 bytes off as a frame and dispatch it
// A run of bytes that are not the sync byte is dropped in one step (each of
// them would fail the header check on its own).
//
// A header whose sums hold by chance (one sync byte of noise in 256 forms
// one, announcing up to 65535 bytes) would otherwise hold back every frame
// behind it until its length has arrived: minutes at the module's report
// rate. A frame that is complete and valid behind the front shows that the
// front is no frame, so the front is dropped as soon as one is there. A
// frame the module sends is never mistaken this way unless its own data
// hold a complete frame with both sums right.
void TCMDevice::extractFrames(unsigned int epoch) {
    std::deque<char>& buffer = m_dqRecvBuffer;
    const char sync = static_cast<char>(FTDI_HEADER_PROTOCOL);
    while (buffer.size() >= static_cast<size_t>(FTDI_COMMAND_MIN_LENGTH)) {
        if (m_nLinkEpoch.load() != epoch) {  // closed meanwhile: drop what is left
            dropFront(buffer.size());
            return;
        }
        if (buffer.front() != sync) {
            // Drop up to the next sync byte, but keep the last 8 bytes: the
            // one-byte-at-a-time search stops below 9 bytes as well.
            const size_t limit = buffer.size() - (FTDI_COMMAND_MIN_LENGTH - 1);
            auto found =
                std::find(buffer.begin() + 1, buffer.begin() + static_cast<long>(limit), sync);
            dropFront(static_cast<size_t>(found - buffer.begin()));
            continue;
        }
        const std::vector<unsigned char> header = getFirstNData(FTDI_HEADER_LENGTH);
        const int length = (header[1] << 8) | header[2];
        if (!checkHeader(header) || length < MIN_FRAME_DATALENGTH) {
            dropFront(1);
            continue;
        }
        const size_t frameSize = static_cast<size_t>(length) + FTDI_HEADER_LENGTH;
        if (buffer.size() < frameSize) {
            if (!validFrameBehindFront()) break;  // wait for the rest of the frame
            dropFront(1);
            continue;
        }
        // Copied out char to char, so the deque copies block by block, and
        // summed in contiguous memory.
        std::vector<unsigned char> frame(frameSize);
        std::copy(buffer.begin(), buffer.begin() + static_cast<long>(frameSize),
                  reinterpret_cast<char*>(frame.data()));
        const unsigned char computed =
            FTDICommand::checksum(frame, FTDI_HEADER_LENGTH, static_cast<int>(frameSize) - 1);
        if (computed != frame.back()) {
            if (TCMVirtualDevice::LOG_FTDI_SEND_RECV)
                sdklog::writef(sdklog::DEBUG, "checksum not same:%.2x, %.2x", computed,
                               frame.back());
            dropFront(1);
            continue;
        }
        dropFront(frameSize);
        handleValidFrame(frame);
        if (m_bDestroying.load()) return;
    }
}

TCMDevice::Candidate TCMDevice::candidateAt(size_t offset) {
    const std::deque<char>& buffer = m_dqRecvBuffer;
    if (buffer.size() < offset + FTDI_COMMAND_MIN_LENGTH) return Candidate::INCOMPLETE;
    const auto begin = buffer.begin() + static_cast<long>(offset);
    const std::vector<unsigned char> header(begin, begin + FTDI_HEADER_LENGTH);
    const int length = (header[1] << 8) | header[2];
    if (!checkHeader(header) || length < MIN_FRAME_DATALENGTH) return Candidate::NO_FRAME;
    const size_t frameSize = static_cast<size_t>(length) + FTDI_HEADER_LENGTH;
    if (buffer.size() - offset < frameSize) return Candidate::INCOMPLETE;
    const std::vector<unsigned char> frame(begin, begin + static_cast<long>(frameSize));
    const unsigned char computed =
        FTDICommand::checksum(frame, FTDI_HEADER_LENGTH, static_cast<int>(frameSize) - 1);
    return computed == frame.back() ? Candidate::FRAME : Candidate::NO_FRAME;
}

bool TCMDevice::validFrameBehindFront() {
    ResyncSearch& search = m_resync;
    for (auto it = search.incomplete.begin(); it != search.incomplete.end();) {
        const Candidate candidate = candidateAt(*it);
        if (candidate == Candidate::FRAME) return true;
        it = candidate == Candidate::NO_FRAME ? search.incomplete.erase(it) : it + 1;
    }
    const std::deque<char>& buffer = m_dqRecvBuffer;
    const char sync = static_cast<char>(FTDI_HEADER_PROTOCOL);
    while (search.next < buffer.size()) {
        const auto found =
            std::find(buffer.begin() + static_cast<long>(search.next), buffer.end(), sync);
        if (found == buffer.end()) {
            search.next = buffer.size();
            break;
        }
        const size_t offset = static_cast<size_t>(found - buffer.begin());
        search.next = offset + 1;
        const Candidate candidate = candidateAt(offset);
        if (candidate == Candidate::FRAME) return true;
        if (candidate == Candidate::INCOMPLETE) search.incomplete.push_back(offset);
    }
    return false;
}

void TCMDevice::dropFront(size_t count) {
    m_dqRecvBuffer.erase(
        m_dqRecvBuffer.begin(),
        m_dqRecvBuffer.begin() + static_cast<long>(std::min(count, m_dqRecvBuffer.size())));
    m_resync = ResyncSearch();
}

void TCMDevice::handleValidFrame(const std::vector<unsigned char>& frame) {
    if (frame.size() < static_cast<size_t>(FTDI_COMMAND_MIN_LENGTH)) return;
    const unsigned char main = frame[FTDI_MAINCMD_INDEX];
    const unsigned char sub = frame[FTDI_SUBCMD_INDEX];
    const int frameNumber = (frame[FTDI_FRAME_INDEX] << 8) | frame[FTDI_FRAME_INDEX + 1];

    if (TCMVirtualDevice::LOG_FTDI_SEND_RECV)
        sdklog::write(sdklog::DEBUG, "\nRecv:" + FTDICommand::dump(frame));

    updateFrame(frameNumber + 1);

    bool handled = false;
    for (TCMVirtualDevice* device : m_vecDevices) {
        if (device->canHandleFTDICommand(main, sub)) {
            device->onHandleFTDICommand(frame);
            handled = true;
        }
    }
    if (!handled) sdklog::write(sdklog::DEBUG, "Unhandled:" + FTDICommand::dump(frame));
}
