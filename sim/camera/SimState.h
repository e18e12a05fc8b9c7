// SimState.h - the library-wide state of the stand-in camera: channels, the
// one camera, frame threads, FFC, scene, scripting and the call log.
//
// Locking: `m` guards every field but the frame lock; `gate` is the frame
// lock. Order is always gate before m; nobody waits for the gate while holding
// m, and no callback runs while m is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallLog.h"
#include "FrameGate.h"
#include "MagApi.h"
#include "Mutex.h"
#include "Scene.h"
#include "WorldSpeed.h"

namespace magsim {

using Clock = std::chrono::steady_clock;

// A span of the camera's own time (frame period, correction) in milliseconds
// as real time: the camera runs at the world's speed (WorldSpeed.h).
inline std::chrono::microseconds worldMs(double ms) {
    return world::realTimeOf(std::chrono::duration<double, std::milli>(ms));
}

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
    Mutex m;
    std::condition_variable_any cv;  // frame threads sleep on it (with m)
    FrameGate gate;

    Channel ch[kChannels] GUARDED_BY(m);
    int cameraCount GUARDED_BY(m) = 1;
    bool unplugged GUARDED_BY(m) = false;         // frames stop, enumerate and link fail
    bool fixParaTakesGate GUARDED_BY(m) = false;  // MAG_SetFixPara runs under the frame lock
    int enumerated GUARDED_BY(m) = 0;             // cameras found by the last MAG_EnumCameras
    std::string serial GUARDED_BY(m) = "160Core-160019093";
    unsigned width GUARDED_BY(m) = 160, height GUARDED_BY(m) = 120;

    bool autoFrames GUARDED_BY(m) = true;
    int fps GUARDED_BY(m) = 25;
    bool rgb GUARDED_BY(m) = true;

    unsigned ffcPeriodMs GUARDED_BY(m) = 120000, ffcDurationMs GUARDED_BY(m) = 300;
    int ffcMode GUARDED_BY(m) = 0;
    int ffcCount GUARDED_BY(m) = 0;
    Clock::time_point ffcEnd GUARDED_BY(m){}, nextAutoFfc GUARDED_BY(m){};

    Scene scene GUARDED_BY(m);
    int innerTemp GUARDED_BY(m) = 35000;

    bool fail[F_Count] GUARDED_BY(m) = {};
    bool tempOn[T_Count] GUARDED_BY(m) = {};
    int tempValue[T_Count] GUARDED_BY(m) = {};
    bool rectPosOn GUARDED_BY(m) = false;
    int rectPos GUARDED_BY(m) = 0;

    CallLog log GUARDED_BY(m);
    bool logFramePath GUARDED_BY(m) = false;
    // Off unless the environment has MAGSIM_CALL_LOG=1 (a test that reads
    // the log asks so) or magsim_log_enable switches it on: logging made a
    // temperature map's read take 1.1 ms instead of 0.7 ms.
    const bool loggingByDefault;
    bool logging GUARDED_BY(m) = false;

    // Runs stopped from their own thread.
    std::vector<std::shared_ptr<Run>> zombies GUARDED_BY(m);

    Sim();
    // Process exit: stops and joins every frame thread (state stays usable).
    void shutdownThreads() EXCLUDES(m);

    void resetLocked() REQUIRES(m);
    Channel* initLocked(unsigned channel) REQUIRES(m);  // existing + initialised, else null
    // Frame-path calls (MAG_GetOutputBMPdataRGB24) only while logFramePath.
    void logLocked(Fn f, std::initializer_list<int64_t> args, int64_t result, double f0 = 0,
                   double f1 = 0) REQUIRES(m);
    void updateFfcLocked(Clock::time_point now) REQUIRES(m);
    // The offset step of the corrections so far into the scene (frame
    // thread, under the frame lock: readers see it from the next frame).
    void showFfcStepLocked() REQUIRES(m);
    bool ffcActiveLocked(Clock::time_point now) REQUIRES(m);
    void startFfcLocked(Clock::time_point now) REQUIRES(m);
    void startThreadLocked(unsigned channel) REQUIRES(m);
    // Stops the channel's frame thread; releases m while joining. Joins unless
    // called from that very thread.
    void stopThread(unsigned channel) REQUIRES(m);
    // Stops processing (thread included) and clears the callback.
    void stopProcessing(unsigned channel) REQUIRES(m);
    // Joins the runs stopped from their own thread; releases m meanwhile.
    void joinZombies() REQUIRES(m);
};

// The one instance; never destroyed (MAG_* calls from other libraries' static
// destructors stay safe), its frame threads are joined at exit.
Sim& sim();

// Changes the scene's parameters with f and redraws it. Scene changes happen
// under the frame lock (gate before m), so that reads between MAG_LockFrame
// and MAG_UnLockFrame see one frame.
template <class F>
void changeScene(F&& f) {
    Sim& state = sim();
    state.gate.lock();
    {
        MutexLock lock(state.m);
        SceneParams p = state.scene.params();
        f(p);
        state.scene.build(p);
    }
    state.gate.unlock();
}

}  // namespace magsim
