#ifndef TCM_QORTCMHEARTBEATDEVICE_H
#define TCM_QORTCMHEARTBEATDEVICE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

    void setHeartBeatDelegate(IHeartBeatDelegate* delegate);
    // Starts supervision; does nothing while it runs.
    void startCheck();
    // Stops supervision and joins its thread; returns at once, without
    // waiting out the window. Does nothing while it does not run.
    void stopCheck();

private:
    void checkThread();

    IHeartBeatDelegate* m_pHeartBeatDelegate;
    std::thread m_checkThread;
    bool m_bChecking;  // guarded by m_mtxBeat
    std::condition_variable m_cvBeat;
    std::mutex m_mtxBeat;
    bool m_bBeatReceived;  // guarded by m_mtxBeat
    std::chrono::milliseconds m_window;
    std::mutex m_mtxControl;  // serialises startCheck / stopCheck
};

#endif
