// Control.cpp - the magsim_* control face (magsim.h).
#pragma GCC visibility push(default)
#include "magsim.h"
#pragma GCC visibility pop

#include <algorithm>
#include <cstring>

#include "SimState.h"

using namespace magsim;

namespace {

// Maps a function name to its slot in tempOn and tempValue. The match is exact; null or another
// name gives -1, which magsim_script_temperature takes as nothing to do.
int tempIndex(const char* name) {
    if (!name) return -1;
    if (!std::strcmp(name, "MAG_GetTemperatureProbe")) return T_Probe;
    if (!std::strcmp(name, "MAG_FixTemperature")) return T_Fix;
    if (!std::strcmp(name, "MAG_EstimateUnderArmTempFromForeheadRect")) return T_Estimate;
    if (!std::strcmp(name, "MAG_GetCurrentCameraInnerTemperature")) return T_Inner;
    return -1;
}

// One on/off switch of the stand-in.
void setSwitch(bool Sim::*field, int on) {
    Sim& state = sim();
    MutexLock lock(state.m);
    state.*field = on != 0;
}

}  // namespace

extern "C" {

void magsim_reset(void) {
    magsim_run_scenario(nullptr, 0);
    Sim& state = sim();
    MutexLock lock(state.m);
    // Order matters: streams stop, stopped threads are joined, and only then is the state put
    // back.
    for (unsigned i = 0; i < kChannels; ++i) state.stopProcessing(i);
    state.joinZombies();
    state.resetLocked();
    lock.unlock();
    // Runs after the state lock is dropped, so the gate is not worked on with that lock held.
    state.gate.forceRelease();
}

void magsim_fail(const char* function, int fail) {
    const int i = fnIndex(function);
    if (i < 0) return;
    Sim& state = sim();
    MutexLock lock(state.m);
    // While set, serve answers 0 for this function without running its work, but still logs the
    // call.
    state.fail[i] = fail != 0;
}

void magsim_take_channels(unsigned int first, unsigned int last) {
    Sim& state = sim();
    MutexLock lock(state.m);
    // Both ends are inclusive; the kChannels test ends the loop even when last is the largest
    // unsigned value. Channels taken this way make MAG_NewChannel answer 0.
    for (unsigned i = first; i <= last && i < kChannels; ++i) {
        state.ch[i].exists = true;
        state.ch[i].initialized = true;
    }
}

void magsim_set_camera_count(int count) {
    Sim& state = sim();
    MutexLock lock(state.m);
    // MAG_LinkCamera sees the new count at once, MAG_GetTerminalList only after the next
    // MAG_EnumCameras.
    state.cameraCount = std::max(0, count);
}

void magsim_set_unplugged(int unplugged) { setSwitch(&Sim::unplugged, unplugged); }

void magsim_set_fix_para_takes_frame_lock(int on) { setSwitch(&Sim::fixParaTakesGate, on); }

void magsim_set_camera(const char* serial, unsigned int width, unsigned int height) {
    Sim& state = sim();
    MutexLock lock(state.m);
    // Null or zero arguments keep the current value. Linked channels hold copies made by
    // MAG_LinkCamera, so a change shows there only after linking again.
    if (serial) state.serial.assign(serial, strnlen(serial, 47));
    if (width > 0) state.width = width;
    if (height > 0) state.height = height;
}

void magsim_script_temperature(const char* function, int value, int enable) {
    const int i = tempIndex(function);
    if (i < 0) return;
    Sim& state = sim();
    MutexLock lock(state.m);
    state.tempOn[i] = enable != 0;
    state.tempValue[i] = value;
}

void magsim_script_rect_position(int position, int enable) {
    Sim& state = sim();
    MutexLock lock(state.m);
    // Replaces only the position of the maximum that MAG_GetRectTemperatureInfo reports; the
    // minimum's stays measured.
    state.rectPosOn = enable != 0;
    state.rectPos = position;
}

void magsim_set_auto_frames(int on) {
    Sim& state = sim();
    MutexLock lock(state.m);
    state.autoFrames = on != 0;
    for (unsigned i = 0; i < kChannels; ++i) {
        Channel& c = state.ch[i];
        // Checking c.run keeps a repeated call from starting a second thread for a channel that
        // has one.
        if (state.autoFrames && c.processing && !c.run)
            state.startThreadLocked(i);
        else if (!state.autoFrames && c.run)
            state.stopThread(i);
    }
    if (state.autoFrames) state.joinZombies();
}

void magsim_set_frame_rate(int framesPerSecond) {
    Sim& state = sim();
    MutexLock lock(state.m);
    // Clamping turns 0 into 1 and 5000 into 1000; the wake-up lets waiters on cv notice the new
    // rate.
    state.fps = std::clamp(framesPerSecond, 1, 1000);
    state.cv.notify_all();
}

void magsim_set_rgb_conversion(int on) { setSwitch(&Sim::rgb, on); }

int magsim_deliver_frame(unsigned int frameState, unsigned int kind) {
    Sim& state = sim();
    MAG_FRAMECALLBACK cb = nullptr;
    void* user = nullptr;
    unsigned frame = 0;
    {
        MutexLock lock(state.m);
        if (state.unplugged) return 0;
        unsigned i = 0;
        while (i < kChannels && !state.ch[i].processing) ++i;
        if (i == kChannels) return 0;
        Channel& c = state.ch[i];
        // Counted up before use, so the first frame delivered here after MAG_StartProcessImage
        // resets the counter is number 1.
        frame = ++c.frameCounter;
        cb = c.callback;
        user = c.user;
    }
    // The callback runs on the caller's thread with the state lock released, because MAG_* calls
    // made from it take that lock themselves. A null callback still counts as a delivered frame.
    if (cb) cb(frame, frameState, kind, user);
    return 1;
}

void magsim_set_auto_ffc(unsigned int periodMs, unsigned int durationMs) {
    Sim& state = sim();
    MutexLock lock(state.m);
    state.ffcPeriodMs = periodMs;
    state.ffcDurationMs = durationMs;
    state.nextAutoFfc = Clock::now() + worldMs(periodMs);
}

int magsim_ffc_active(void) {
    Sim& state = sim();
    MutexLock lock(state.m);
    return state.ffcActiveLocked(Clock::now()) ? 1 : 0;
}

int magsim_ffc_mode(void) {
    Sim& state = sim();
    MutexLock lock(state.m);
    return state.ffcMode;
}

int magsim_ffc_count(void) {
    Sim& state = sim();
    MutexLock lock(state.m);
    // Brings the FFC state up to the present before the count is read.
    state.updateFfcLocked(Clock::now());
    return state.ffcCount;
}

int magsim_processing_channel(void) {
    Sim& state = sim();
    MutexLock lock(state.m);
    for (unsigned i = 0; i < kChannels; ++i)
        if (state.ch[i].processing) return static_cast<int>(i);
    return -1;
}

void magsim_set_room(int roomMilli) {
    changeScene([&](SceneParams& p) { p.roomMilli = roomMilli; });
}

void magsim_set_person(int present, int distanceMm, int skinMilli) {
    changeScene([&](SceneParams& p) {
        // Clearing first leaves the scene with one face at most; with present 0 the distance and
        // skin values are ignored.
        p.faces.clear();
        if (!present) return;
        Face face;
        face.distanceMm = distanceMm;
        face.foreheadMilli = skinMilli;
        face.canthusMilli = skinMilli + kCanthusOverForeheadMilli;
        p.faces.push_back(face);
    });
}

int magsim_face_rect(int* x, int* y, int* width, int* height) {
    Sim& state = sim();
    MutexLock lock(state.m);
    Rect r;
    // Without a forehead in the scene the outputs stay untouched. Each pointer may be null on its
    // own.
    if (!state.scene.forehead(&r)) return 0;
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (width) *width = r.w;
    if (height) *height = r.h;
    return 1;
}

void magsim_set_inner_temperature(int milli) {
    Sim& state = sim();
    MutexLock lock(state.m);
    // MAG_GetCurrentCameraInnerTemperature answers this value unless a scripted one is enabled.
    state.innerTemp = milli;
}

int magsim_log_count(void) {
    Sim& state = sim();
    MutexLock lock(state.m);
    return state.log.count();
}

int magsim_log_get(int i, MagsimCall* out) {
    Sim& state = sim();
    MutexLock lock(state.m);
    return state.log.get(i, out) ? 1 : 0;
}

void magsim_log_clear(void) {
    Sim& state = sim();
    MutexLock lock(state.m);
    state.log.clear();
}

void magsim_log_frame_path(int logFramePath) { setSwitch(&Sim::logFramePath, logFramePath); }

void magsim_log_enable(int on) { setSwitch(&Sim::logging, on); }

int magsim_log_find(const char* function, int from) {
    Sim& state = sim();
    MutexLock lock(state.m);
    return state.log.find(function, from);
}

}  // extern "C"
