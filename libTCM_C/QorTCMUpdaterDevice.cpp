#include "QorTCMUpdaterDevice.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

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
    std::unique_lock<std::mutex> lock(m_mtxUpdate);
    m_cvUpdate.wait(lock, [this] { return m_nUpdateThreads == 0; });
}

void QorTCMUpdaterDevice::setUpdateDelegate(ITCMUpdateDelegate* delegate) {
    m_pUpdateDelegate = delegate;
}

bool QorTCMUpdaterDevice::isUpdating() const { return m_bUpdating; }

// The host stays off the updater while an update runs: the module is then in
// its update mode and the peripheral serves the update's requests. Checked
// before taking the request lock (a quick refusal, without waiting for the
// update's current step) and again under it (an update started in between
// sends its first request only once the host's request has ended).
std::unique_lock<std::mutex> QorTCMUpdaterDevice::lockHostRequest() {
    if (m_bUpdating) return {};
    auto lock = lockRequest();
    if (m_bUpdating) lock.unlock();
    return lock;
}

std::string QorTCMUpdaterDevice::askVersion() {
    const auto lock = lockHostRequest();
    if (!lock.owns_lock()) return "";
    m_strVersion.clear();
    if (LOG_FTDI_SEND_RECV) puts("askVersion");
    const bool replied = exchange(new FTDICommand(MAINCMD_TCM, SUBCMD_GET_VERSION, getFrame()),
                                  VERSION_TIMEOUT_MS, {replyKey(MAINCMD_TCM, SUBCMD_GET_VERSION)});
    if (replied) {
        printf("askVersion:%s\n", m_strVersion.c_str());
    } else {
        puts("askVersion timeout");
    }
    return m_strVersion;
}

bool QorTCMUpdaterDevice::softReset() {
    const auto lock = lockHostRequest();
    if (!lock.owns_lock()) return false;
    return runLocked(SUB_CMD_SOFTRESET, {}, getFrame(), SOFTRESET_TIMEOUT_MS, "softReset");
}

bool QorTCMUpdaterDevice::setFirmData(const std::vector<unsigned char>& data) {
    std::lock_guard<std::mutex> lock(m_mtxUpdate);
    if (m_bUpdating) return false;
    m_vecFirmData = data;
    return true;
}

bool QorTCMUpdaterDevice::startUpdate() {
    std::lock_guard<std::mutex> lock(m_mtxUpdate);
    if (m_bUpdating) return false;
    m_bUpdating = true;
    ++m_nUpdateThreads;
    try {
        m_updateThread = std::thread(&QorTCMUpdaterDevice::updateThread, this);
    } catch (const std::system_error&) {
        m_bUpdating = false;
        --m_nUpdateThreads;
        return false;
    }
    m_updateThread.detach();
    return true;
}

// Leaving the count under the lock is the thread's last touch of this object;
// the destructor cannot see the count drop before the lock is released.
void QorTCMUpdaterDevice::updateThread() {
    doUpdate();
    std::lock_guard<std::mutex> lock(m_mtxUpdate);
    --m_nUpdateThreads;
    m_cvUpdate.notify_all();
}

// The update counts as ended just before its final report, so that a host
// that starts the next update from that report (or right after it) is not
// refused. The image is no longer read at that point.
bool QorTCMUpdaterDevice::doUpdate() {
    const UpdateOutcome outcome = sendImage();
    {
        std::lock_guard<std::mutex> lock(m_mtxUpdate);
        m_bUpdating = false;
    }
    updateProgress(outcome.success, outcome.progress);
    return outcome.success;
}

// An image needing more packets than the frame numbers can count is refused
// before anything is sent, like an empty one.
QorTCMUpdaterDevice::UpdateOutcome QorTCMUpdaterDevice::sendImage() {
    const std::vector<unsigned char>& image = m_vecFirmData;
    const size_t count = (image.size() + PACK_SIZE - 1) / PACK_SIZE;
    if (count == 0 || count > static_cast<size_t>(MAX_PACKETS)) return {false, 0};
    if (!beginUpdate()) {
        puts("beginUpdate fail");
        return {false, 1};
    }
    updateProgress(true, 1);
    for (size_t i = 0; i < count; ++i) {
        const auto first = image.begin() + i * PACK_SIZE;
        const auto last = image.begin() + std::min(image.size(), (i + 1) * PACK_SIZE);
        const bool ok = transmitData(std::vector<unsigned char>(first, last), static_cast<int>(i));
        const int progress = static_cast<int>((i + 1) * 98 / count + 1);
        if (!ok) {
            puts("transmitData fail");
            return {false, progress};
        }
        updateProgress(true, progress);
    }
    if (!completeUpdate()) {
        puts("completeUpdate fail");
        return {false, 99};
    }
    return {true, 100};
}

bool QorTCMUpdaterDevice::beginUpdate() {
    if (LOG_FTDI_SEND_RECV) puts("beginUpdate");
    return runRequest(SUBCMD_BEGIN_UPDATE, {}, getFrame(), BEGIN_TIMEOUT_MS, "beginUpdate");
}

bool QorTCMUpdaterDevice::transmitData(std::vector<unsigned char> packet, int index) {
    if (LOG_FTDI_SEND_RECV) printf("transmitData %d\n", index);
    return runRequest(SUBCMD_TRANSMIT, packet, PACKET_FRAME_BASE + index, TRANSMIT_TIMEOUT_MS,
                      "transmitData");
}

bool QorTCMUpdaterDevice::completeUpdate() {
    if (LOG_FTDI_SEND_RECV) puts("completeUpdate");
    return runRequest(SUBCMD_STOP_UPDATE, {}, getFrame(), COMPLETE_TIMEOUT_MS, "completeUpdate");
}

void QorTCMUpdaterDevice::updateProgress(bool success, int progress) {
    if (ITCMUpdateDelegate* delegate = m_pUpdateDelegate.load()) {
        delegate->onUpdate(this, success, progress);
    }
}

bool QorTCMUpdaterDevice::runRequest(unsigned char sub, const std::vector<unsigned char>& extra,
                                     int frame, int timeoutMs, const char* name) {
    auto lock = lockRequest();
    return runLocked(sub, extra, frame, timeoutMs, name);
}

bool QorTCMUpdaterDevice::runLocked(unsigned char sub, const std::vector<unsigned char>& extra,
                                    int frame, int timeoutMs, const char* name) {
    m_bResult = false;
    FTDICommand* command = new FTDICommand(MAINCMD_TCM, sub, extra, frame);
    const unsigned short reply = replyKey(MAINCMD_TCM, sub);
    const bool replied = sub == SUB_CMD_SOFTRESET
                             ? exchange(command, timeoutMs, {reply})
                             : exchange(command, timeoutMs,
                                        {reply, replyKey(MAINCMD_RECV, SUB_CMD_FLASH_PACK_DONE),
                                         replyKey(MAINCMD_RECV, SUB_CMD_FLASH_WRITE_DONE),
                                         replyKey(MAINCMD_RECV, SUB_CMD_FLASH_ERASE_DONE)});
    printOutcome(name, replied, m_bResult);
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
    // Named one by one: C++17 lambdas cannot capture structured bindings.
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
