#ifndef THERMAL_THERMALCONTROLLER_H
#define THERMAL_THERMALCONTROLLER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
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
#include "Reaper.h"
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

// Every step-th column of every step-th row of the region of columns
// x .. x + width - 1 and rows y .. y + height - 1.
struct GridSampling {
    int x;
    int y;
    int width;
    int height;
    int step;
    int columns() const { return (width + step - 1) / step; }
    int rows() const { return (height + step - 1) / step; }
};

// The one object behind the public C interface: owns the camera wrappers and
// the module device, turns module events into host callbacks, schedules the
// camera's flat-field correction, and keeps the host's callbacks and settings.
//
// Which thread calls what, what blocks and which locks are held where: the
// README's "Threads" page. In short: Start, Stop, SetModulePort and the
// recovery are commands run in arrival order by the lifecycle thread; host
// callbacks run on the reader, frame, update and event threads through a
// CallbackGate each, with no SDK mutex held.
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
    static constexpr int GRID_WIDTH = THERMAL_GRID_WIDTH;
    static constexpr int GRID_HEIGHT = THERMAL_GRID_HEIGHT;
    static constexpr int MAP_SIZE = GRID_WIDTH * GRID_HEIGHT;
    // Correction parameters the SDK writes: the subject's distance in metres
    // and which parameters the write selects.
    static constexpr float FIX_DISTANCE = 0.65f;
    static constexpr FixSelection FIX_SELECTION = 2;
    // A stream that sent no frame for this long counts as down.
    static constexpr int64_t FRAME_SILENCE_MS = 2000;
    // Shortest time between two attempts to reopen the module link.
    static constexpr int64_t MODULE_RETRY_MS = 1000;
    // While the camera is down: how often recovery looks for it, and how
    // long a camera that is found again may stay silent on the open stream
    // before the stream is closed and opened again.
    static constexpr int64_t CAMERA_PROBE_MS = 1000;
    static constexpr int64_t CAMERA_SETTLE_MS = 500;
    // How long a close waits for a thread to leave a host callback before it
    // leaves the joining to the reaper.
    static constexpr int64_t CALLBACK_GRACE_MS = 100;

    // The single instance, created on first use (safe against concurrent
    // first calls).
    static ThermalController* getInstance();

    // Lifecycle: the public Start, Stop and SetModulePort, run in arrival
    // order on the lifecycle thread. A host thread waits for its call; called
    // from inside a host callback they queue and return at once (see
    // ThermalSDK.h).
    bool onStart() EXCLUDES(m_mtxQueue);
    void onStop() EXCLUDES(m_mtxQueue);
    bool isWorking();
    bool isTCMOpened();
    bool isIROpened();
    // The module device of the current link (a fresh one replaces a device
    // whose reader is held up in a host callback at a close).
    std::shared_ptr<ThermalTCMDevice> getTCMDevice() EXCLUDES(m_mtxModule);
    void setModulePort(const char* device) EXCLUDES(m_mtxQueue);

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
    // The public ReadTemperatureRegion: the probes of every step-th pixel of
    // a region inside the grid, as the map gives them.
    int readTemperatureRegion(const GridSampling& sampling, int32_t* milliCelsius, int count);
    TemperatureResult getTemperatureAtPoint(int x, int y);
    TemperatureResult getTemperatureInRect(Rect rect);
    TemperatureResult createLegalResult(int x, int y, int temperature, int bodyTemperature);
    TemperatureResult createIllegalResult();
    // Thousandths of a degree Celsius in the unit of the readings.
    static double milliCelsiusToUnit(int milliCelsius, int unitMode);
    void setTempBoundary(double low, double high, double alert) EXCLUDES(m_mtxSettings);
    void setTempOffset(double offset) EXCLUDES(m_mtxSettings);
    void setUnitMode(int mode) EXCLUDES(m_mtxSettings);
    int unitMode() EXCLUDES(m_mtxSettings);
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

    // The probes of a sampling already checked against the grid and the
    // buffer; what names the reading in the last error's text.
    int readSamples(const GridSampling& sampling, int32_t* milliCelsius, const char* what);

    // What a lifecycle command left for the host thread that waits for it.
    struct Outcome {
        bool ok;
        int errorCode;
        std::string errorText;
    };
    // A lifecycle command; its argument is its place in the queue.
    using Command = std::function<bool(uint64_t)>;
    // Queues command for the lifecycle thread. A host thread waits for its
    // outcome; inside a host callback it returns at once with ok true.
    Outcome submit(Command command) EXCLUDES(m_mtxQueue);
    // Posts command with its place in the queue, which it returns; done, when
    // given, receives the outcome.
    uint64_t queueLocked(Command command, std::shared_ptr<std::promise<Outcome>> done)
        REQUIRES(m_mtxQueue);
    // The commands, on the lifecycle thread.
    bool startNow(uint64_t place);
    void stopNow();
    // The part of a Stop from a callback that takes effect at once: no
    // further callback starts, the flags fall, the devices are down.
    void stopForHost() REQUIRES(m_mtxQueue);
    // Opens gate unless a Stop from a callback came in after the command at
    // place (that Stop has closed it for the host already).
    bool openGate(CallbackGate& gate, uint64_t place) EXCLUDES(m_mtxQueue);
    // Publishes what a start opened, unless such a Stop came in after it.
    void publishStart(uint64_t place, bool camera, bool module) EXCLUDES(m_mtxQueue);

    bool startMag(uint64_t place);
    void stopMag();
    // Stops the camera stream through the reaper; true when it stopped
    // within the grace (else it stops once its frame callback returned).
    bool closeCamera();
    bool startTCM(uint64_t place);
    // Opens the module link at the set port or the first FTDI adapter found;
    // quiet: no text and no last error (recovery attempts).
    bool openModule(bool quiet) EXCLUDES(m_mtxPort);
    // Closes the module link through the reaper; a device whose reader
    // stays in a host callback is left to the reaper and a fresh one takes
    // its place.
    void closeModule() EXCLUDES(m_mtxModule);
    std::shared_ptr<ThermalTCMDevice> makeModuleDevice();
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
    // Lifecycle thread: the frame watchdog and recovery; returns when to
    // look again.
    SdkEventThread::Clock::time_point checkHealth();
    // Each returns the millisecond of its next look, or NO_DEADLINE.
    static constexpr int64_t NO_DEADLINE = INT64_MAX;
    int64_t watchFrames(int64_t now);
    int64_t recoverModule(int64_t now);
    int64_t recoverCamera(int64_t now);
    void reconnectModule();
    void relinkCamera();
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
    std::atomic<DistanceCallback> m_pfnNewDistance;
    std::atomic<DistanceErrorCallback> m_pfnDistanceError;
    // The settings a reading uses, read as one.
    struct ReadingSettings {
        double lowBoundary;
        double highBoundary;
        double alertBoundary;
        double offset;
        int unitMode;
    };
    ReadingSettings readingSettings() EXCLUDES(m_mtxSettings);
    std::atomic<int> m_nInnerTemperature;
    std::atomic<uint32_t> m_nLastTriggerTime;
    std::atomic<double> m_dEmissivity;
    struct_FixPara m_fixPara GUARDED_BY(m_mtxCameraState);
    Mutex m_mtxSettings;  // held only to copy
    ReadingSettings m_settings GUARDED_BY(m_mtxSettings);
    std::string m_strIRSerial GUARDED_BY(m_mtxCameraState);
    std::atomic<int64_t> m_lLastPresenceTime;
    std::atomic<bool> m_bIROpened;
    std::atomic<bool> m_bTCMOpened;
    std::atomic<bool> m_bFFCActive;
    std::unordered_map<std::string_view, int> m_mapCalibration;
    std::atomic<UpdateCallback> m_pfnUpdateCallback;
    std::atomic<LimitCallback> m_pfnLimitEvent;
    // Held across a module request (a preset read): before the module's.
    Mutex m_mtxPreset ACQUIRED_BEFORE(m_mtxModule);
    TCMPresetData* m_pPresetData GUARDED_BY(m_mtxPreset);
    Mutex m_mtxModule;  // held only to copy or replace the pointer
    std::shared_ptr<ThermalTCMDevice> m_pModule GUARDED_BY(m_mtxModule);
    Mutex m_mtxPort;                                    // held only briefly
    std::string m_strModulePort GUARDED_BY(m_mtxPort);  // empty: search the USB ports
    Mutex m_mtxCameraState;  // held only briefly, never across a MAG_* call
    CMagService m_magService;

    // The lifecycle queue: commands are numbered as they are queued, under
    // this lock, which is held while a command is posted and while a gate
    // is opened for one. Before the device state's lock.
    Mutex m_mtxQueue ACQUIRED_BEFORE(m_mtxState);
    uint64_t m_nQueued GUARDED_BY(m_mtxQueue);
    // The number of the last Stop queued from inside a callback.
    uint64_t m_nStopFromCallback GUARDED_BY(m_mtxQueue);
    // Lifecycle thread only: the place of the command that ran last (the
    // recovery opens gates as that command's continuation), and the stop of
    // a stream whose frame callback had not returned within the grace.
    uint64_t m_nLastPlace;
    Reaper::Pending m_cameraStop;
    // Gates of the host callbacks of each event source. Open from the start
    // (events before the first Start reach the host as they always did); a
    // stop closes the link's and the stream's, the next start opens them.
    // Update reports belong to the update, not to a link: their gate and the
    // event thread's stay open.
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
    // Lifecycle thread only.
    int64_t m_nNextModuleAttemptMs;
    int64_t m_nNextCameraProbeMs;
    int64_t m_nCameraFoundMs;  // a probe found the camera; -1: not since the last frame

    // Last members: their threads start once everything they use exists,
    // and stop before anything goes. The event thread delivers device state
    // reports; the lifecycle thread runs the commands, the watchdog and
    // recovery; the reaper's closes wake it when they end late, so the
    // reaper goes first.
    SdkEventThread m_events;
    SdkEventThread m_lifecycle;
    Reaper m_reaper;

    static std::atomic<ThermalController*> s_instance;
    static std::atomic<ClockFunction> s_pfnClock;
    static std::atomic<PortListFunction> s_pfnListPorts;
};

// The frame callback registered with the camera library; user is the controller.
void NewFrame_Linux(unsigned int frame, unsigned int state, unsigned int kind, void* user);

#endif
