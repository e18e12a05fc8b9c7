// SimState.h - the library-wide state of the stand-in camera: channels, the
// one camera, frame threads, FFC, scene, scripting and the call log.
//
// Locking: `m` guards every field; `gate` is the frame lock. Order is always
// gate before m; nobody waits for the gate while holding m, and no callback
// runs while m is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallLog.h"
#include "FrameGate.h"
#include "MagApi.h"
#include "Scene.h"

namespace magsim {

using Clock = std::chrono::steady_clock;

constexpr unsigned kChannels = 129;  // 0 (service) .. 128

enum Fn {
    F_IsChannelAvailable,
    F_NewChannel,
    F_DelChannel,
    F_Initialize,
    F_IsInitialized,
    F_Free,
    F_EnumCameras,
    F_GetTerminalList,
    F_LinkCamera,
    F_GetCamInfo,
    F_IsLinked,
    F_DisLinkCamera,
    F_StartProcessImage,
    F_IsProcessingImage,
    F_StopProcessImage,
    F_SetColorPalette,
    F_GetFixPara,
    F_SetFixPara,
    F_SetEnvTempEstimateMode,
    F_SetEstimateUnderArmTempMode,
    F_GetOutputBMPdataRGB24,
    F_LockFrame,
    F_UnLockFrame,
    F_GetTemperatureProbe,
    F_FixTemperature,
    F_GetRectTemperatureInfo,
    F_EstimateUnderArmTempFromForeheadRect,
    F_GetCurrentCameraInnerTemperature,
    F_SetFFCMode,
    F_TriggerFFC,
    F_Count
};
extern const char* const kFnNames[F_Count];
int fnIndex(const char* name);  // -1 when unknown

// One frame thread (one run of a processing channel).
struct Run {
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct Channel {
    bool exists = false, initialized = false, linked = false, processing = false;
    unsigned camera = 0;
    std::string serial;
    unsigned width = 160, height = 120;
    MAG_FRAMECALLBACK callback = nullptr;
    void* user = nullptr;
    unsigned streamType = 0;
    OutputPara para{};
    unsigned frameCounter = 0;
    int palette = 0;
    struct_FixPara fix{};
    int envA = 0, envB = 0;
    int underArmMode = 0;
    std::shared_ptr<Run> run;  // non-null while a frame thread serves the channel
};

enum ScriptedTemp { T_Probe, T_Fix, T_Estimate, T_Inner, T_Count };

struct Sim {
    std::mutex m;
    std::condition_variable cv;  // frame threads sleep on it (with m)
    FrameGate gate;

    Channel ch[kChannels];
    int cameraCount = 1;
    bool unplugged = false;  // frames stop, enumerate and link fail
    int enumerated = 0;  // cameras found by the last MAG_EnumCameras
    std::string serial = "160Core-160019093";
    unsigned width = 160, height = 120;

    bool autoFrames = true;
    int fps = 25;
    bool rgb = true;

    unsigned ffcPeriodMs = 120000, ffcDurationMs = 300;
    int ffcMode = 0;
    int ffcCount = 0;
    Clock::time_point ffcEnd{}, nextAutoFfc{};

    Scene scene;
    int innerTemp = 35000;

    bool fail[F_Count] = {};
    bool tempOn[T_Count] = {};
    int tempValue[T_Count] = {};
    bool rectPosOn = false;
    int rectPos = 0;

    CallLog log;
    bool logFramePath = false;
    bool logging = true;

    std::vector<std::shared_ptr<Run>> zombies;  // runs stopped from their own thread

    Sim() { resetLocked(); }
    // Process exit: stops and joins every frame thread (state stays usable).
    void shutdownThreads();

    // All *Locked helpers expect m held.
    void resetLocked();
    Channel* initLocked(unsigned channel);  // existing + initialised, else null
    void logLocked(Fn f, std::initializer_list<int64_t> args, int64_t result, double f0 = 0,
                   double f1 = 0);
    void updateFfcLocked(Clock::time_point now);
    bool ffcActiveLocked(Clock::time_point now);
    void startFfcLocked(Clock::time_point now);
    void startThreadLocked(unsigned channel);
    // Stops the channel's frame thread; releases lk while joining. Joins unless
    // called from that very thread.
    void stopThread(std::unique_lock<std::mutex>& lk, unsigned channel);
    // Stops processing (thread included) and clears the callback.
    void stopProcessing(std::unique_lock<std::mutex>& lk, unsigned channel);
    void joinZombies(std::unique_lock<std::mutex>& lk);
};

// The one instance; never destroyed (MAG_* calls from other libraries' static
// destructors stay safe), its frame threads are joined at exit.
Sim& sim();

}  // namespace magsim
