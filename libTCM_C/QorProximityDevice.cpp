#include "QorProximityDevice.h"

namespace {
// Status byte of a distance report.
constexpr unsigned char STATUS_NOBODY = 0;
constexpr unsigned char STATUS_DISTANCE = 1;
constexpr unsigned char STATUS_FAILURE = 2;
}  // namespace

QorProximityDevice::QorProximityDevice() : m_pProximityDelegate(nullptr) {}

QorProximityDevice::~QorProximityDevice() = default;

void QorProximityDevice::setProximityDelegate(IProximityDelegate* delegate) {
    m_pProximityDelegate = delegate;
}

bool QorProximityDevice::canHandleFTDICommand(unsigned char main, unsigned char sub) {
    return main == MAINCMD_PROXIMITY && sub == SUBCMD_PROXIMITY;
}

// A report is dropped whole when its extra data is shorter than its status
// needs (1 byte, or 3 with a distance): the byte after it would be the body
// checksum, not data.
void QorProximityDevice::onHandleFTDICommand(const std::vector<unsigned char>& frame) {
    ReceivedFrame received;
    if (!unpackFrame(frame, received)) return;
    const std::vector<unsigned char>& extra = received.extra;
    IProximityDelegate* delegate = m_pProximityDelegate.load();
    if (extra.empty() || delegate == nullptr) return;
    switch (extra[0]) {
        case STATUS_NOBODY:
            delegate->onDistance(-1);
            break;
        case STATUS_DISTANCE:
            if (extra.size() >= 3) delegate->onDistance(extra[1] * 256 + extra[2]);
            break;
        case STATUS_FAILURE:
            delegate->onFail();
            break;
        default:
            break;
    }
}
