#ifndef TCM_QORMOTORDEVICE_H
#define TCM_QORMOTORDEVICE_H

#include <atomic>

#include "TCMVirtualDevice.h"

class IMotorDone {
public:
    // Reader thread: the module reports that the motion has finished.
    virtual void onMotorDone() = 0;
};

class ILimitEvent {
public:
    // Reader thread: the limit switch changed; placed when at the limit place.
    virtual void onPlace(bool placed) = 0;
};

// The motor that turns the camera and its limit switch.
class QorMotorDevice : public TCMVirtualDevice {
public:
    static constexpr unsigned char LIMIT_CONNECT = 0;
    static constexpr unsigned char LIMIT_DISCONNECT = 1;
    static constexpr int ANGLE_MAX = 250;
    static constexpr int ANGLE_MIN = -250;
    static constexpr int ROTATE_TIMEOUT_MS = 100;
    static constexpr int LIMIT_RESET_TIMEOUT_MS = 1000;

    QorMotorDevice();
    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override;
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override;
    ~QorMotorDevice() override;

    // Turns by angle (clamped to +-250; 0 sends nothing and returns true).
    // Blocks up to 100 ms (after the requests queued before it); true when
    // the module confirmed.
    bool rotate(int angle) EXCLUDES(m_requests);
    // Back to the limit place. Blocks up to 1000 ms (after the requests
    // queued before it); true when confirmed.
    bool limitReset() EXCLUDES(m_requests);
    void setLimitEventListener(ILimitEvent* listener);
    void setMotorDoneListener(IMotorDone* listener);

private:
    bool runRequest(unsigned char sub, const std::vector<unsigned char>& extra, int timeoutMs,
                    const char* what) EXCLUDES(m_requests);

    std::atomic<ILimitEvent*> m_pLimitEventListener;
    std::atomic<IMotorDone*> m_pMotorDoneListener;
};

#endif
