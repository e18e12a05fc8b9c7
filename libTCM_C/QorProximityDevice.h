#ifndef TCM_QORPROXIMITYDEVICE_H
#define TCM_QORPROXIMITYDEVICE_H

#include <atomic>

#include "TCMVirtualDevice.h"

class IProximityDelegate {
public:
    // Reader thread: distance in millimetres (0..65535), or -1 for nobody.
    virtual void onDistance(int distance) = 0;
    // Reader thread: the sensor reported a failure.
    virtual void onFail() = 0;
};

// Takes the module's distance reports (0x02, 0x78): status 0 nobody,
// 1 distance (16-bit big-endian mm) follows, 2 sensor failure.
class QorProximityDevice : public TCMVirtualDevice {
public:
    QorProximityDevice();
    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override;
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override;
    ~QorProximityDevice() override;

    void setProximityDelegate(IProximityDelegate* delegate);

private:
    std::atomic<IProximityDelegate*> m_pProximityDelegate;
};

#endif
