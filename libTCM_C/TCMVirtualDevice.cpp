#include "TCMVirtualDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "SdkLog.h"

std::atomic<bool> TCMVirtualDevice::LOG_FTDI_SEND_RECV{false};
static_assert(sizeof(std::atomic<bool>) == sizeof(bool), "hosts set the switch as a bool");

namespace {
std::atomic<IRequestOutcomeListener*> s_outcomeListener{nullptr};
}  // namespace

void TCMVirtualDevice::setOutcomeListener(IRequestOutcomeListener* listener) {
    s_outcomeListener.store(listener);
}

void TCMVirtualDevice::reportOutcome(RequestOutcome::Kind kind, const char* what, int timeoutMs) {
    if (IRequestOutcomeListener* listener = s_outcomeListener.load())
        listener->onRequestOutcome(RequestOutcome{kind, what, timeoutMs});
}

TCMVirtualDevice::TCMVirtualDevice()
    : m_bResult(false),
      m_pDataComm(nullptr),
      m_pFrameDelegate(nullptr),
      m_awReplyKeys{},
      m_nReplyKeys(0),
      m_bReplied(false),
      m_bLinkDown(false) {}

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
    send(*command);
    delete command;
}

bool TCMVirtualDevice::send(const FTDICommand& command) {
    const std::vector<unsigned char>& bytes = command.getCommand();
    if (m_pDataComm == nullptr) return false;
    if (LOG_FTDI_SEND_RECV) sdklog::write(sdklog::DEBUG, "\nSend:" + FTDICommand::dump(bytes));
    return m_pDataComm->writeData(bytes.data(), static_cast<int>(bytes.size())) >= 0;
}

void TCMVirtualDevice::onLinkDown() {
    {
        MutexLock lock(m_mtxReply);
        if (m_nReplyKeys == 0) return;
        m_bLinkDown = true;
    }
    m_cvReply.notify_all();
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

void TCMVirtualDevice::printOutcome(const char* name, bool replied, bool result,
                                    sdklog::Level replyLevel) {
    if (replied)
        sdklog::writef(replyLevel, "%s:%d\n", name, result);
    else
        sdklog::writef(sdklog::ERROR, "%s timeout\n", name);
}

bool TCMVirtualDevice::exchange(FTDICommand* command, int timeoutMs,
                                std::initializer_list<unsigned short> replies, const char* what) {
    {
        MutexLock lock(m_mtxReply);
        int n = 0;
        for (unsigned short key : replies) {
            if (n == MAX_REPLY_KEYS) break;
            m_awReplyKeys[n++] = key;
        }
        m_nReplyKeys = n;
        m_bReplied = false;
        m_bLinkDown = false;
    }
    // The reply may come back before the wait below begins: completeReply
    // records it in m_bReplied, which the wait sees at once.
    const bool sent = command != nullptr && send(*command);
    delete command;

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    MutexLock lock(m_mtxReply);
    while (!m_bReplied && !m_bLinkDown) {
        if (m_cvReply.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    m_nReplyKeys = 0;  // no longer accepting replies
    const bool replied = m_bReplied;
    const bool lost = m_bLinkDown && !replied;
    lock.unlock();
    using Kind = RequestOutcome::Kind;
    reportOutcome(replied ? Kind::REPLIED
                  : !sent ? Kind::NOT_SENT
                  : lost  ? Kind::LINE_LOST
                          : Kind::NO_REPLY,
                  what, timeoutMs);
    return replied;
}

bool TCMVirtualDevice::acceptsLocked(unsigned short key) const {
    for (int i = 0; i < m_nReplyKeys; ++i)
        if (m_awReplyKeys[i] == key) return true;
    return false;
}
