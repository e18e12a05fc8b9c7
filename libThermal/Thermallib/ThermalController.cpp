// Controller core: the single instance, its construction and wiring, and the
// opening and closing of the camera stream and the module link.
#include "ThermalController.h"

#include <serial.h>

#include <chrono>

#include "LastError.h"
#include "LinkErrors.h"
#include "QorEEROMDevice.h"
#include "SdkLog.h"
#include "TCMPresetData.h"
#include "ThermalTCMDevice.h"

std::atomic<ThermalController*> ThermalController::s_instance{nullptr};
std::atomic<ThermalController::PortListFunction> ThermalController::s_pfnListPorts{
    &serial::list_ports};

ThermalController* ThermalController::getInstance() {
    ThermalController* instance = s_instance.load(std::memory_order_acquire);
    if (instance) return instance;
    static Mutex creation;
    MutexLock lock(creation);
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
      m_magService(),
      m_nCallTicket(0),
      m_nAppliedTicket(0),
      m_aDeviceState{{THERMAL_STATE_DOWN}, {THERMAL_STATE_DOWN}},
      m_nStateGeneration(0),
      m_pfnDeviceState(nullptr),
      m_bAutoReconnect(false),
      m_bModuleWanted(false),
      m_bModuleLost(false),
      m_bCameraWanted(false),
      m_bStreamOpen(false),
      m_nLastFrameMs(0),
      m_nNextModuleAttemptMs(0),
      m_nNextCameraAttemptMs(0),
      m_events([this] { return checkHealth(); }) {
    LinkErrors::install();
    m_moduleGate.open();
    m_streamGate.open();
    m_updateGate.open();
    m_eventGate.open();
    // Until a start reads them, the correction parameters are the camera's
    // own with our distance and emissivity, so that an emissivity set before
    // the first start never sends zeroed parameters to the camera.
    if (m_magDevice.IsInitialized()) {
        const struct_FixPara para = correctionParameters();
        MutexLock lock(m_mtxCameraState);
        m_fixPara = para;
    }
    m_pTCMDevice = new ThermalTCMDevice();
    m_pTCMDevice->init();
    m_pTCMDevice->getProximityDevice()->setProximityDelegate(this);
    m_pTCMDevice->getMotorDevice()->setMotorDoneListener(this);
    m_pTCMDevice->getMotorDevice()->setLimitEventListener(this);
    m_pTCMDevice->getTCMUpdaterDevice()->setUpdateDelegate(this);
    m_pTCMDevice->setLinkStateListener(this);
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
    dropPreset();
}

bool ThermalController::onStart() {
    const uint64_t ticket = ++m_nCallTicket;
    if (CallbackGate::insideCallback()) {
        deferLifecycle(ticket, &ThermalController::deferredStart);
        return true;
    }
    FairLock lock(m_mtxLifecycle);
    m_nAppliedTicket = std::max(m_nAppliedTicket, ticket);
    return startLocked();
}

// A stop from a callback takes effect for the host at once: no further
// callback starts and the flags fall; a callback on the reader thread closes
// the link itself, which does not wait for the reader. The joins follow on
// the event thread.
void ThermalController::onStop() {
    const uint64_t ticket = ++m_nCallTicket;
    if (CallbackGate::insideCallback()) {
        m_moduleGate.close();
        m_streamGate.close();
        m_bIROpened = false;
        m_bTCMOpened = false;
        m_bModuleWanted = false;
        m_bCameraWanted = false;
        resetDeviceStates();
        if (m_moduleGate.runningHere()) m_pTCMDevice->close();
        // Callbacks that passed their gate on other threads just before it
        // closed end first (bounded: two of them may be stopping at once).
        m_moduleGate.waitUntilIdle(std::chrono::milliseconds(CALLBACK_GRACE_MS));
        m_streamGate.waitUntilIdle(std::chrono::milliseconds(CALLBACK_GRACE_MS));
        deferLifecycle(ticket, &ThermalController::deferredStop);
        return;
    }
    FairLock lock(m_mtxLifecycle);
    m_nAppliedTicket = std::max(m_nAppliedTicket, ticket);
    stopLocked(ticket);
}

void ThermalController::deferLifecycle(uint64_t ticket, void (ThermalController::*call)()) {
    m_events.post([this, ticket, call] {
        FairLock lock(m_mtxLifecycle);
        if (m_nAppliedTicket >= ticket) return;
        m_nAppliedTicket = ticket;
        (this->*call)();
    });
}

void ThermalController::deferredStart() { startLocked(); }

void ThermalController::deferredStop() { stopLocked(m_nAppliedTicket); }

bool ThermalController::startLocked() {
    lasterror::clear();
    const bool camera = startMag();
    const int cameraError = lasterror::code();
    const std::string cameraText = lasterror::text();
    const bool module = startTCM();
    if (!camera && !module)
        lasterror::set(cameraError, cameraText + " " + lasterror::text());
    else if (!camera)
        lasterror::set(cameraError, cameraText);
    m_bIROpened = camera;
    m_bTCMOpened = module;
    m_bCameraWanted = camera;
    m_bModuleWanted = module;
    m_bModuleLost = false;
    setDeviceState(THERMAL_DEVICE_MODULE, module ? THERMAL_STATE_UP : THERMAL_STATE_DOWN);
    if (!camera) setDeviceState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_DOWN);
    m_events.wake();
    return camera && module;
}

