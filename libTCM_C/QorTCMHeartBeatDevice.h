#ifndef TCM_QORTCMHEARTBEATDEVICE_H
#define TCM_QORTCMHEARTBEATDEVICE_H

#include <chrono>
#include <condition_variable>
#include <thread>

#include "Mutex.h"
#include "TCMVirtualDevice.h"

class QorTCMHeartBeatDevice;

class IHeartBeatDelegate {
public:
    // Supervision thread, with the beat lock held: a whole window passed
    // without a beat. It may call stopCheck(), which then only ends the
    // supervision loop (the thread is joined by the next start, stop or the
    // destructor); it must not wait for the port's reader thread, which may
    // be waiting for the beat lock.
    virtual void onHeartBeatLost(QorTCMHeartBeatDevice* device) = 0;
};

// Watches the module's beat frames (0x02, 0x01) on a supervision thread and
// reports every window that passes without one.
class QorTCMHeartBeatDevice : public TCMVirtualDevice {
public:
    static constexpr std::chrono::milliseconds DEFAULT_WINDOW{125000};

    // window: length of one supervision window (125 s on the accessory).
    explicit QorTCMHeartBeatDevice(std::chrono::milliseconds window = DEFAULT_WINDOW);
    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override;
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override;
    ~QorTCMHeartBeatDevice() override;

    void setHeartBeatDelegate(IHeartBeatDelegate* delegate) EXCLUDES(m_mtxBeat);
    // Starts supervision; does nothing while it runs.
    void startCheck() EXCLUDES(m_mtxControl, m_mtxBeat);
    // Stops supervision and joins its thread; returns at once, without
    // waiting out the window. Does nothing while it does not run.
    void stopCheck() EXCLUDES(m_mtxControl);

private:
    void checkThread() EXCLUDES(m_mtxBeat);
    // stopCheck from the delegate, on the supervision thread, which holds
    // m_mtxBeat in onHeartBeatLost (the analysis cannot follow the call
    // through the delegate).
    void endLoopFromDelegate() NO_THREAD_SAFETY_ANALYSIS;

    Mutex m_mtxControl;  // serialises startCheck / stopCheck
    std::thread m_checkThread GUARDED_BY(m_mtxControl);
    Mutex m_mtxBeat;
    std::condition_variable_any m_cvBeat;
    IHeartBeatDelegate* m_pHeartBeatDelegate GUARDED_BY(m_mtxBeat);
    bool m_bChecking GUARDED_BY(m_mtxBeat);
    bool m_bBeatReceived GUARDED_BY(m_mtxBeat);
    const std::chrono::milliseconds m_window;
};

#endif
