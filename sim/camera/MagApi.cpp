// MagApi.cpp - the MAG_* functions of MagApi.h on top of SimState.
#pragma GCC visibility push(default)
#include "MagApi.h"
#pragma GCC visibility pop

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Palette.h"
#include "SimState.h"

using namespace magsim;

namespace {

// Widens without a sign change, so an argument of 4294967295 is logged as that number and not as
// -1.
int64_t u(unsigned v) { return static_cast<int64_t>(v); }

// What the call log records of a call besides its name and result.
struct Logged {
    // The list does not own its elements; they last only for the serve call, so a Logged must not
    // be kept beyond it.
    std::initializer_list<int64_t> args;
    double f0 = 0;
    double f1 = 0;
};

// Used for the int and unsigned results; a float picks the overload below, since a plain function
// wins over a template on an equal match.
template <class R>
int64_t loggedResult(R result) {
    return static_cast<int64_t>(result);
}
// Floats are logged in rounded thousandths, so an emissivity of 0.98 appears as 980.
int64_t loggedResult(float result) { return static_cast<int64_t>(std::lround(result * 1000)); }

// One MAG_* call: under the state lock, answers 0 at once while the function
// is scripted to fail, else runs work; then logs the call with its result.
// work is a function (a lambda without captures) that may assume the lock.
template <class R, class... P, class... A>
R serve(Fn function, Logged logged, R (*work)(Sim&, P...), A... args) {
    // R and P are deduced from a function pointer, which is why callers put + before the lambda: a
    // closure object would not match the parameter type.
    Sim& state = sim();
    MutexLock lock(state.m);
    // R() is the zero of the result type. On this path work does not run, so neither the state nor
    // the caller's buffers change.
    const R result = state.fail[function] ? R() : work(state, args...);
    // Logged under the same lock as the work, so log order is the order in which the calls took
    // effect. The arguments were captured before work ran, with most pointers reduced to 1 or 0.
    state.logLocked(function, logged.args, loggedResult(result), logged.f0, logged.f1);
    return result;
}

// Min/max/avg and positions over an inclusive, already clipped rectangle.
struct RectStats {
    // Positions are linear grid indices, y * kGridW + x.
    int min, max, avg, minPos, maxPos;
};

// Clips in place and tells whether at least one pixel is left. A left or top edge outside the grid
// fails, as does a reversed rectangle; a right or bottom edge beyond the grid is pulled back to
// the last column or row.
bool clipRect(unsigned& l, unsigned& t, unsigned& r, unsigned& b) {
    if (l >= static_cast<unsigned>(kGridW) || t >= static_cast<unsigned>(kGridH)) return false;
    r = std::min(r, static_cast<unsigned>(kGridW - 1));
    b = std::min(b, static_cast<unsigned>(kGridH - 1));
    return l <= r && t <= b;
}

// Needs a rectangle that clipRect has accepted: the corner is read before the loop, and an empty
// one would end in a division by zero.
RectStats rectStats(const Scene& sc, unsigned l, unsigned t, unsigned r, unsigned b) {
    RectStats st{sc.at(l, t), sc.at(l, t), 0, static_cast<int>(t * kGridW + l),
                 static_cast<int>(t * kGridW + l)};
    // The sum is 64 bits wide because, at 36000 a pixel, a 32-bit int would overflow after about
    // 59,600 pixels.
    int64_t sum = 0, n = 0;
    for (unsigned y = t; y <= b; ++y)
        for (unsigned x = l; x <= r; ++x) {
            const int v = sc.at(x, y);
            sum += v;
            ++n;
            // Strict comparisons keep the first pixel in row order when several share the minimum
            // or maximum.
            if (v < st.min) st.min = v, st.minPos = static_cast<int>(y * kGridW + x);
            if (v > st.max) st.max = v, st.maxPos = static_cast<int>(y * kGridW + x);
        }
    // Integer division drops the fraction: a sum of 10 over 4 pixels gives 2.
    st.avg = static_cast<int>(sum / n);
    return st;
}

// Nearest-neighbour scaling of the precomputed index grid into RGB24; no heap.
void renderRgb(const Sim& state, const Channel& channel, unsigned char* out, unsigned size)
    REQUIRES(state.m) {
    const uint8_t* lut = paletteTable(channel.palette);
    const uint8_t* idx = state.scene.indices();
    const unsigned w = channel.width, h = channel.height;
    // Limited by both the image and the whole pixels that fit the buffer: a size of 10 allows 3
    // pixels and leaves the last byte untouched.
    const uint64_t pixels = std::min<uint64_t>(uint64_t(w) * h, size / 3u);
    uint64_t done = 0;
    for (unsigned y = 0; y < h && done < pixels; ++y) {
        // The 64-bit product cannot wrap, and y < h keeps sy below kGridH. With h twice kGridH,
        // output rows 0 and 1 both come from grid row 0. A height of 0 does not reach the
        // division.
        const unsigned sy = static_cast<unsigned>(uint64_t(y) * kGridH / h);
        const uint8_t* row = idx + sy * kGridW;
        for (unsigned x = 0; x < w && done < pixels; ++x, ++done) {
            // The table holds three bytes for each index, hence the factor 3.
            const uint8_t* rgb = lut + 3 * row[uint64_t(x) * kGridW / w];
            out[0] = rgb[0];
            out[1] = rgb[1];
            out[2] = rgb[2];
            out += 3;
        }
    }
}

// Mean of the probe square of side size around (x, y), clipped to the grid.
int probeMean(const Scene& scene, unsigned x, unsigned y, unsigned size) {
    // A size of 0 is taken as 1, and anything above 160 as 160.
    const int n = static_cast<int>(std::clamp(size, 1u, 160u));
    // The centre is clamped while still unsigned, so a huge coordinate lands on the last column or
    // row instead of turning negative in the cast.
    const int cx = static_cast<int>(std::min(x, unsigned(kGridW - 1)));
    const int cy = static_cast<int>(std::min(y, unsigned(kGridH - 1)));
    // The square starts n / 2 before the centre, so even sizes reach one pixel further to the left
    // and top: n = 4 at cx = 10 covers columns 8 to 11, n = 3 covers 9 to 11. At cx = 0, n = 4
    // leaves columns 0 and 1.
    const int x0 = std::max(0, cx - n / 2), y0 = std::max(0, cy - n / 2);
    const int x1 = std::min(kGridW - 1, cx - n / 2 + n - 1);
    const int y1 = std::min(kGridH - 1, cy - n / 2 + n - 1);
    int64_t sum = 0, cnt = 0;
    for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx) sum += scene.at(xx, yy), ++cnt;
    // cnt is at least 1, because the clamped centre is itself part of the square.
    return static_cast<int>(sum / cnt);
}

