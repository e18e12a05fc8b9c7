/*
 * Holds the shared state of the simulated camera and the threads that produce its frames. The
 * frame thread of a running channel sleeps on cv until the next frame is due, takes the gate,
 * updates the correction and the frame counter under m, and then calls the channel's callback with
 * neither lock held. Starting hands a Run to both the channel and its thread; stopping sets the
 * Run's flag, wakes the thread and joins it with m released. Methods named Locked expect the
 * caller to hold m.
 */
#include "SimState.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace magsim {

// Indexed by Fn, so the order has to follow the enum; one name too few would leave a null at the
// end for fnIndex to compare.
const char* const kFnNames[F_Count] = {
    "MAG_IsChannelAvailable",
    "MAG_NewChannel",
    "MAG_DelChannel",
    "MAG_Initialize",
    "MAG_IsInitialized",
    "MAG_Free",
    "MAG_EnumCameras",
    "MAG_GetTerminalList",
    "MAG_LinkCamera",
    "MAG_GetCamInfo",
    "MAG_IsLinked",
    "MAG_DisLinkCamera",
    "MAG_StartProcessImage",
    "MAG_IsProcessingImage",
    "MAG_StopProcessImage",
    "MAG_SetColorPalette",
    "MAG_GetFixPara",
    "MAG_SetFixPara",
    "MAG_SetEnvTempEstimateMode",
    "MAG_SetEstimateUnderArmTempMode",
    "MAG_GetOutputBMPdataRGB24",
    "MAG_LockFrame",
    "MAG_UnLockFrame",
    "MAG_GetTemperatureProbe",
    "MAG_FixTemperature",
    "MAG_GetRectTemperatureInfo",
    "MAG_EstimateUnderArmTempFromForeheadRect",
    "MAG_GetCurrentCameraInnerTemperature",
    "MAG_SetFFCMode",
    "MAG_TriggerFFC",
};

int fnIndex(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < F_Count; ++i)
        if (std::strcmp(kFnNames[i], name) == 0) return i;
    return -1;
}

namespace {
bool callLogAsked() {
    const char* asked = std::getenv("MAGSIM_CALL_LOG");
    return asked && std::strcmp(asked, "1") == 0;
}
}  // namespace

Sim::Sim() : loggingByDefault(callLogAsked()) {
    MutexLock lock(m);
    resetLocked();
}

namespace {
struct ExitStopper {
    Sim* s;
    ~ExitStopper() { s->shutdownThreads(); }
};
}  // namespace

Sim& sim() {
    static Sim* s = new Sim;
    static ExitStopper stopper{s};
    return *s;
}

namespace {

void frameLoop(unsigned channel, std::shared_ptr<Run> run) {
    pthread_setname_np(pthread_self(), "magsim-frames");
    Sim& s = sim();
    auto next = Clock::now();
    for (;;) {
        {
            MutexLock lock(s.m);
            // Read anew for each frame, so a new rate takes effect at the next one: 25 a second
            // gives 40 ms, and 0 or less counts as 1.
            const auto period = worldMs(1000.0 / std::max(1, s.fps));
            next += period;
            const auto now = Clock::now();
            // With 40 ms frames, a due time of 40 is kept at time 70 and made up at once; at time
            // 100 it moves to 100.
            if (next + period < now) next = now;  // no burst after a stall
            s.cv.wait_until(lock, next, [&] { return run->stop.load(); });
            if (run->stop.load()) return;
        }
        // A new frame: taken under the frame lock so that readers between
        // MAG_LockFrame and MAG_UnLockFrame see one frame.
        if (!s.gate.lockUnless(run->stop)) return;
        MAG_FRAMECALLBACK cb = nullptr;
        void* user = nullptr;
        unsigned frame = 0, state = 0, kind = 0;
        {
            MutexLock lock(s.m);
            // cb stays null for a stopped run or an unplugged camera, so the counter stands still
            // and nothing is called.
            if (!run->stop.load() && !s.unplugged) {
                Channel& c = s.ch[channel];
                const auto now = Clock::now();
                s.updateFfcLocked(now);
                s.showFfcStepLocked();
                state = s.ffcActiveLocked(now) ? MAG_FFC_STATE_BIT : 0u;
                frame = ++c.frameCounter;
                cb = c.callback;
                user = c.user;
                kind = c.streamType;
            }
        }
        s.gate.unlock();
        if (run->stop.load()) return;
        if (cb) cb(frame, state, kind, user);
    }
}

}  // namespace

void Sim::shutdownThreads() {
    std::vector<std::shared_ptr<Run>> runs;
    {
        MutexLock lock(m);
        for (auto& c : ch)
            if (c.run) {
                c.run->stop = true;
                runs.push_back(std::move(c.run));
            }
        for (auto& z : zombies) runs.push_back(std::move(z));
        zombies.clear();
        cv.notify_all();
    }
    // A thread may be waiting for the gate instead of sleeping on cv, so both are woken. The joins
    // come after m is released because frameLoop needs m to finish.
    gate.wake();
    for (auto& r : runs) {
        if (!r->thread.joinable()) continue;
        if (r->thread.get_id() == std::this_thread::get_id())
            r->thread.detach();
        else
            r->thread.join();
    }
}

