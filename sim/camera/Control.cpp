// Control.cpp - the magsim_* control face (magsim.h).
#pragma GCC visibility push(default)
#include "magsim.h"
#pragma GCC visibility pop

#include <algorithm>
#include <cstring>

#include "SimState.h"

using namespace magsim;

namespace {

using Lock = std::unique_lock<std::mutex>;

int tempIndex(const char* name) {
    if (!name) return -1;
    if (!std::strcmp(name, "MAG_GetTemperatureProbe")) return T_Probe;
    if (!std::strcmp(name, "MAG_FixTemperature")) return T_Fix;
    if (!std::strcmp(name, "MAG_EstimateUnderArmTempFromForeheadRect")) return T_Estimate;
    if (!std::strcmp(name, "MAG_GetCurrentCameraInnerTemperature")) return T_Inner;
    return -1;
}

// Scene changes happen under the frame lock (gate before m), so that reads
// between MAG_LockFrame and MAG_UnLockFrame see one frame.
template <class F>
void changeScene(F&& f) {
    Sim& s = sim();
    s.gate.lock();
    {
        Lock lk(s.m);
        SceneParams p = s.scene.params();
        f(p);
        s.scene.build(p);
    }
    s.gate.unlock();
}

}  // namespace

extern "C" {

void magsim_reset(void) {
    magsim_run_scenario(nullptr, 0);
    Sim& s = sim();
    Lock lk(s.m);
    for (unsigned i = 0; i < kChannels; ++i) s.stopProcessing(lk, i);
    s.joinZombies(lk);
    s.resetLocked();
    lk.unlock();
    s.gate.forceRelease();
}

void magsim_fail(const char* function, int fail) {
    const int i = fnIndex(function);
    if (i < 0) return;
    Sim& s = sim();
    Lock lk(s.m);
    s.fail[i] = fail != 0;
}

void magsim_take_channels(unsigned int first, unsigned int last) {
    Sim& s = sim();
    Lock lk(s.m);
    for (unsigned i = first; i <= last && i < kChannels; ++i) {
        s.ch[i].exists = true;
        s.ch[i].initialized = true;
    }
}

void magsim_set_camera_count(int count) {
    Sim& s = sim();
    Lock lk(s.m);
    s.cameraCount = std::max(0, count);
}

void magsim_set_unplugged(int unplugged) {
    Sim& s = sim();
    Lock lk(s.m);
    s.unplugged = unplugged != 0;
}

void magsim_set_fix_para_takes_frame_lock(int on) {
    Sim& s = sim();
    Lock lk(s.m);
    s.fixParaTakesGate = on != 0;
}

void magsim_set_camera(const char* serial, unsigned int width, unsigned int height) {
    Sim& s = sim();
    Lock lk(s.m);
    if (serial) s.serial.assign(serial, strnlen(serial, 47));
    if (width > 0) s.width = width;
    if (height > 0) s.height = height;
}

void magsim_script_temperature(const char* function, int value, int enable) {
    const int i = tempIndex(function);
    if (i < 0) return;
    Sim& s = sim();
    Lock lk(s.m);
    s.tempOn[i] = enable != 0;
    s.tempValue[i] = value;
}

void magsim_script_rect_position(int position, int enable) {
    Sim& s = sim();
    Lock lk(s.m);
    s.rectPosOn = enable != 0;
    s.rectPos = position;
}

void magsim_set_auto_frames(int on) {
    Sim& s = sim();
    Lock lk(s.m);
    s.autoFrames = on != 0;
    for (unsigned i = 0; i < kChannels; ++i) {
        Channel& c = s.ch[i];
        if (s.autoFrames && c.processing && !c.run)
            s.startThreadLocked(i);
        else if (!s.autoFrames && c.run)
            s.stopThread(lk, i);
    }
    if (s.autoFrames) s.joinZombies(lk);
}

void magsim_set_frame_rate(int framesPerSecond) {
    Sim& s = sim();
    Lock lk(s.m);
    s.fps = std::clamp(framesPerSecond, 1, 1000);
    s.cv.notify_all();
}

void magsim_set_rgb_conversion(int on) {
    Sim& s = sim();
    Lock lk(s.m);
    s.rgb = on != 0;
}

int magsim_deliver_frame(unsigned int state, unsigned int kind) {
    Sim& s = sim();
    MAG_FRAMECALLBACK cb = nullptr;
    void* user = nullptr;
    unsigned frame = 0;
    {
        Lock lk(s.m);
        if (s.unplugged) return 0;
        unsigned i = 0;
        while (i < kChannels && !s.ch[i].processing) ++i;
        if (i == kChannels) return 0;
        Channel& c = s.ch[i];
        frame = ++c.frameCounter;
        cb = c.callback;
        user = c.user;
    }
    if (cb) cb(frame, state, kind, user);
    return 1;
}

void magsim_set_auto_ffc(unsigned int periodMs, unsigned int durationMs) {
    Sim& s = sim();
    Lock lk(s.m);
    s.ffcPeriodMs = periodMs;
    s.ffcDurationMs = durationMs;
    s.nextAutoFfc = Clock::now() + std::chrono::milliseconds(periodMs);
}

int magsim_ffc_active(void) {
    Sim& s = sim();
    Lock lk(s.m);
    return s.ffcActiveLocked(Clock::now()) ? 1 : 0;
}

int magsim_ffc_mode(void) {
    Sim& s = sim();
    Lock lk(s.m);
    return s.ffcMode;
}

int magsim_ffc_count(void) {
    Sim& s = sim();
    Lock lk(s.m);
    s.updateFfcLocked(Clock::now());
    return s.ffcCount;
}

int magsim_processing_channel(void) {
    Sim& s = sim();
    Lock lk(s.m);
    for (unsigned i = 0; i < kChannels; ++i)
        if (s.ch[i].processing) return static_cast<int>(i);
    return -1;
}

void magsim_set_room(int roomMilli) {
    changeScene([&](SceneParams& p) { p.roomMilli = roomMilli; });
}

void magsim_set_person(int present, int distanceMm, int skinMilli) {
    changeScene([&](SceneParams& p) {
        p.personPresent = present != 0;
        p.distanceMm = distanceMm;
        p.skinMilli = skinMilli;
    });
}

int magsim_face_rect(int* x, int* y, int* width, int* height) {
    Sim& s = sim();
    Lock lk(s.m);
    Rect r;
    if (!s.scene.forehead(&r)) return 0;
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (width) *width = r.w;
    if (height) *height = r.h;
    return 1;
}

void magsim_set_inner_temperature(int milli) {
    Sim& s = sim();
    Lock lk(s.m);
    s.innerTemp = milli;
}

int magsim_log_count(void) {
    Sim& s = sim();
    Lock lk(s.m);
    return s.log.count();
}

int magsim_log_get(int i, MagsimCall* out) {
    Sim& s = sim();
    Lock lk(s.m);
    return s.log.get(i, out) ? 1 : 0;
}

void magsim_log_clear(void) {
    Sim& s = sim();
    Lock lk(s.m);
    s.log.clear();
}

void magsim_log_frame_path(int logFramePath) {
    Sim& s = sim();
    Lock lk(s.m);
    s.logFramePath = logFramePath != 0;
}

void magsim_log_enable(int on) {
    Sim& s = sim();
    Lock lk(s.m);
    s.logging = on != 0;
}

int magsim_log_find(const char* function, int from) {
    Sim& s = sim();
    Lock lk(s.m);
    return s.log.find(function, from);
}

}  // extern "C"
