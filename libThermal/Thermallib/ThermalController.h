#ifndef THERMAL_THERMALCONTROLLER_H
#define THERMAL_THERMALCONTROLLER_H

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CMagDevice.h"
#include "CMagService.h"
#include "CallbackGate.h"
#include "FrameMailbox.h"
#include "Mutex.h"
#include "QorMotorDevice.h"
#include "QorProximityDevice.h"
#include "QorTCMUpdaterDevice.h"
#include "SdkEventThread.h"
#include "TCMDevice.h"
#include "ThermalSDK.h"

namespace serial {
struct PortInfo;
}
class ThermalTCMDevice;
class TCMPresetData;
struct CalibrationRecord;

// The rectangle of a reading: left column, top row, width, height.
struct Rect {
    int x;
    int y;
    int width;
    int height;
};

// The one object behind the public C interface: owns the camera wrappers and
// the module device, turns module events into host callbacks, schedules the
// camera's flat-field correction, and keeps the host's callbacks and settings.
//
// Threads: host calls (any thread; lifecycle, module port, preset cache,
// camera state and device state are each guarded by a mutex of their own),
// the camera library's frame thread (onNewFrameCallback), the module's reader
// thread (onDistance, onFail, onMotorDone, onPlace, onLinkLost), the firmware
// update thread (onUpdate) and the SDK's event thread (state reports, the
// frame watchdog, recovery, lifecycle calls handed over by callbacks).
// Fields shared with the event threads are atomics. No SDK mutex is held
// while a MAG_* function or a host callback runs, except the lifecycle mutex,
// which only host calls and the event thread take.
class ThermalController : public IProximityDelegate,
                          public IMotorDone,
                          public ILimitEvent,
                          public ITCMUpdateDelegate,
                          public ILinkStateListener {
public:
    using FrameCallback = void (*)(const unsigned char*, int, int, int);
    using DistanceCallback = void (*)(float);
    using DistanceErrorCallback = void (*)(void);
    using UpdateCallback = void (*)(bool, int);
    using LimitCallback = void (*)(bool);
    using StateCallback = void (*)(int, int);
    using ClockFunction = uint32_t (*)();
    using PortListFunction = std::vector<serial::PortInfo> (*)();

    // The USB identity of the module's FTDI adapter.
    static constexpr const char* MODULE_HARDWARE_ID = "USB VID:PID=0403:6001";
    static constexpr uint32_t FFC_INTERVAL_MS = 60000;
    static constexpr int64_t FFC_ABSENCE_MS = 5000;
    static constexpr float MM_TO_INCH = 0.03937008f;
    static constexpr int GRID_WIDTH = 160;
    static constexpr int GRID_HEIGHT = 120;
    static constexpr int MAP_SIZE = GRID_WIDTH * GRID_HEIGHT;
    // Correction parameters the SDK writes: the subject's distance in metres
    // and which parameters the write selects.
    static constexpr float FIX_DISTANCE = 0.65f;
    static constexpr FixSelection FIX_SELECTION = 2;
    // A stream that sent no frame for this long counts as down.
    static constexpr int64_t FRAME_SILENCE_MS = 2000;
    // Shortest time between two attempts to reopen the module link, and
    // between two reopenings of a silent camera stream.
    static constexpr int64_t MODULE_RETRY_MS = 1000;
    static constexpr int64_t CAMERA_RETRY_MS = 2000;
    // How long Stop waits for a running callback: from a host thread before
    // it leaves the joining to the event thread, from a callback before it
    // returns.
    static constexpr int64_t CALLBACK_GRACE_MS = 100;

    // The single instance, created on first use (safe against concurrent
    // first calls).
    static ThermalController* getInstance();

    // Lifecycle: the public Start, Stop and SetModulePort. Host calls take
    // turns in arrival order; called from a host callback of the SDK they
    // are handed to the event thread (see ThermalSDK.h).
    bool onStart() EXCLUDES(m_mtxLifecycle);
    void onStop() EXCLUDES(m_mtxLifecycle);
    bool isWorking();
    bool isTCMOpened();
    bool isIROpened();
    ThermalTCMDevice* getTCMDevice();
    void setModulePort(const char* device) EXCLUDES(m_mtxLifecycle);

    // Device health and recovery.
    void setDeviceStateDelegate(StateCallback callback);
    int getDeviceState(int device) const;
    void setAutoReconnect(bool on);
    // Reader thread, after the port closed on a line failure.
    void onLinkLost() override;

    // Camera stream and frames.
    void onNewFrameCallback(unsigned int frame, unsigned int state, unsigned int kind);
    void setNewIRFrame(FrameCallback callback);
    // The newest frame for hosts that pull frames.
    FrameMailbox& frameMailbox() { return m_frameMailbox; }
    double getInnerIRCameraTemp();
    std::string getInnerIRCameraSerial();
    void setInnerTemperature(int temperature);
    void updateTriggerTime(bool active);
    static uint32_t getCurrentTime();

    // Temperature measurement.
    void readTemperatureAtPoint(int x, int y, TemperatureResult* result);
    void readTemperatureInRect(Rect rect, TemperatureResult* result);
    // The public ReadTemperatureMap: every pixel's probe, emissivity-corrected,
    // under one frame lock; no heap allocation on success.
    int readTemperatureMap(int32_t* milliCelsius, int count);
    TemperatureResult getTemperatureAtPoint(int x, int y);
    TemperatureResult getTemperatureInRect(Rect rect);
    TemperatureResult createLegalResult(int x, int y, int temperature, int bodyTemperature);
    TemperatureResult createIllegalResult();
    // Thousandths of a degree Celsius in the unit of the readings.
    static double milliCelsiusToUnit(int milliCelsius, int unitMode);
    void setTempBoundary(double low, double high, double alert);
    void setTempOffset(double offset);
    void setUnitMode(int mode);
    void setEmissivity(double emissivity);

    // Presence, distance and flat-field correction.
    void setNewDistance(DistanceCallback callback);
    void setDistanceError(DistanceErrorCallback callback);
    void onDistance(int distance) override;
    void onFail() override;
    bool trigger();

    // Firmware update progress (update thread).
    void onUpdate(QorTCMUpdaterDevice* device, bool success, int progress) override;

    // Camera positioning.
    void onMotorDone() override;
    void onPlace(bool placed) override;
    bool rotate(int angle);
    bool limitReset();
    void enableFFC(bool enable);
    void setLimitEventListener(LimitCallback callback);

    // Preset and maintenance.
    bool updatePreset(int offsetX, int offsetY, std::string serialNumber);
    void preloadEEPOM();
    bool hasPreset();
    int getPresetOffsetX();
    int getPresetOffsetY();
    std::string getPresetSerial();
    bool softReset();
    void setUpdateCallback(UpdateCallback callback);

    // Calibration table: the compiled-in records, or others (tests), added
    // in their order; the last record of a serial wins. The map refers to
    // the records' serials: they must live as long as the controller.
    void loadCompiledCalibration();
    void loadCalibration(const CalibrationRecord* records, size_t count);
    std::vector<int> getDefaultCalibration();

    // Test seams: the millisecond clock and the serial port enumeration.
    static void setClock(ClockFunction clock);
    static void setPortLister(PortListFunction lister);

    // The controller lives until the process ends; deleting it is the host's
    // own business.
    ~ThermalController();

private:
    ThermalController();
    ThermalController(const ThermalController&) = delete;
    ThermalController& operator=(const ThermalController&) = delete;

    // The two parts of a start and a stop; the caller holds m_mtxLifecycle.
    bool startLocked() REQUIRES(m_mtxLifecycle);
    void stopLocked(uint64_t ticket) REQUIRES(m_mtxLifecycle);
    // Runs a lifecycle call handed over by a host callback on the event
    // thread, unless a host call that arrived later has already run.
    void deferLifecycle(uint64_t ticket, void (ThermalController::*call)());
    void deferredStart() REQUIRES(m_mtxLifecycle);
    void deferredStop() REQUIRES(m_mtxLifecycle);
    // Stops what gate's callbacks come from: at once when none of them runs
    // (after a short grace), else on the event thread once it has returned.
    void closeSource(CallbackGate& gate, uint64_t ticket, void (ThermalController::*close)())
        REQUIRES(m_mtxLifecycle);
    bool startMag() REQUIRES(m_mtxLifecycle);
    void stopMag();
    bool startTCM() REQUIRES(m_mtxLifecycle);
    // Opens the module link at the set port or the first FTDI adapter found;
    // quiet: no text and no last error (recovery attempts).
    bool openModule(bool quiet) REQUIRES(m_mtxLifecycle);
    void stopTCM();
    void dropPreset() EXCLUDES(m_mtxPreset);
    bool openCameraStream();
    // The camera's correction parameters with our distance and emissivity.
    struct_FixPara correctionParameters();
    // Reader thread: a distance report, run through the module link's gate.
    void reportDistance(int distance);
    // Frame thread: the frame itself, run through the stream's gate.
    void onFrame(unsigned int state, unsigned int kind);

    // Device state: changes are recorded and queued for the host in one step.
    void setDeviceState(int device, int state) EXCLUDES(m_mtxState);
    // Back to down for both devices without reporting (Stop).
    void resetDeviceStates() EXCLUDES(m_mtxState);
    void deliverDeviceState(int device, int state, uint64_t generation);
    // Event thread, every tick: the frame watchdog and recovery. Returns
    // whether anything is left to watch.
    bool checkHealth();
    void reconnectModule() EXCLUDES(m_mtxLifecycle);
    void reopenCamera() EXCLUDES(m_mtxLifecycle);
    static int64_t steadyMilliseconds();
    void sizeFrameBuffer(const struct_CamInfo& info);
    // Runs a motor request with the camera's automatic correction held off.
    template <class Request>
    bool withFFCHeld(Request request);
    // Caller holds m_mtxPreset: fills the cache when it is empty.
    const TCMPresetData& cachedPresetLocked() REQUIRES(m_mtxPreset);
    void preloadLocked() REQUIRES(m_mtxPreset);

    CMagDevice m_magDevice;
    // Written by a start while no stream runs, read by the frame thread.
    int m_nImageWidth;
    int m_nImageHeight;
    int m_nFrameSize;
    unsigned char* m_pFrameBuffer;
    std::atomic<FrameCallback> m_pfnNewIRFrame;
    FrameMailbox m_frameMailbox;
    ThermalTCMDevice* m_pTCMDevice;
    std::atomic<DistanceCallback> m_pfnNewDistance;
    std::atomic<DistanceErrorCallback> m_pfnDistanceError;
    std::atomic<int> m_nInnerTemperature;
    std::atomic<uint32_t> m_nLastTriggerTime;
    std::atomic<double> m_dEmissivity;
    struct_FixPara m_fixPara GUARDED_BY(m_mtxCameraState);
    std::atomic<int> m_nUnitMode;
    std::atomic<double> m_dAlertBoundary;
    std::atomic<double> m_dLowBoundary;
    std::atomic<double> m_dHighBoundary;
    std::atomic<double> m_dTempOffset;
    std::string m_strIRSerial GUARDED_BY(m_mtxCameraState);
    std::atomic<int64_t> m_lLastPresenceTime;
    std::atomic<bool> m_bIROpened;
    std::atomic<bool> m_bTCMOpened;
    std::atomic<bool> m_bFFCActive;
    std::unordered_map<std::string_view, int> m_mapCalibration;
    std::atomic<UpdateCallback> m_pfnUpdateCallback;
    std::atomic<LimitCallback> m_pfnLimitEvent;
    TCMPresetData* m_pPresetData GUARDED_BY(m_mtxPreset);
    FairMutex m_mtxLifecycle;  // Start, Stop, SetModulePort and recovery, in arrival order
    Mutex m_mtxPort;           // held only briefly
    std::string m_strModulePort GUARDED_BY(m_mtxPort);  // empty: search the USB ports
    Mutex m_mtxCameraState;  // held only briefly, never across a MAG_* call
    Mutex m_mtxPreset;
    CMagService m_magService;

    // Lifecycle calls are numbered at arrival; the highest number that ran.
    std::atomic<uint64_t> m_nCallTicket;
    uint64_t m_nAppliedTicket GUARDED_BY(m_mtxLifecycle);
    // Gates of the host callbacks of each event source. Open from the start
    // (events before the first Start reach the host as they always did); a
    // stop closes the link's and the stream's, the next start opens them.
    // Update reports belong to the update, not to a link: their gate and the
    // event thread's stay open and only mark the callback threads.
    CallbackGate m_moduleGate;
    CallbackGate m_streamGate;
    CallbackGate m_updateGate;
    CallbackGate m_eventGate;

    // Device state.
    Mutex m_mtxState;  // orders changes with their reports; held only briefly
    std::atomic<int> m_aDeviceState[2];
    // Incremented by Stop: reports queued before it are dropped.
    uint64_t m_nStateGeneration GUARDED_BY(m_mtxState);
    std::atomic<StateCallback> m_pfnDeviceState;

    // Watchdog and recovery.
    std::atomic<bool> m_bAutoReconnect;
    std::atomic<bool> m_bModuleWanted;  // the last start opened the module link
    std::atomic<bool> m_bModuleLost;    // ... and its line has failed since
    std::atomic<bool> m_bCameraWanted;  // the last start opened the stream
    std::atomic<bool> m_bStreamOpen;    // a stream is open now
    std::atomic<int64_t> m_nLastFrameMs;
    int64_t m_nNextModuleAttemptMs;  // event thread only
    int64_t m_nNextCameraAttemptMs;  // event thread only

    // Last member: its thread starts once everything it uses exists, and
    // stops before anything goes.
    SdkEventThread m_events;

    static std::atomic<ThermalController*> s_instance;
    static std::atomic<ClockFunction> s_pfnClock;
    static std::atomic<PortListFunction> s_pfnListPorts;
};

// The frame callback registered with the camera library; user is the controller.
void NewFrame_Linux(unsigned int frame, unsigned int state, unsigned int kind, void* user);

#endif
