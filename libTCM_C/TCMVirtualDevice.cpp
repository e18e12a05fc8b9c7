#include "TCMVirtualDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

bool TCMVirtualDevice::LOG_FTDI_SEND_RECV = false;

TCMVirtualDevice::TCMVirtualDevice()
    : m_bResult(false),
      m_pDataComm(nullptr),
      m_pFrameDelegate(nullptr),
      m_awReplyKeys{},
      m_nReplyKeys(0),
      m_bReplied(false) {}

bool TCMVirtualDevice::canHandleFTDICommand(unsigned char, unsigned char) { return false; }

void TCMVirtualDevice::onHandleFTDICommand(const std::vector<unsigned char>&) {}

TCMVirtualDevice::~TCMVirtualDevice() = default;

void TCMVirtualDevice::setDataComm(IDataComm* comm) { m_pDataComm = comm; }

void TCMVirtualDevice::setFrameDelegate(TCMFrameDelegate* delegate) { m_pFrameDelegate = delegate; }

int TCMVirtualDevice::getFrame() {
    return m_pFrameDelegate ? m_pFrameDelegate->getFrameValue() : 0;
}

void TCMVirtualDevice::sendData(FTDICommand* command) {
    if (command == nullptr) return;
    if (m_pDataComm != nullptr) {
        const std::vector<unsigned char>& bytes = command->getCommand();
        m_pDataComm->writeData(bytes.data(), static_cast<int>(bytes.size()));
    }
    delete command;
}

std::vector<unsigned char> TCMVirtualDevice::integer2Bytes(int value) {
    const unsigned int v = static_cast<unsigned int>(value);
    return {static_cast<unsigned char>((v >> 24) & 0xFF),
            static_cast<unsigned char>((v >> 16) & 0xFF),
            static_cast<unsigned char>((v >> 8) & 0xFF), static_cast<unsigned char>(v & 0xFF)};
}

int TCMVirtualDevice::bytes2Integer(const std::vector<unsigned char>& bytes, int offset) {
    if (offset < 0 || static_cast<size_t>(offset) + 4 > bytes.size()) return 0;
    const size_t o = static_cast<size_t>(offset);
    const unsigned int v = (static_cast<unsigned int>(bytes[o]) << 24) |
                           (static_cast<unsigned int>(bytes[o + 1]) << 16) |
                           (static_cast<unsigned int>(bytes[o + 2]) << 8) |
                           static_cast<unsigned int>(bytes[o + 3]);
    return static_cast<int>(v);
}

bool TCMVirtualDevice::unpackFrame(const std::vector<unsigned char>& frame,
                                   ReceivedFrame& received) {
    if (frame.size() < static_cast<size_t>(FTDI_COMMAND_MIN_LENGTH)) return false;
    if (!canHandleFTDICommand(frame[FTDI_MAINCMD_INDEX], frame[FTDI_SUBCMD_INDEX])) return false;
    received.main = frame[FTDI_MAINCMD_INDEX];
    received.sub = frame[FTDI_SUBCMD_INDEX];
    received.extra = FTDICommand(frame).getExtra();
    return true;
}

void TCMVirtualDevice::printOutcome(const char* name, bool replied, bool result) {
    if (replied)
        printf("%s:%d\n", name, result);
    else
        printf("%s timeout\n", name);
}

std::unique_lock<std::mutex> TCMVirtualDevice::lockRequest() {
    return std::unique_lock<std::mutex>(m_mtxRequest);
}

bool TCMVirtualDevice::exchange(FTDICommand* command, int timeoutMs,
                                std::initializer_list<unsigned short> replies) {
    {
        std::lock_guard<std::mutex> lock(m_mtxReply);
        int n = 0;
        for (unsigned short key : replies) {
            if (n == MAX_REPLY_KEYS) break;
            m_awReplyKeys[n++] = key;
        }
        m_nReplyKeys = n;
        m_bReplied = false;
    }
    // The reply may come back before the wait below begins: completeReply
    // records it in m_bReplied, which the wait's predicate sees at once.
    sendData(command);
    spinForReply();

    std::unique_lock<std::mutex> lock(m_mtxReply);
    m_cvReply.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                       [this] { return m_bReplied.load(std::memory_order_relaxed); });
    m_nReplyKeys = 0;  // no longer accepting replies
    return m_bReplied.load(std::memory_order_relaxed);
}

// A module that answers at once (an unpaced line, an emulator) replies
// within tens of microseconds; waiting for that without going to sleep saves
// the reader thread's wake-up of this one.
void TCMVirtualDevice::spinForReply() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(SPIN_US);
    while (!m_bReplied.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
}

bool TCMVirtualDevice::acceptsLocked(unsigned short key) const {
    for (int i = 0; i < m_nReplyKeys; ++i)
        if (m_awReplyKeys[i] == key) return true;
    return false;
}
