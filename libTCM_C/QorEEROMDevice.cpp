#include "QorEEROMDevice.h"

namespace {
constexpr unsigned char ERASED = 0xFF;
}

QorEEROMDevice::QorEEROMDevice() : m_vecPresetBuffer(DATA_SIZE, ERASED) {}

QorEEROMDevice::~QorEEROMDevice() = default;

// The buffer is reset when the read's turn comes and read within its turn;
// the reader thread fills it only while this read waits, so a late reply
// cannot touch it.
const std::vector<unsigned char>& QorEEROMDevice::readPreset() {
    runRequest(SUBCMD_READ, {}, "preset read request");
    return m_vecPresetBuffer;
}

bool QorEEROMDevice::writePreset(const std::vector<unsigned char>& data) {
    return runRequest(SUBCMD_WRITE, data, "preset write request");
}

bool QorEEROMDevice::runRequest(unsigned char sub, const std::vector<unsigned char>& extra,
                                const char* what) {
    auto start = [&]() -> FTDICommand* {
        m_bResult = false;
        if (sub == SUBCMD_READ) m_vecPresetBuffer.assign(DATA_SIZE, ERASED);
        return new FTDICommand(MAINCMD_EEROM, sub, extra, getFrame());
    };
    const RequestTurn turn(m_requests, {start, TIMEOUT_MS, {replyKey(MAINCMD_EEROM, sub)}, what});
    if (LOG_FTDI_SEND_RECV) printOutcome("QorEEROMDevice", turn.replied(), m_bResult);
    return m_bResult;
}

bool QorEEROMDevice::canHandleFTDICommand(unsigned char main, unsigned char sub) {
    return main == MAINCMD_EEROM && (sub == SUBCMD_READ || sub == SUBCMD_WRITE);
}

// A read reply without the whole block, or a write reply without its success
// byte, is dropped: the request then runs into its timeout.
void QorEEROMDevice::onHandleFTDICommand(const std::vector<unsigned char>& frame) {
    ReceivedFrame received;
    if (!unpackFrame(frame, received)) return;
    // Named one by one, for the lambdas below.
    const unsigned char main = received.main;
    const unsigned char sub = received.sub;
    const std::vector<unsigned char>& extra = received.extra;
    if (sub == SUBCMD_READ && extra.size() >= static_cast<size_t>(DATA_SIZE)) {
        completeReply(main, sub, [&] {
            m_vecPresetBuffer.assign(extra.begin(), extra.begin() + DATA_SIZE);
            m_bResult = true;
        });
    } else if (sub == SUBCMD_WRITE && !extra.empty()) {
        completeReply(main, sub, [&] { m_bResult = extra[0] == 1; });
    }
}
