// Controller core: the single instance, its construction and wiring, the
// lifecycle commands and the opening and closing of the module link.
#include "ThermalController.h"

#include <serial.h>

#include <chrono>
#include <future>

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
      m_pfnNewDistance(nullptr),
      m_pfnDistanceError(nullptr),
      m_nInnerTemperature(0),
      m_nLastTriggerTime(0),
      m_dEmissivity(0.98),
      m_fixPara(),
      m_settings{32.0, 40.0, 37.0, 0.0, 0},
      m_lLastPresenceTime(-1),
      m_bIROpened(false),
      m_bTCMOpened(false),
      m_bFFCActive(false),
      m_mapCalibration(10),
      m_pfnUpdateCallback(nullptr),
      m_pfnLimitEvent(nullptr),
      m_pPresetData(nullptr),
      m_magService(),
      m_nQueued(0),
      m_nStopFromCallback(0),
      m_nLastPlace(0),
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
      m_nNextCameraProbeMs(0),
      m_nCameraFoundMs(-1),
      m_events("thermal-events"),
      m_lifecycle("thermal-life", [this] { return checkHealth(); }),
      m_reaper([this] { m_lifecycle.wake(); }) {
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
    std::shared_ptr<ThermalTCMDevice> module = makeModuleDevice();
    {
        MutexLock lock(m_mtxModule);
        m_pModule = std::move(module);
    }
    loadCompiledCalibration();
}

ThermalController::~ThermalController() {
    // Close both sources of events before anything they use goes away.
    stopMag();
    getTCMDevice()->close();
    delete[] m_pFrameBuffer;
    m_pFrameBuffer = nullptr;
    dropPreset();
}

std::shared_ptr<ThermalTCMDevice> ThermalController::makeModuleDevice() {
    auto device = std::make_shared<ThermalTCMDevice>();
    device->init();
    device->getProximityDevice()->setProximityDelegate(this);
    device->getMotorDevice()->setMotorDoneListener(this);
    device->getMotorDevice()->setLimitEventListener(this);
    device->getTCMUpdaterDevice()->setUpdateDelegate(this);
    device->setLinkStateListener(this);
    return device;
}

std::shared_ptr<ThermalTCMDevice> ThermalController::getTCMDevice() {
    MutexLock lock(m_mtxModule);
    return m_pModule;
}

ThermalController::Outcome ThermalController::submit(Command command) {
    if (CallbackScope::inside()) {
        MutexLock lock(m_mtxQueue);
        queueLocked(std::move(command), nullptr);
        return Outcome{true, THERMAL_OK, std::string()};
    }
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = done->get_future();
    {
        MutexLock lock(m_mtxQueue);
        queueLocked(std::move(command), done);
    }
    return outcome.get();
}

// A command that fails by an exception (no memory, no thread) passes it to
// its waiting host thread; without one its effect shows in the state only.
uint64_t ThermalController::queueLocked(Command command,
                                        std::shared_ptr<std::promise<Outcome>> done) {
    const uint64_t place = ++m_nQueued;
    m_lifecycle.post([this, command = std::move(command), place, done = std::move(done)] {
        m_nLastPlace = place;
        try {
            const bool ok = command(place);
            if (done) done->set_value(Outcome{ok, lasterror::code(), lasterror::text()});
        } catch (...) {
            if (done) done->set_exception(std::current_exception());
        }
    });
    return place;
}

bool ThermalController::onStart() {
    const Outcome outcome = submit([this](uint64_t place) { return startNow(place); });
    if (outcome.errorCode == THERMAL_OK)
        lasterror::clear();
    else
        lasterror::set(outcome.errorCode, outcome.errorText);
    return outcome.ok;
}

// From a callback the stop takes effect for the host before the call
// returns; the closing follows on the lifecycle thread.
void ThermalController::onStop() {
    Command stop = [this](uint64_t) {
        stopNow();
        return true;
    };
    if (!CallbackScope::inside()) {
        submit(std::move(stop));
        return;
    }
    MutexLock lock(m_mtxQueue);
    stopForHost();
    m_nStopFromCallback = queueLocked(std::move(stop), nullptr);
}