// What the camera library's emissivity correction makes of a pixel value:
// the scene holds room + e x (t - room) for a surface of emissivity e at t,
// so this gives t back for the emissivity the surface has.
int corrected(const Scene& scene, int value, float emissivity) {
    // Written as a negation so that NaN, like zero and negative emissivities, returns the value
    // uncorrected.
    if (!(emissivity > 0.0f)) return value;
    const double e = std::min(1.0, static_cast<double>(emissivity));
    const int room = scene.params().roomMilli;
    // With room 22000, value 36000 and emissivity 0.98 this gives 22000 + 14000 / 0.98, rounded to
    // 36286. The floor of 0.05 limits the magnification to 20 times; emissivities above 1 count as
    // 1 and change nothing.
    return static_cast<int>(std::lround(room + (value - room) / std::max(0.05, e)));
}

}  // namespace

extern "C" {

int MAG_IsChannelAvailable(unsigned int channel) {
    // Answers 1 for a channel that exists, not for one still free to create. The range test comes
    // first so that the array is not indexed out of bounds.
    return serve(
        F_IsChannelAvailable, {{u(channel)}},
        +[](Sim& state, unsigned channel)
             REQUIRES(state.m) { return int(channel < kChannels && state.ch[channel].exists); },
        channel);
}

int MAG_NewChannel(unsigned int channel) {
    return serve(
        F_NewChannel, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            // An existing channel is refused rather than reset, so its link and stream survive a
            // second call.
            if (channel >= kChannels || state.ch[channel].exists) return 0;
            state.ch[channel] = Channel{};
            state.ch[channel].exists = true;
            return 1;
        },
        channel);
}

int MAG_DelChannel(unsigned int channel) {
    return serve(
        F_DelChannel, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            if (channel >= kChannels || !state.ch[channel].exists) return 0;
            // The stream is stopped while the entry still describes it; replacing the entry first
            // would lose what stopProcessing works on.
            state.stopProcessing(channel);
            state.ch[channel] = Channel{};
            return 1;
        },
        channel);
}

