/*
 * Assembles the module from its four peripherals: init() creates them and hands each the serial
 * port and this object as the source of frame numbers, and the getters look them up by type.
 * init() has to run before the getters have anything to find.
 */
#include "ThermalTCMDevice.h"

#include "QorEEROMDevice.h"
#include "QorMotorDevice.h"
#include "QorProximityDevice.h"
#include "QorTCMUpdaterDevice.h"

ThermalTCMDevice::ThermalTCMDevice() = default;

ThermalTCMDevice::~ThermalTCMDevice() {
    // Stop the reader before anything of this object goes; ~TCMDevice then
    // deletes the peripherals.
    beginDestruction();
}

void ThermalTCMDevice::init() {
    if (!m_vecDevices.empty()) return;  // the list is built once
    m_vecDevices.push_back(new QorTCMUpdaterDevice());
    m_vecDevices.push_back(new QorMotorDevice());
    m_vecDevices.push_back(new QorProximityDevice());
    m_vecDevices.push_back(new QorEEROMDevice());
    // The peripherals keep both as plain pointers and do not own them.
    for (TCMVirtualDevice* device : m_vecDevices) {
        device->setDataComm(&m_serialPort);
        device->setFrameDelegate(this);
    }
}

QorProximityDevice* ThermalTCMDevice::getProximityDevice() {
    return findDevice<QorProximityDevice>();
}

QorMotorDevice* ThermalTCMDevice::getMotorDevice() { return findDevice<QorMotorDevice>(); }

QorEEROMDevice* ThermalTCMDevice::getEERomDevice() { return findDevice<QorEEROMDevice>(); }