// Under the queue's lock, with the Stop's place taken under it: no command
// queued before that Stop opens a gate or raises a flag any more.
void ThermalController::stopForHost() {
    m_moduleGate.close();
    m_streamGate.close();
    m_bIROpened = false;
    m_bTCMOpened = false;
    m_bModuleWanted = false;
    m_bCameraWanted = false;
    resetDeviceStates();
}

bool ThermalController::openGate(CallbackGate& gate, uint64_t place) {
    MutexLock lock(m_mtxQueue);
    if (m_nStopFromCallback > place) return false;
    gate.open();
    return true;
}

bool ThermalController::startNow(uint64_t place) {
    lasterror::clear();
    const bool camera = startMag(place);
    const int cameraError = lasterror::code();
    const std::string cameraText = lasterror::text();
    const bool module = startTCM(place);
    if (!camera && !module)
        lasterror::set(cameraError, cameraText + " " + lasterror::text());
    else if (!camera)
        lasterror::set(cameraError, cameraText);
    publishStart(place, camera, module);
    return camera && module;
}

void ThermalController::publishStart(uint64_t place, bool camera, bool module) {
    {
        MutexLock lock(m_mtxQueue);
        if (m_nStopFromCallback > place) return;
        m_bIROpened = camera;
        m_bTCMOpened = module;
        m_bCameraWanted = camera;
        m_bModuleWanted = module;
        m_bModuleLost = false;
        setDeviceState(THERMAL_DEVICE_MODULE, module ? THERMAL_STATE_UP : THERMAL_STATE_DOWN);
        if (!camera) setDeviceState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_DOWN);
    }
    m_lifecycle.wake();
}

void ThermalController::stopNow() {
    m_bModuleWanted = false;
    m_bCameraWanted = false;
    resetDeviceStates();
    m_eventGate.waitUntilIdle(std::chrono::milliseconds(CALLBACK_GRACE_MS));
    m_streamGate.close();
    closeCamera();
    m_moduleGate.close();
    closeModule();
    m_bIROpened = false;
    m_bTCMOpened = false;
    dropPreset();
}

bool ThermalController::isWorking() { return m_bIROpened && m_bTCMOpened; }

bool ThermalController::isTCMOpened() { return m_bTCMOpened; }

bool ThermalController::isIROpened() { return m_bIROpened; }

void ThermalController::setModulePort(const char* device) {
    std::string port = device ? device : "";
    submit([this, port = std::move(port)](uint64_t) {
        MutexLock lock(m_mtxPort);
        m_strModulePort = port;
        return true;
    });
}

void ThermalController::setPortLister(PortListFunction lister) {
    s_pfnListPorts = lister ? lister : &serial::list_ports;
}

// The old link is closed (its reader joined or handed to the reaper) before
// the gate opens, so that no callback of the old link starts once the new one
// is open.
bool ThermalController::startTCM(uint64_t place) {
    closeModule();
    openGate(m_moduleGate, place);
    return openModule(false);
}

void ThermalController::closeModule() {
    const std::shared_ptr<ThermalTCMDevice> device = getTCMDevice();
    const Reaper::Pending closed =
        m_reaper.run([device] { device->close(); }, std::chrono::milliseconds(CALLBACK_GRACE_MS));
    if (Reaper::finished(closed)) return;
    // The reader is held up in a host callback: the next link gets a device
    // of its own, with the frame numbers going on.
    std::shared_ptr<ThermalTCMDevice> fresh = makeModuleDevice();
    fresh->updateFrame(device->getFrameValue());
    MutexLock lock(m_mtxModule);
    m_pModule = std::move(fresh);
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
    const std::shared_ptr<ThermalTCMDevice> device = getTCMDevice();
    if (device->open(path)) return true;
    if (quiet) return false;
    LinkErrors::reportOpenFailure(path, device->lastOpenFailure());
    return false;
}

void ThermalController::dropPreset() {
    MutexLock lock(m_mtxPreset);
    delete m_pPresetData;
    m_pPresetData = nullptr;
}