int MAG_Initialize(unsigned int channel, void* reserved) {
    // The reserved pointer is not passed to the work; the log merely notes whether it was given.
    return serve(
        F_Initialize, {{u(channel), reserved ? 1 : 0}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            if (channel >= kChannels || !state.ch[channel].exists) return 0;
            // Repeating the call succeeds and leaves an existing link as it is.
            state.ch[channel].initialized = true;
            return 1;
        },
        channel);
}

int MAG_IsInitialized(unsigned int channel) {
    return serve(
        F_IsInitialized, {{u(channel)}},
        +[](Sim& state, unsigned channel)
             REQUIRES(state.m) { return int(state.initLocked(channel) != nullptr); },
        channel);
}

int MAG_Free(unsigned int channel) {
    return serve(
        F_Free, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            // Unlike MAG_DelChannel this keeps the channel in existence, so MAG_Initialize can
            // follow without another MAG_NewChannel, but the camera must be linked again.
            if (channel >= kChannels || !state.ch[channel].exists) return 0;
            state.stopProcessing(channel);
            state.ch[channel].linked = false;
            state.ch[channel].initialized = false;
            return 1;
        },
        channel);
}

int MAG_EnumCameras(void) {
    return serve(
        F_EnumCameras, {{}}, +[](Sim& state) REQUIRES(state.m) {
            // Enumeration hangs on channel 0: it must be initialized whichever channel is to be
            // linked later.
            if (state.unplugged || !state.initLocked(0)) return 0;
            // A snapshot for MAG_GetTerminalList; later changes of cameraCount are not seen there
            // until the next enumeration.
            state.enumerated = std::max(0, state.cameraCount);
            return 1;
        });
}

unsigned int MAG_GetTerminalList(struct_TerminalList* list, unsigned int bytes) {
    return serve(
        F_GetTerminalList, {{list ? 1 : 0, u(bytes)}},
        +[](Sim& state, struct_TerminalList* list, unsigned bytes) REQUIRES(state.m) {
            if (!state.initLocked(0)) return 0u;
            const unsigned count = static_cast<unsigned>(state.enumerated);
            // A null list asks for the full count, so a caller can size its buffer first. With a
            // list, only whole entries that fit into bytes are written: room for 2 of 5 cameras
            // returns 2.
            if (!list) return count;
            const unsigned found =
                std::min(count, bytes / static_cast<unsigned>(sizeof(struct_TerminalList)));
            for (unsigned i = 0; i < found; ++i) {
                // Zeroing the entry first leaves no stale bytes around the two fields written. The
                // serial takes the first 32 bytes with its terminator, so at most 31 characters
                // survive; the four address bytes follow directly.
                std::memset(list[i].bytes, 0, sizeof list[i].bytes);
                std::snprintf(reinterpret_cast<char*>(list[i].bytes), 32, "%s",
                              state.serial.c_str());
                unsigned char* ip = list[i].bytes + 32;  // 192.168.1.(100 + i)
                ip[0] = 192, ip[1] = 168, ip[2] = 1, ip[3] = static_cast<unsigned char>(100 + i);
            }
            return found;
        },
        list, bytes);
}

int MAG_LinkCamera(unsigned int channel, unsigned int camera) {
    return serve(
        F_LinkCamera, {{u(channel), u(camera)}},
        +[](Sim& state, unsigned channel, unsigned camera) REQUIRES(state.m) {
            Channel* c = state.initLocked(channel);
            // The index is checked against the current cameraCount, not the enumerated one, so
            // linking works without a prior MAG_EnumCameras.
            if (state.unplugged || !c ||
                camera >= static_cast<unsigned>(std::max(0, state.cameraCount)))
                return 0;
            c->linked = true;
            c->camera = camera;
            // Serial and size are copied, so MAG_GetCamInfo and renderRgb keep using the values of
            // the moment of linking.
            c->serial = state.serial;
            c->width = state.width;
            c->height = state.height;
            // Each link puts these defaults back and drops what MAG_SetFixPara stored before.
            c->fix = struct_FixPara{1.0f, 0.98f, {1, 2, 3, 4, 5, 6}};
            return 1;
        },
        channel, camera);
}

