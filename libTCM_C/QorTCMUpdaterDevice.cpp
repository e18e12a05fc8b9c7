#include "QorTCMUpdaterDevice.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "SdkLog.h"

namespace {
// Packet frames number themselves from here, with bit 15 set so that they
// never collide with the module device's own frame numbers.
constexpr int PACKET_FRAME_BASE = 0x8001;
}  // namespace

QorTCMUpdaterDevice::QorTCMUpdaterDevice()
    : m_pUpdateDelegate(nullptr), m_bUpdating(false), m_nUpdateThreads(0) {}

// The update thread works on this object; wait until every update thread has
// left it, including one still inside its final report.
QorTCMUpdaterDevice::~QorTCMUpdaterDevice() {
    MutexLock lock(m_mtxUpdate);
    while (m_nUpdateThreads != 0) m_cvUpdate.wait(lock);
}

void QorTCMUpdaterDevice::setUpdateDelegate(ITCMUpdateDelegate* delegate) {
    m_pUpdateDelegate = delegate;
}

bool QorTCMUpdaterDevice::isUpdating() const { return m_bUpdating; }

// The module is in its update mode while an update runs, and the peripheral
// serves the update's requests. A host request checks before it queues (a
// quick refusal, without waiting for the update's current step) and again
// when its turn comes (an update started in between sends its first request
// only once the host's request has ended).
bool QorTCMUpdaterDevice::refusedForUpdate(const char* what) const {
    if (!m_bUpdating) return false;
    RequestQueue::reportOutcome(RequestOutcome::Kind::REFUSED, what);
    return true;
}

std::string QorTCMUpdaterDevice::askVersion() {
    const char* what = "version request";
    if (refusedForUpdate(what)) return "";
    auto start = [this]() -> FTDICommand* {
        if (m_bUpdating) return nullptr;
        m_strVersion.clear();
        if (LOG_FTDI_SEND_RECV) sdklog::write(sdklog::DEBUG, "askVersion\n");
        return new FTDICommand(MAINCMD_TCM, SUBCMD_GET_VERSION, getFrame());
    };
    const RequestTurn turn(
        m_requests, {start, VERSION_TIMEOUT_MS, {replyKey(MAINCMD_TCM, SUBCMD_GET_VERSION)}, what});
    if (turn.outcome() == RequestOutcome::Kind::REFUSED) return "";
    if (turn.replied()) {
        sdklog::write(sdklog::INFO, "askVersion:" + sdklog::escape(m_strVersion) + "\n");
    } else {
        sdklog::write(sdklog::ERROR, "askVersion timeout\n");
    }
    return m_strVersion;
}

bool QorTCMUpdaterDevice::softReset() {
    const char* what = "soft reset request";
    if (refusedForUpdate(what)) return false;
    return runRequest(SUB_CMD_SOFTRESET, {}, getFrame(), SOFTRESET_TIMEOUT_MS, "softReset", what,
                      Origin::HOST);
}

bool QorTCMUpdaterDevice::setFirmData(const std::vector<unsigned char>& data) {
    MutexLock lock(m_mtxUpdate);
    if (m_bUpdating) return false;
    m_vecFirmData = data;
    return true;
}

bool QorTCMUpdaterDevice::startUpdate() {
    MutexLock lock(m_mtxUpdate);
    if (m_bUpdating) return false;
    m_bUpdating = true;
    ++m_nUpdateThreads;
    try {
        std::thread(&QorTCMUpdaterDevice::updateThread, this).detach();
    } catch (const std::system_error&) {
        m_bUpdating = false;
        --m_nUpdateThreads;
        return false;
    }
    return true;
}

// Leaving the count under the lock is the thread's last touch of this object;
// the destructor cannot see the count drop before the lock is released.
void QorTCMUpdaterDevice::updateThread() {
    doUpdate();
    MutexLock lock(m_mtxUpdate);
    --m_nUpdateThreads;
    m_cvUpdate.notify_all();
}

// The update counts as ended just before its final report, so that a host
// that starts the next update from that report (or right after it) is not
// refused. The image is no longer read at that point.
bool QorTCMUpdaterDevice::doUpdate() {
    const UpdateOutcome outcome = sendImage();
    {
        MutexLock lock(m_mtxUpdate);
        m_bUpdating = false;
    }
    updateProgress(outcome.success, outcome.progress);
    return outcome.success;
}

// An image needing more packets than the frame numbers can count is refused
// before anything is sent, like an empty one. The image cannot change while
// the update runs (setFirmData is refused), so one copy is taken at the start.
QorTCMUpdaterDevice::UpdateOutcome QorTCMUpdaterDevice::sendImage() {
    std::vector<unsigned char> image;
    {
        MutexLock lock(m_mtxUpdate);
        image = m_vecFirmData;
    }
    const size_t count = (image.size() + PACK_SIZE - 1) / PACK_SIZE;
    if (count == 0 || count > static_cast<size_t>(MAX_PACKETS)) return {false, 0};
    if (!beginUpdate()) {
        sdklog::write(sdklog::ERROR, "beginUpdate fail\n");
        return {false, 1};
    }
    updateProgress(true, 1);
    for (size_t i = 0; i < count; ++i) {
        const auto first = image.begin() + static_cast<long>(i * PACK_SIZE);
        const auto last =
            image.begin() + static_cast<long>(std::min(image.size(), (i + 1) * PACK_SIZE));
        const bool ok = transmitData(std::vector<unsigned char>(first, last), static_cast<int>(i));
        const int progress = static_cast<int>((i + 1) * 98 / count + 1);
        if (!ok) {
            sdklog::write(sdklog::ERROR, "transmitData fail\n");
            return {false, progress};
        }
        updateProgress(true, progress);
    }
    if (!completeUpdate()) {
        sdklog::write(sdklog::ERROR, "completeUpdate fail\n");
        return {false, 99};
    }
    return {true, 100};
}

