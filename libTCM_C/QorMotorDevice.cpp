/*
 * Turns blocking motor calls into queued requests and matches the module's motor frames to them.
 * rotate and limitReset wait in runRequest, while onHandleFTDICommand stores the outcome in
 * m_bResult through completeReply and passes the two events on to the listeners. Events reach the
 * listeners even when no request is waiting.
 */
#include "QorMotorDevice.h"

#include <algorithm>
#include <cstdlib>

QorMotorDevice::QorMotorDevice() : m_pLimitEventListener(nullptr), m_pMotorDoneListener(nullptr) {}

QorMotorDevice::~QorMotorDevice() = default;

void QorMotorDevice::setLimitEventListener(ILimitEvent* listener) {
    m_pLimitEventListener = listener;
}

void QorMotorDevice::setMotorDoneListener(IMotorDone* listener) { m_pMotorDoneListener = listener; }

bool QorMotorDevice::rotate(int angle) {
    if (angle == 0) return true;
    // Clamping first keeps the magnitude within one byte: -300 becomes -250 and is sent as 01 FA,
    // sign flag then magnitude.
    angle = std::clamp(angle, ANGLE_MIN, ANGLE_MAX);
    const std::vector<unsigned char> extra = {static_cast<unsigned char>(angle < 0 ? 1 : 0),
                                              static_cast<unsigned char>(std::abs(angle))};
    return runRequest(SUBCMD_ROTATE, extra, ROTATE_TIMEOUT_MS, "rotate request");
}

bool QorMotorDevice::limitReset() {
    return runRequest(SUBCMD_LIMIT_RESET, {}, LIMIT_RESET_TIMEOUT_MS, "limit reset request");
}

// Both motor events also end a waiting request, with true: the motion they
// report is what the request asked for.
bool QorMotorDevice::runRequest(unsigned char sub, const std::vector<unsigned char>& extra,
                                int timeoutMs, const char* what) {
    auto start = [&]() -> FTDICommand* {
        // Reset when the turn comes, so a request that times out returns false instead of an
        // earlier result.
        m_bResult = false;
        return new FTDICommand(MAINCMD_MOTOR, sub, extra, getFrame());
    };
    const RequestQueue::ReplyKeys replies{replyKey(MAINCMD_MOTOR, sub),
                                          replyKey(MAINCMD_MOTOR, SUBCMD_MOTOR_DONE),
                                          replyKey(MAINCMD_MOTOR, SUBCMD_LIMIT_NOTIFY)};
    const RequestTurn turn(m_requests, {start, timeoutMs, replies, what});
    if (LOG_FTDI_SEND_RECV) printOutcome("QorMotorDevice", turn.replied(), m_bResult);
    // Read while turn is still in scope, before the next queued request can reset it.
    return m_bResult;
}

bool QorMotorDevice::canHandleFTDICommand(unsigned char main, unsigned char sub) {
    return main == MAINCMD_MOTOR && sub >= SUBCMD_MOTOR_DONE && sub <= SUBCMD_ROTATE;
}

// Replies and the limit event without their first extra byte are dropped
// whole; the motion finished event carries nothing that is read.
void QorMotorDevice::onHandleFTDICommand(const std::vector<unsigned char>& frame) {
    ReceivedFrame received;
    if (!unpackFrame(frame, received)) return;
    // Named one by one, for the lambdas below.
    const unsigned char main = received.main;
    const unsigned char sub = received.sub;
    const std::vector<unsigned char>& extra = received.extra;
    // Handled before the check for empty extra data, since this event is valid without any.
    if (sub == SUBCMD_MOTOR_DONE) {
        completeReply(main, sub, [this] { m_bResult = true; });
        // Loaded once, so a listener cleared between the test and the call cannot become a null
        // call; the object itself must outlive the call.
        if (IMotorDone* listener = m_pMotorDoneListener.load()) listener->onMotorDone();
        return;
    }
    if (extra.empty()) return;
    if (sub == SUBCMD_LIMIT_NOTIFY) {
        completeReply(main, sub, [this] { m_bResult = true; });
        if (ILimitEvent* listener = m_pLimitEventListener.load()) {
            listener->onPlace(extra[0] == LIMIT_CONNECT);
        }
        return;
    }
    // Limit reset and rotate replies end here; a byte other than 1 ends the wait at once with
    // false.
    completeReply(main, sub, [&] { m_bResult = extra[0] == 1; });
}
