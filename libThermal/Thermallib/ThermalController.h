#ifndef THERMAL_THERMALCONTROLLER_H
#define THERMAL_THERMALCONTROLLER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CMagDevice.h"
#include "CMagService.h"
#include "QorMotorDevice.h"
#include "QorProximityDevice.h"
#include "QorTCMUpdaterDevice.h"
#include "ThermalSDK.h"

namespace serial {
struct PortInfo;
}
class ThermalTCMDevice;
class TCMPresetData;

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
// Threads: host calls (any thread; lifecycle, preset cache and camera
// state are each guarded by a mutex of their own), the camera library's
// frame thread (onNewFrameCallback), the module's reader thread (onDistance,
// onFail, onMotorDone, onPlace) and the firmware update thread (onUpdate).
// Fields shared with the event threads are atomics.
class ThermalController : public IProximityDelegate,
                          public IMotorDone,
                          public ILimitEvent,
                          public ITCMUpdateDelegate {
public:
    using FrameCallback = void (*)(const unsigned char*, int, int, int);
    using DistanceCallback = void (*)(float);
    using DistanceErrorCallback = void (*)(void);
    using UpdateCallback = void (*)(bool, int);
    using LimitCallback = void (*)(bool);
    using ClockFunction = uint32_t (*)();
    using PortListFunction = std::vector<serial::PortInfo> (*)();

    // The USB identity of the module's FTDI adapter.
    static constexpr const char* MODULE_HARDWARE_ID = "USB VID:PID=0403:6001";
    static constexpr uint32_t FFC_INTERVAL_MS = 60000;
    static constexpr int64_t FFC_ABSENCE_MS = 5000;
    static constexpr float MM_TO_INCH = 0.03937008f;
    static constexpr int GRID_WIDTH = 160;
    static constexpr int GRID_HEIGHT = 120;

    // The single instance, created on first use (safe against concurrent
    // first calls).
    static ThermalController* getInstance();

    // Lifecycle (Parts of the public Start/Stop).
    bool onStart();
    void onStop();
    bool isWorking();
    bool isTCMOpened();
    bool isIROpened();
    ThermalTCMDevice* getTCMDevice();
    void setModulePort(const char* device);

    // Camera stream and frames.
    void onNewFrameCallback(unsigned int frame, unsigned int state, unsigned int kind);
    void setNewIRFrame(FrameCallback callback);
    double getInnerIRCameraTemp();
    std::string getInnerIRCameraSerial();
    void setInnerTemperature(int temperature);
    void updateTriggerTime(bool active);
    static uint32_t getCurrentTime();

    // Temperature measurement.
    void readTemperatureAtPoint(int x, int y, TemperatureResult* result);
    void readTemperatureInRect(Rect rect, TemperatureResult* result);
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

    // Calibration table.
    void loadCalibrationJson();
    // Fills the map from a JSON text of the table's form; elements that are
    // not records of the expected form are skipped, text that does not parse
    // leaves the map as it was.
    void loadCalibration(const char* json, size_t length);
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

    bool startMag();
    void stopMag();
    bool startTCM();
    void stopTCM();
    bool openCameraStream();
    void sizeFrameBuffer(const struct_CamInfo& info);
    // Runs a motor request with the camera's automatic correction held off.
    template <class Request>
    bool withFFCHeld(Request request);
    // Caller holds m_mtxPreset: fills the cache when it is empty.
    const TCMPresetData& cachedPresetLocked();
    void preloadLocked();

    CMagDevice m_magDevice;
    int m_nImageWidth;
    int m_nImageHeight;
    int m_nFrameSize;
    unsigned char* m_pFrameBuffer;
    std::atomic<FrameCallback> m_pfnNewIRFrame;
    ThermalTCMDevice* m_pTCMDevice;
    std::atomic<DistanceCallback> m_pfnNewDistance;
    std::atomic<DistanceErrorCallback> m_pfnDistanceError;
    std::atomic<int> m_nInnerTemperature;
    std::atomic<uint32_t> m_nLastTriggerTime;
    std::atomic<double> m_dEmissivity;
    struct_FixPara m_fixPara;
    std::atomic<int> m_nUnitMode;
    std::atomic<double> m_dAlertBoundary;
    std::atomic<double> m_dLowBoundary;
    std::atomic<double> m_dHighBoundary;
    std::atomic<double> m_dTempOffset;
    std::string m_strIRSerial;
    std::atomic<int64_t> m_lLastPresenceTime;
    std::atomic<bool> m_bIROpened;
    std::atomic<bool> m_bTCMOpened;
    std::atomic<bool> m_bFFCActive;
    std::unordered_map<std::string, int> m_mapCalibration;
    std::atomic<UpdateCallback> m_pfnUpdateCallback;
    std::atomic<LimitCallback> m_pfnLimitEvent;
    TCMPresetData* m_pPresetData;
    std::string m_strModulePort;  // SetModulePort; empty: search the USB ports
    std::mutex m_mtxLifecycle;    // Start/Stop and the module port
    std::mutex m_mtxCameraState;  // m_fixPara and m_strIRSerial; held only briefly
    std::mutex m_mtxPreset;       // m_pPresetData
    CMagService m_magService;

    static std::atomic<ThermalController*> s_instance;
    static std::atomic<ClockFunction> s_pfnClock;
    static std::atomic<PortListFunction> s_pfnListPorts;
};

// The frame callback registered with the camera library; user is the controller.
void NewFrame_Linux(unsigned int frame, unsigned int state, unsigned int kind, void* user);

#endif