void Sim::resetLocked() {
    // Frame threads have to be stopped beforehand: this drops the run handles, and destroying a
    // Run whose thread is still joinable ends the program.
    for (auto& c : ch) c = Channel{};
    cameraCount = 1;
    unplugged = false;
    fixParaTakesGate = false;
    enumerated = 0;
    serial = "160Core-160019093";
    width = 160;
    height = 120;
    autoFrames = true;
    fps = 25;
    rgb = true;
    ffcPeriodMs = 120000;
    ffcDurationMs = 300;
    ffcMode = 0;
    ffcCount = 0;
    ffcEnd = Clock::time_point{};
    nextAutoFfc = Clock::now() + worldMs(ffcPeriodMs);
    scene.build(SceneParams{});
    innerTemp = 35000;
    std::fill(std::begin(fail), std::end(fail), false);
    std::fill(std::begin(tempOn), std::end(tempOn), false);
    std::fill(std::begin(tempValue), std::end(tempValue), 0);
    rectPosOn = false;
    rectPos = 0;
    log.clear();
    logFramePath = false;
    logging = loggingByDefault;
}

Channel* Sim::initLocked(unsigned channel) {
    if (channel >= kChannels) return nullptr;
    Channel& c = ch[channel];
    return (c.exists && c.initialized) ? &c : nullptr;
}

void Sim::logLocked(Fn f, std::initializer_list<int64_t> args, int64_t result, double f0,
                    double f1) {
    if (!logging || (f == F_GetOutputBMPdataRGB24 && !logFramePath)) return;
    MagsimCall c{};
    // c starts zeroed and one byte is held back, so a long name is cut to 47 characters and still
    // ends in a null.
    std::strncpy(c.function, kFnNames[f], sizeof c.function - 1);
    int i = 0;
    for (int64_t a : args) {
        if (i >= 8) break;
        c.arg[i++] = a;
    }
    c.farg[0] = f0;
    c.farg[1] = f1;
    c.result = result;
    log.add(c);
}

void Sim::startFfcLocked(Clock::time_point now) {
    ffcEnd = now + worldMs(ffcDurationMs);
    // Counted from this start and not from the missed due time, so a long overdue correction runs
    // once.
    nextAutoFfc = now + worldMs(ffcPeriodMs);
    ++ffcCount;
}

void Sim::showFfcStepLocked() {
    // The scene is redrawn only when a correction has started since the last build; several since
    // then go into one build.
    if (scene.params().ffcCount == ffcCount || scene.params().camera.ffcStepC <= 0) return;
    SceneParams p = scene.params();
    p.ffcCount = ffcCount;
    scene.build(p);
}

void Sim::updateFfcLocked(Clock::time_point now) {
    // Held off while mode 1; an overdue correction runs once released.
    if (ffcPeriodMs > 0 && ffcMode == 0 && now >= nextAutoFfc) startFfcLocked(now);
}

bool Sim::ffcActiveLocked(Clock::time_point now) {
    // Starts a correction that has fallen due, so asking is enough to begin it even without a
    // frame thread.
    updateFfcLocked(now);
    return now < ffcEnd;
}

void Sim::startThreadLocked(unsigned channel) {
    Channel& c = ch[channel];
    if (c.run) return;
    auto run = std::make_shared<Run>();
    // m is held here, so the new thread gets no further than its first lock until run->thread and
    // c.run are set.
    run->thread = std::thread(frameLoop, channel, run);
    c.run = std::move(run);
}

void Sim::stopThread(unsigned channel) {
    // Taken out of the channel first: while m is released below, another stop finds no run and a
    // start can make a fresh one.
    std::shared_ptr<Run> run = std::move(ch[channel].run);
    ch[channel].run.reset();
    if (!run) return;
    run->stop = true;  // set under m: no lost wake-up
    cv.notify_all();
    m.unlock();
    gate.wake();
    const bool self = run->thread.get_id() == std::this_thread::get_id();
    if (!self && run->thread.joinable()) run->thread.join();
    m.lock();
    if (self) zombies.push_back(std::move(run));  // joined later from another thread
}

void Sim::stopProcessing(unsigned channel) {
    ch[channel].processing = false;
    stopThread(channel);
    Channel& c = ch[channel];
    if (!c.processing) {  // not restarted meanwhile
        c.callback = nullptr;
        c.user = nullptr;
    }
}

void Sim::joinZombies() {
    std::vector<std::shared_ptr<Run>> keep, join;
    for (auto& z : zombies) {
        if (z->thread.get_id() == std::this_thread::get_id())
            keep.push_back(std::move(z));
        else
            join.push_back(std::move(z));
    }
    // Put back before m is released, so no other caller joins the same threads.
    zombies = std::move(keep);
    if (join.empty()) return;
    m.unlock();
    for (auto& z : join)
        if (z->thread.joinable()) z->thread.join();
    m.lock();
}

}  // namespace magsim
