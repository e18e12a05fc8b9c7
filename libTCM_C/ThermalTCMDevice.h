#ifndef TCM_THERMALTCMDEVICE_H
#define TCM_THERMALTCMDEVICE_H

#include "TCMDevice.h"

class QorProximityDevice;
class QorMotorDevice;
class QorEEROMDevice;

// The accessory's module: firmware updater, motor, proximity sensor, EEPROM,
// in this dispatch order; no heartbeat peripheral.
class ThermalTCMDevice : public TCMDevice {
public:
    ThermalTCMDevice();
    void init() override;
    ~ThermalTCMDevice() override;

    QorProximityDevice* getProximityDevice();
    QorMotorDevice* getMotorDevice();
    QorEEROMDevice* getEERomDevice();
};

#endif
