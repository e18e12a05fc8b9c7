// Controller core: the single instance, its construction and wiring, and the
// opening and closing of the camera stream and the module link.
#include "ThermalController.h"

#include <serial.h>

#include <cstdio>

#include "QorEEROMDevice.h"
#include "TCMPresetData.h"
#include "ThermalTCMDevice.h"

std::atomic<ThermalController*> ThermalController::s_instance{nullptr};
std::atomic<ThermalController::PortListFunction> ThermalController::s_pfnListPorts{
    &serial::list_ports};

ThermalController* ThermalController::getInstance() {
    ThermalController* instance = s_instance.load(std::memory_order_acquire);
    if (instance) return instance;
    static std::mutex creation;
    std::lock_guard<std::mutex> lock(creation);
    instance = s_instance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new ThermalController();
        s_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

ThermalController::ThermalController()
    : m_magDevice(),
      m_nImageWidth(0),
      m_nImageHeight(0),
      m_nFrameSize(0),
      m_pFrameBuffer(nullptr),
      m_pfnNewIRFrame(nullptr),
      m_pTCMDevice(nullptr),
      m_pfnNewDistance(nullptr),
      m_pfnDistanceError(nullptr),
      m_nInnerTemperature(0),
      m_nLastTriggerTime(0),
      m_dEmissivity(0.98),
      m_fixPara(),
      m_nUnitMode(0),
      m_dAlertBoundary(37.0),
      m_dLowBoundary(32.0),
      m_dHighBoundary(40.0),
      m_dTempOffset(0.0),
      m_lLastPresenceTime(-1),
      m_bIROpened(false),
      m_bTCMOpened(false),
      m_bFFCActive(false),
      m_mapCalibration(10),
      m_pfnUpdateCallback(nullptr),
      m_pfnLimitEvent(nullptr),
      m_pPresetData(nullptr),
      m_magService() {
    // Until a start reads them, the correction parameters are the camera's
    // own with our distance and emissivity, so that an emissivity set before
    // the first start never sends zeroed parameters to the camera.
    if (m_magDevice.IsInitialized()) {
        m_magDevice.GetFixPara(&m_fixPara);
        m_fixPara.fDistance = 0.65f;
        m_fixPara.fEmissivity = static_cast<float>(m_dEmissivity.load());
    }
    m_pTCMDevice = new ThermalTCMDevice();
    m_pTCMDevice->init();
    m_pTCMDevice->getProximityDevice()->setProximityDelegate(this);
    m_pTCMDevice->getMotorDevice()->setMotorDoneListener(this);
    m_pTCMDevice->getMotorDevice()->setLimitEventListener(this);
    m_pTCMDevice->getTCMUpdaterDevice()->setUpdateDelegate(this);
    loadCompiledCalibration();
}

ThermalController::~ThermalController() {
    // Close both sources of events before anything they use goes away.
    stopMag();
    if (m_pTCMDevice) {
        m_pTCMDevice->close();
        delete m_pTCMDevice;
        m_pTCMDevice = nullptr;
    }
    delete[] m_pFrameBuffer;
    m_pFrameBuffer = nullptr;
    delete m_pPresetData;
    m_pPresetData = nullptr;
}

bool ThermalController::onStart() {
    std::lock_guard<std::mutex> lock(m_mtxLifecycle);
    m_bIROpened = startMag();
    m_bTCMOpened = startTCM();
    return m_bIROpened && m_bTCMOpened;
}

void ThermalController::onStop() {
    std::lock_guard<std::mutex> lock(m_mtxLifecycle);
    stopMag();
    stopTCM();
}

bool ThermalController::isWorking() { return m_bIROpened && m_bTCMOpened; }

bool ThermalController::isTCMOpened() { return m_bTCMOpened; }

bool ThermalController::isIROpened() { return m_bIROpened; }

ThermalTCMDevice* ThermalController::getTCMDevice() { return m_pTCMDevice; }

void ThermalController::setModulePort(const char* device) {
    std::lock_guard<std::mutex> lock(m_mtxLifecycle);
    m_strModulePort = device ? device : "";
}

void ThermalController::setPortLister(PortListFunction lister) {
    s_pfnListPorts = lister ? lister : &serial::list_ports;
}

bool ThermalController::startTCM() {
    if (!m_strModulePort.empty()) return m_pTCMDevice->open(m_strModulePort);
    for (const serial::PortInfo& port : s_pfnListPorts.load()()) {
        if (port.hardware_id.find(MODULE_HARDWARE_ID) == std::string::npos) continue;
        printf("find device:%s\n", port.hardware_id.c_str());
        return m_pTCMDevice->open(port.port);
    }
    return false;
}

void ThermalController::stopTCM() {
    m_pTCMDevice->close();
    m_bTCMOpened = false;
    std::lock_guard<std::mutex> lock(m_mtxPreset);
    delete m_pPresetData;
    m_pPresetData = nullptr;
}
