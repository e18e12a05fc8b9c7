/*
 * Gives the peripherals their way out to the module and the helpers their reply handlers share. A
 * request goes through m_requests, which calls back into send() to write the command's bytes to
 * m_pDataComm; a received frame is checked and taken apart by unpackFrame() before its data is
 * stored. The port and the frame delegate are plain pointers set after construction: until then
 * send() fails and getFrame() gives 0.
 */
#include "TCMVirtualDevice.h"

#include <atomic>

#include "SdkLog.h"

std::atomic<bool> TCMVirtualDevice::LOG_FTDI_SEND_RECV{false};
static_assert(sizeof(std::atomic<bool>) == sizeof(bool), "hosts set the switch as a bool");

// The queue's callback captures this, so it belongs to this object alone. send() looks at
// m_pDataComm when it is called, which is why the port may be set later.
TCMVirtualDevice::TCMVirtualDevice()
    : m_requests([this](const FTDICommand& command) { return send(command); }),
      m_bResult(false),
      m_pDataComm(nullptr),
      m_pFrameDelegate(nullptr) {}

// The base takes no frame, so unpackFrame() refuses everything until a subclass overrides this.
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
    // Only a negative result of writeData counts as failure; 0 passes as success.
    return m_pDataComm->writeData(bytes.data(), static_cast<int>(bytes.size())) >= 0;
}

void TCMVirtualDevice::onLinkDown() { m_requests.lineDown(); }

// Most significant byte first: 0x01020304 gives {1, 2, 3, 4} and -2 gives {FF, FF, FF, FE}. The
// shifts work on an unsigned copy so that negative values split by plain bit pattern.
std::vector<unsigned char> TCMVirtualDevice::integer2Bytes(int value) {
    const unsigned int v = static_cast<unsigned int>(value);
    return {static_cast<unsigned char>((v >> 24) & 0xFF),
            static_cast<unsigned char>((v >> 16) & 0xFF),
            static_cast<unsigned char>((v >> 8) & 0xFF), static_cast<unsigned char>(v & 0xFF)};
}

int TCMVirtualDevice::bytes2Integer(const std::vector<unsigned char>& bytes, int offset) {
    // Four bytes must remain from offset: with 6 bytes, offset 2 is read and offset 3 gives 0. A
    // caller cannot tell that 0 from a stored zero.
    if (offset < 0 || static_cast<size_t>(offset) + 4 > bytes.size()) return 0;
    const size_t o = static_cast<size_t>(offset);
    // Each byte is widened to unsigned before its shift; as a promoted int, 0x80 << 24 would not
    // fit.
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