int MAG_GetCamInfo(unsigned int channel, struct_CamInfo* info, int bytes) {
    return serve(
        F_GetCamInfo, {{u(channel), info ? 1 : 0, bytes}},
        +[](Sim& state, unsigned channel, struct_CamInfo* info, int bytes) REQUIRES(state.m) {
            const Channel* c = state.initLocked(channel);
            if (!c || !c->linked || !info || bytes <= 0) return 0;
            struct_CamInfo ci{};
            // Two bytes per pixel here and one below: 384 x 288 gives 221184 and 110592.
            ci.frameSizeA = c->width * c->height * 2;
            ci.frameSizeB = c->width * c->height;
            ci.reserved0[0] = 25;
            ci.reserved0[1] = 1;
            std::snprintf(ci.serial, sizeof ci.serial, "%s", c->serial.c_str());
            ci.imageWidth = c->width;
            ci.imageHeight = c->height;
            // Copies the shorter of the two sizes: a smaller buffer gets the leading part, and the
            // rest of a larger one stays untouched. The test for bytes <= 0 above keeps the cast
            // from producing a huge length.
            std::memcpy(info, &ci, std::min<size_t>(sizeof ci, static_cast<size_t>(bytes)));
            return 1;
        },
        channel, info, bytes);
}

int MAG_IsLinked(unsigned int channel) {
    return serve(
        F_IsLinked, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            const Channel* c = state.initLocked(channel);
            return int(c && c->linked);
        },
        channel);
}

int MAG_DisLinkCamera(unsigned int channel) {
    return serve(
        F_DisLinkCamera, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            // An initialized channel without a link also answers 1.
            if (!state.initLocked(channel)) return 0;
            state.stopProcessing(channel);
            state.ch[channel].linked = false;
            return 1;
        },
        channel);
}

int MAG_StartProcessImage(unsigned int channel, const OutputPara* para, MAG_FRAMECALLBACK callback,
                          unsigned int streamType, void* user) {
    // A null para becomes all zeros, so the log and the channel have defined words to record.
    OutputPara p{};
    if (para) p = *para;
    return serve(
        F_StartProcessImage,
        {{u(channel), p.word[0], p.word[1], p.word[2], p.word[3], p.word[4], p.word[5],
          u(streamType)}},
        +[](Sim& state, unsigned channel, OutputPara p, MAG_FRAMECALLBACK callback,
            unsigned streamType, void* user) REQUIRES(state.m) {
            // Threads left over from stopped streams are joined before the tests below and before
            // a new one may start.
            state.joinZombies();
            Channel* c = state.initLocked(channel);
            // A second start is refused while the channel is processing or still has a run, which
            // keeps it to one stream at a time.
            if (!c || !c->linked || c->processing || c->run) return 0;
            c->processing = true;
            c->callback = callback;
            c->user = user;
            c->streamType = streamType;
            c->para = p;
            c->frameCounter = 0;
            // Without automatic frames the channel counts as processing, but frames come only
            // through magsim_deliver_frame.
            if (state.autoFrames) state.startThreadLocked(channel);
            return 1;
        },
        channel, p, callback, streamType, user);
}

int MAG_IsProcessingImage(unsigned int channel) {
    return serve(
        F_IsProcessingImage, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            const Channel* c = state.initLocked(channel);
            return int(c && c->processing);
        },
        channel);
}

int MAG_StopProcessImage(unsigned int channel) {
    return serve(
        F_StopProcessImage, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            // Success means the channel is initialized; stopping one that was not processing
            // answers 1 as well.
            if (!state.initLocked(channel)) return 0;
            state.stopProcessing(channel);
            return 1;
        },
        channel);
}

int MAG_SetColorPalette(unsigned int channel, ColorPalette palette) {
    return serve(
        F_SetColorPalette, {{u(channel), palette}},
        +[](Sim& state, unsigned channel, ColorPalette palette) REQUIRES(state.m) {
            Channel* c = state.initLocked(channel);
            if (!c) return 0;
            // Stored unchecked; the next renderRgb uses it to choose the table.
            c->palette = palette;
            return 1;
        },
        channel, palette);
}

int MAG_GetFixPara(unsigned int channel, struct_FixPara* para) {
    return serve(
        F_GetFixPara, {{u(channel), para ? 1 : 0}},
        +[](Sim& state, unsigned channel, struct_FixPara* para) REQUIRES(state.m) {
            const Channel* c = state.initLocked(channel);
            if (!c || !para) return 0;
            *para = c->fix;
            return 1;
        },
        channel, para);
}