bool QorTCMUpdaterDevice::beginUpdate() {
    if (LOG_FTDI_SEND_RECV) sdklog::write(sdklog::DEBUG, "beginUpdate\n");
    return runRequest(SUBCMD_BEGIN_UPDATE, {}, getFrame(), BEGIN_TIMEOUT_MS, "beginUpdate",
                      "update start request", Origin::UPDATE);
}

bool QorTCMUpdaterDevice::transmitData(std::vector<unsigned char> packet, int index) {
    if (LOG_FTDI_SEND_RECV) sdklog::writef(sdklog::DEBUG, "transmitData %d\n", index);
    return runRequest(SUBCMD_TRANSMIT, packet, PACKET_FRAME_BASE + index, TRANSMIT_TIMEOUT_MS,
                      "transmitData", "firmware packet", Origin::UPDATE);
}

bool QorTCMUpdaterDevice::completeUpdate() {
    if (LOG_FTDI_SEND_RECV) sdklog::write(sdklog::DEBUG, "completeUpdate\n");
    return runRequest(SUBCMD_STOP_UPDATE, {}, getFrame(), COMPLETE_TIMEOUT_MS, "completeUpdate",
                      "update completion request", Origin::UPDATE);
}

void QorTCMUpdaterDevice::updateProgress(bool success, int progress) {
    if (ITCMUpdateDelegate* delegate = m_pUpdateDelegate.load()) {
        delegate->onUpdate(this, success, progress);
    }
}

// One line per firmware packet goes to the debug level; the outcomes of the
// other steps are info, a missing reply an error. A host request refused
// when its turn comes (an update started meanwhile) logs nothing more.
bool QorTCMUpdaterDevice::runRequest(unsigned char sub, const std::vector<unsigned char>& extra,
                                     int frame, int timeoutMs, const char* name, const char* what,
                                     Origin origin) {
    auto start = [&]() -> FTDICommand* {
        if (origin == Origin::HOST && m_bUpdating) return nullptr;
        m_bResult = false;
        return new FTDICommand(MAINCMD_TCM, sub, extra, frame);
    };
    const unsigned short reply = replyKey(MAINCMD_TCM, sub);
    const RequestQueue::ReplyKeys replies =
        sub == SUB_CMD_SOFTRESET
            ? RequestQueue::ReplyKeys{reply}
            : RequestQueue::ReplyKeys{reply, replyKey(MAINCMD_RECV, SUB_CMD_FLASH_PACK_DONE),
                                      replyKey(MAINCMD_RECV, SUB_CMD_FLASH_WRITE_DONE),
                                      replyKey(MAINCMD_RECV, SUB_CMD_FLASH_ERASE_DONE)};
    const RequestTurn turn(m_requests, {start, timeoutMs, replies, what});
    if (turn.outcome() == RequestOutcome::Kind::REFUSED) return false;
    printOutcome(name, turn.replied(), m_bResult,
                 sub == SUBCMD_TRANSMIT ? sdklog::DEBUG : sdklog::INFO);
    return m_bResult;
}

bool QorTCMUpdaterDevice::canHandleFTDICommand(unsigned char main, unsigned char sub) {
    if (main == MAINCMD_TCM) {
        return sub == SUBCMD_GET_VERSION || sub == SUBCMD_BEGIN_UPDATE ||
               sub == SUBCMD_STOP_UPDATE || sub == SUBCMD_TRANSMIT || sub == SUB_CMD_SOFTRESET;
    }
    return main == MAINCMD_RECV && sub >= SUB_CMD_FLASH_PACK_DONE &&
           sub <= SUB_CMD_FLASH_ERASE_DONE;
}

// The version reply is its whole extra data and the soft reset reply needs
// none; every other reply or flash report without its success byte is
// dropped, so the waiting step runs into its timeout.
void QorTCMUpdaterDevice::onHandleFTDICommand(const std::vector<unsigned char>& frame) {
    ReceivedFrame received;
    if (!unpackFrame(frame, received)) return;
    // Named one by one, for the lambdas below.
    const unsigned char main = received.main;
    const unsigned char sub = received.sub;
    const std::vector<unsigned char>& extra = received.extra;
    if (main == MAINCMD_TCM && sub == SUBCMD_GET_VERSION) {
        completeReply(main, sub, [&] { m_strVersion.assign(extra.begin(), extra.end()); });
    } else if (main == MAINCMD_TCM && sub == SUB_CMD_SOFTRESET) {
        completeReply(main, sub, [this] { m_bResult = true; });
    } else if (!extra.empty()) {
        completeReply(main, sub, [&] { m_bResult = extra[0] == 1; });
    }
}
