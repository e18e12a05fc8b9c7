#include "QorTCMHeartBeatDevice.h"

namespace {
// The heartbeat peripheral whose supervision runs on this thread, if any.
thread_local const QorTCMHeartBeatDevice* t_pSupervising = nullptr;
}  // namespace

QorTCMHeartBeatDevice::QorTCMHeartBeatDevice(std::chrono::milliseconds window)
    : m_pHeartBeatDelegate(nullptr), m_bChecking(false), m_bBeatReceived(false), m_window(window) {}

QorTCMHeartBeatDevice::~QorTCMHeartBeatDevice() { stopCheck(); }

bool QorTCMHeartBeatDevice::canHandleFTDICommand(unsigned char main, unsigned char sub) {
    return main == MAINCMD_HEARTBEAT && sub == SUBCMD_HEARTBEAT;
}

void QorTCMHeartBeatDevice::onHandleFTDICommand(const std::vector<unsigned char>& frame) {
    if (frame.size() <= static_cast<size_t>(FTDI_SUBCMD_INDEX)) return;
    if (!canHandleFTDICommand(frame[FTDI_MAINCMD_INDEX], frame[FTDI_SUBCMD_INDEX])) return;
    MutexLock lock(m_mtxBeat);
    m_bBeatReceived = true;
    m_cvBeat.notify_all();
}

void QorTCMHeartBeatDevice::setHeartBeatDelegate(IHeartBeatDelegate* delegate) {
    MutexLock lock(m_mtxBeat);
    m_pHeartBeatDelegate = delegate;
}

void QorTCMHeartBeatDevice::startCheck() {
    MutexLock control(m_mtxControl);
    {
        MutexLock lock(m_mtxBeat);
        if (m_bChecking) return;
    }
    // A thread left over from a stop requested by the delegate has ended or
    // is about to.
    if (m_checkThread.joinable()) m_checkThread.join();
    {
        MutexLock lock(m_mtxBeat);
        m_bChecking = true;
        m_bBeatReceived = false;
    }
    m_checkThread = std::thread(&QorTCMHeartBeatDevice::checkThread, this);
}

void QorTCMHeartBeatDevice::stopCheck() {
    if (t_pSupervising == this) {
        endLoopFromDelegate();
        return;
    }
    MutexLock control(m_mtxControl);
    {
        MutexLock lock(m_mtxBeat);
        m_bChecking = false;
        m_cvBeat.notify_all();
    }
    if (m_checkThread.joinable()) m_checkThread.join();
}

// Only ends the loop: the thread cannot join itself (the next startCheck,
// stopCheck or destructor joins it).
void QorTCMHeartBeatDevice::endLoopFromDelegate() { m_bChecking = false; }

void QorTCMHeartBeatDevice::checkThread() {
    t_pSupervising = this;
    MutexLock lock(m_mtxBeat);
    while (m_bChecking) {
        // A beat ends the window at once; so does a stop.
        const auto end = std::chrono::steady_clock::now() + m_window;
        while (!m_bBeatReceived && m_bChecking) {
            if (m_cvBeat.wait_until(lock, end) == std::cv_status::timeout) break;
        }
        const bool beat = m_bBeatReceived;
        // The next window starts now; a beat that comes while the delegate
        // runs below counts for it.
        m_bBeatReceived = false;
        if (!beat && m_bChecking && m_pHeartBeatDelegate != nullptr)
            m_pHeartBeatDelegate->onHeartBeatLost(this);
    }
}