float MAG_SetFixPara(unsigned int channel, const struct_FixPara* para, FixSelection selection) {
    Sim& state = sim();
    // Copied once under the state lock, so the later unlock matches the lock even if the switch is
    // flipped in between.
    bool gated;
    {
        MutexLock lock(state.m);
        gated = state.fixParaTakesGate;
    }
    // Blocks while another thread holds the frame lock; a thread that already holds it passes, as
    // the gate is recursive. This happens before serve, so even a call scripted to fail waits
    // here.
    if (gated) state.gate.lock();  // gate before m, as everywhere
    const float result = serve(
        F_SetFixPara,
        {{u(channel), selection}, para ? para->fDistance : 0.0, para ? para->fEmissivity : 0.0},
        +[](Sim& state, unsigned channel, const struct_FixPara* para) REQUIRES(state.m) {
            Channel* c = state.initLocked(channel);
            if (!c || !para) return 0.0f;
            c->fix = *para;
            // The result is the emissivity just stored, not a 1 for success, so storing 0 looks
            // the same as a failure.
            return para->fEmissivity;
        },
        channel, para);
    if (gated) state.gate.unlock();
    return result;
}

int MAG_SetEnvTempEstimateMode(unsigned int channel, int a, int b) {
    return serve(
        F_SetEnvTempEstimateMode, {{u(channel), a, b}},
        +[](Sim& state, unsigned channel, int a, int b) REQUIRES(state.m) {
            Channel* c = state.initLocked(channel);
            if (!c) return 0;
            c->envA = a;
            c->envB = b;
            return 1;
        },
        channel, a, b);
}

int MAG_SetEstimateUnderArmTempMode(unsigned int channel, BodyTempConvertMode mode) {
    return serve(
        F_SetEstimateUnderArmTempMode, {{u(channel), mode}},
        +[](Sim& state, unsigned channel, BodyTempConvertMode mode) REQUIRES(state.m) {
            Channel* c = state.initLocked(channel);
            if (!c) return 0;
            // Mode 1 makes MAG_EstimateUnderArmTempFromForeheadRect convert to a body temperature;
            // other modes give the corrected forehead.
            c->underArmMode = mode;
            return 1;
        },
        channel, mode);
}

int MAG_GetOutputBMPdataRGB24(unsigned int channel, unsigned char* buffer, unsigned int size,
                              int c) {
    return serve(
        F_GetOutputBMPdataRGB24, {{u(channel), buffer ? 1 : 0, u(size), c}},
        +[](Sim& state, unsigned channel, unsigned char* buffer, unsigned size) REQUIRES(state.m) {
            const Channel* linked = state.initLocked(channel);
            if (!linked || !linked->linked) return 0;
            // With conversion switched off the call succeeds without writing a byte. This comes
            // before the buffer test, so a null buffer also answers 1 then.
            if (!state.rgb) return 1;
            if (!buffer) return 0;
            renderRgb(state, *linked, buffer, size);
            return 1;
        },
        channel, buffer, size);
}

// Two steps: the frame lock is never waited for while the state lock is held.
int MAG_LockFrame(unsigned int channel) {
    // The call is logged before the wait, so a log entry shows the request and not that the lock
    // was obtained. An answer of 0 means the lock was not taken and must not be released.
    const int ready = serve(
        F_LockFrame, {{u(channel)}},
        +[](Sim& state, unsigned channel)
             REQUIRES(state.m) { return int(state.initLocked(channel) != nullptr); },
        channel);
    if (ready) sim().gate.lock();
    return ready;
}

int MAG_UnLockFrame(unsigned int channel) {
    // Releasing does not wait for the frame lock, so it can run under the state lock. When the
    // channel is not initialized, or the function is scripted to fail, the gate is left as it was.
    return serve(
        F_UnLockFrame, {{u(channel)}},
        +[](Sim& state, unsigned channel)
             REQUIRES(state.m) { return int(state.initLocked(channel) && state.gate.unlock()); },
        channel);
}

int MAG_GetTemperatureProbe(unsigned int channel, unsigned int x, unsigned int y,
                            unsigned int size) {
    return serve(
        F_GetTemperatureProbe, {{u(channel), u(x), u(y), u(size)}},
        +[](Sim& state, unsigned channel, unsigned x, unsigned y, unsigned size) REQUIRES(state.m) {
            if (!state.initLocked(channel)) return 0;
            // A scripted value replaces the measurement but not the channel test, so an
            // uninitialized channel still answers 0.
            if (state.tempOn[T_Probe]) return state.tempValue[T_Probe];
            return probeMean(state.scene, x, y, size);
        },
        channel, x, y, size);
}