void ThermalController::stopLocked(uint64_t ticket) {
    m_bModuleWanted = false;
    m_bCameraWanted = false;
    resetDeviceStates();
    closeSource(m_streamGate, ticket, &ThermalController::stopMag);
    closeSource(m_moduleGate, ticket, &ThermalController::stopTCM);
    m_bIROpened = false;
    m_bTCMOpened = false;
    dropPreset();
}

void ThermalController::closeSource(CallbackGate& gate, uint64_t ticket,
                                    void (ThermalController::*close)()) {
    gate.close();
    if (gate.waitUntilIdle(std::chrono::milliseconds(CALLBACK_GRACE_MS))) {
        (this->*close)();
        return;
    }
    // A callback still runs (it may wait for something the caller holds):
    // joining its thread is left to the event thread, unless a later call
    // has taken over the source by then.
    m_events.post([this, ticket, close] {
        FairLock lock(m_mtxLifecycle);
        if (m_nAppliedTicket == ticket) (this->*close)();
    });
}

bool ThermalController::isWorking() { return m_bIROpened && m_bTCMOpened; }

bool ThermalController::isTCMOpened() { return m_bTCMOpened; }

bool ThermalController::isIROpened() { return m_bIROpened; }

ThermalTCMDevice* ThermalController::getTCMDevice() { return m_pTCMDevice; }

// From a callback the port is set at once, without waiting for its turn: the
// next start, wherever it runs, uses it.
void ThermalController::setModulePort(const char* device) {
    std::string port = device ? device : "";
    if (CallbackGate::insideCallback()) {
        MutexLock lock(m_mtxPort);
        m_strModulePort = std::move(port);
        return;
    }
    FairLock turn(m_mtxLifecycle);
    MutexLock lock(m_mtxPort);
    m_strModulePort = std::move(port);
}

void ThermalController::setPortLister(PortListFunction lister) {
    s_pfnListPorts = lister ? lister : &serial::list_ports;
}

// The old link is closed (its reader joined) before the gate opens, so that
// no callback of the old link runs once the new one is open.
bool ThermalController::startTCM() {
    m_pTCMDevice->close();
    m_moduleGate.open();
    return openModule(false);
}

bool ThermalController::openModule(bool quiet) {
    std::string path;
    {
        MutexLock lock(m_mtxPort);
        path = m_strModulePort;
    }
    if (path.empty()) {
        for (const serial::PortInfo& port : s_pfnListPorts.load()()) {
            if (port.hardware_id.find(MODULE_HARDWARE_ID) == std::string::npos) continue;
            if (!quiet) sdklog::writef(sdklog::INFO, "find device:%s\n", port.hardware_id.c_str());
            path = port.port;
            break;
        }
        if (path.empty()) {
            if (!quiet)
                lasterror::set(THERMAL_ERROR_NO_ADAPTER,
                               "Module: no FTDI USB serial adapter (0403:6001) found; check the "
                               "module's USB cable.");
            return false;
        }
    }
    if (m_pTCMDevice->open(path)) return true;
    if (quiet) return false;
    LinkErrors::reportOpenFailure(path, m_pTCMDevice->lastOpenFailure());
    return false;
}

void ThermalController::stopTCM() { m_pTCMDevice->close(); }

void ThermalController::dropPreset() {
    MutexLock lock(m_mtxPreset);
    delete m_pPresetData;
    m_pPresetData = nullptr;
}