int MAG_FixTemperature(unsigned int channel, int temperature, float emissivity, unsigned int x,
                       unsigned int y) {
    // The position x, y is only logged; the correction depends on the temperature, the emissivity
    // and the scene's room temperature.
    return serve(
        F_FixTemperature, {{u(channel), temperature, u(x), u(y)}, emissivity},
        +[](Sim& state, unsigned channel, int temperature, float emissivity) REQUIRES(state.m) {
            if (!state.initLocked(channel)) return 0;
            if (state.tempOn[T_Fix]) return state.tempValue[T_Fix];
            return corrected(state.scene, temperature, emissivity);
        },
        channel, temperature, emissivity);
}

int MAG_GetRectTemperatureInfo(unsigned int channel, unsigned int left, unsigned int top,
                               unsigned int right, unsigned int bottom, int* info) {
    return serve(
        F_GetRectTemperatureInfo, {{u(channel), u(left), u(top), u(right), u(bottom)}},
        +[](Sim& state, unsigned channel, unsigned l, unsigned t, unsigned r, unsigned b, int* info)
             REQUIRES(state.m) {
                 // info needs room for five ints and stays untouched on failure. clipRect changes
                 // the lambda's own copies, so the log keeps the rectangle as the caller gave it.
                 if (!state.initLocked(channel) || !info || !clipRect(l, t, r, b)) return 0;
                 const RectStats st = rectStats(state.scene, l, t, r, b);
                 info[0] = st.min;
                 info[1] = st.max;
                 info[2] = st.avg;
                 info[3] = st.minPos;
                 info[4] = state.rectPosOn ? state.rectPos : st.maxPos;
                 return 1;
             },
        channel, left, top, right, bottom, info);
}

int MAG_EstimateUnderArmTempFromForeheadRect(unsigned int channel, unsigned int left,
                                             unsigned int top, unsigned int right,
                                             unsigned int bottom) {
    return serve(
        F_EstimateUnderArmTempFromForeheadRect,
        {{u(channel), u(left), u(top), u(right), u(bottom)}},
        +[](Sim& state, unsigned channel, unsigned l, unsigned t, unsigned r, unsigned b)
             REQUIRES(state.m) {
                 const Channel* c = state.initLocked(channel);
                 if (!c) return 0;
                 // Tested before the rectangle, so a scripted value is returned even for one that
                 // lies outside the grid.
                 if (state.tempOn[T_Estimate]) return state.tempValue[T_Estimate];
                 if (!clipRect(l, t, r, b)) return 0;
                 // The camera corrects the forehead for the emissivity set.
                 const int foreheadMax = corrected(
                     state.scene, rectStats(state.scene, l, t, r, b).max, c->fix.fEmissivity);
                 if (c->underArmMode != 1) return foreheadMax;
                 // A forehead of 34000 maps to 36000, and each further 1000 adds 600, so 35500
                 // gives 36900. The clamp keeps the result within 32000 to 42000; the upper end is
                 // reached at 44000.
                 const double body = 36000.0 + (foreheadMax - 34000.0) * 0.6;
                 return static_cast<int>(std::lround(std::clamp(body, 32000.0, 42000.0)));
             },
        channel, left, top, right, bottom);
}

int MAG_GetCurrentCameraInnerTemperature(unsigned int channel) {
    return serve(
        F_GetCurrentCameraInnerTemperature, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            if (!state.initLocked(channel)) return 0;
            // Scripting takes precedence over the value from magsim_set_inner_temperature, which
            // returns once the script is disabled.
            return state.tempOn[T_Inner] ? state.tempValue[T_Inner] : state.innerTemp;
        },
        channel);
}

int MAG_SetFFCMode(unsigned int channel, int mode) {
    return serve(
        F_SetFFCMode, {{u(channel), mode}},
        +[](Sim& state, unsigned channel, int mode) REQUIRES(state.m) {
            if (!state.initLocked(channel)) return 0;
            // Any nonzero mode is stored as 1, so magsim_ffc_mode reports only 0 or 1 for modes
            // set here.
            state.ffcMode = mode ? 1 : 0;
            return 1;
        },
        channel, mode);
}

int MAG_TriggerFFC(unsigned int channel) {
    return serve(
        F_TriggerFFC, {{u(channel)}},
        +[](Sim& state, unsigned channel) REQUIRES(state.m) {
            const Channel* c = state.initLocked(channel);
            // A linked camera is enough; the channel need not be processing images.
            if (!c || !c->linked) return 0;
            state.startFfcLocked(Clock::now());  // explicit trigger works in mode 1 too
            return 1;
        },
        channel);
}

}  // extern "C"
