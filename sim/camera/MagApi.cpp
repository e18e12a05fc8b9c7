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

using Lock = std::unique_lock<std::mutex>;

int64_t u(unsigned v) { return static_cast<int64_t>(v); }

// Min/max/avg and positions over an inclusive, already clipped rectangle.
struct RectStats {
    int min, max, avg, minPos, maxPos;
};

bool clipRect(unsigned& l, unsigned& t, unsigned& r, unsigned& b) {
    if (l >= static_cast<unsigned>(kGridW) || t >= static_cast<unsigned>(kGridH)) return false;
    r = std::min(r, static_cast<unsigned>(kGridW - 1));
    b = std::min(b, static_cast<unsigned>(kGridH - 1));
    return l <= r && t <= b;
}

RectStats rectStats(const Scene& sc, unsigned l, unsigned t, unsigned r, unsigned b) {
    RectStats st{sc.at(l, t), sc.at(l, t), 0, static_cast<int>(t * kGridW + l),
                 static_cast<int>(t * kGridW + l)};
    int64_t sum = 0, n = 0;
    for (unsigned y = t; y <= b; ++y)
        for (unsigned x = l; x <= r; ++x) {
            const int v = sc.at(x, y);
            sum += v;
            ++n;
            if (v < st.min) st.min = v, st.minPos = static_cast<int>(y * kGridW + x);
            if (v > st.max) st.max = v, st.maxPos = static_cast<int>(y * kGridW + x);
        }
    st.avg = static_cast<int>(sum / n);
    return st;
}

}  // namespace

extern "C" {

int MAG_IsChannelAvailable(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = !s.fail[F_IsChannelAvailable] && channel < kChannels && s.ch[channel].exists;
    s.logLocked(F_IsChannelAvailable, {u(channel)}, r);
    return r;
}

int MAG_NewChannel(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_NewChannel] && channel < kChannels && !s.ch[channel].exists) {
        s.ch[channel] = Channel{};
        s.ch[channel].exists = true;
        r = 1;
    }
    s.logLocked(F_NewChannel, {u(channel)}, r);
    return r;
}

int MAG_DelChannel(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_DelChannel] && channel < kChannels && s.ch[channel].exists) {
        s.stopProcessing(lk, channel);
        s.ch[channel] = Channel{};
        r = 1;
    }
    s.logLocked(F_DelChannel, {u(channel)}, r);
    return r;
}

int MAG_Initialize(unsigned int channel, void* reserved) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_Initialize] && channel < kChannels && s.ch[channel].exists) {
        s.ch[channel].initialized = true;
        r = 1;
    }
    s.logLocked(F_Initialize, {u(channel), reserved ? 1 : 0}, r);
    return r;
}

int MAG_IsInitialized(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = !s.fail[F_IsInitialized] && s.initLocked(channel) != nullptr;
    s.logLocked(F_IsInitialized, {u(channel)}, r);
    return r;
}

int MAG_Free(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_Free] && channel < kChannels && s.ch[channel].exists) {
        s.stopProcessing(lk, channel);
        Channel& c = s.ch[channel];
        c.linked = false;
        c.initialized = false;
        r = 1;
    }
    s.logLocked(F_Free, {u(channel)}, r);
    return r;
}

int MAG_EnumCameras(void) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_EnumCameras] && !s.unplugged && s.initLocked(0)) {
        s.enumerated = std::max(0, s.cameraCount);
        r = 1;
    }
    s.logLocked(F_EnumCameras, {}, r);
    return r;
}

unsigned int MAG_GetTerminalList(struct_TerminalList* list, unsigned int bytes) {
    Sim& s = sim();
    Lock lk(s.m);
    unsigned r = 0;
    if (!s.fail[F_GetTerminalList] && s.initLocked(0)) {
        const unsigned count = static_cast<unsigned>(s.enumerated);
        if (!list) {
            r = count;
        } else {
            r = std::min(count, bytes / static_cast<unsigned>(sizeof(struct_TerminalList)));
            for (unsigned i = 0; i < r; ++i) {
                std::memset(list[i].bytes, 0, sizeof list[i].bytes);
                std::snprintf(reinterpret_cast<char*>(list[i].bytes), 32, "%s", s.serial.c_str());
                unsigned char* ip = list[i].bytes + 32;  // 192.168.1.(100 + i)
                ip[0] = 192, ip[1] = 168, ip[2] = 1, ip[3] = static_cast<unsigned char>(100 + i);
            }
        }
    }
    s.logLocked(F_GetTerminalList, {list ? 1 : 0, u(bytes)}, r);
    return r;
}

int MAG_LinkCamera(unsigned int channel, unsigned int camera) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_LinkCamera] && !s.unplugged && c && camera < static_cast<unsigned>(std::max(0, s.cameraCount))) {
        c->linked = true;
        c->camera = camera;
        c->serial = s.serial;
        c->width = s.width;
        c->height = s.height;
        c->fix = struct_FixPara{1.0f, 0.98f, {1, 2, 3, 4, 5, 6}};
        r = 1;
    }
    s.logLocked(F_LinkCamera, {u(channel), u(camera)}, r);
    return r;
}

int MAG_GetCamInfo(unsigned int channel, struct_CamInfo* info, int bytes) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_GetCamInfo] && c && c->linked && info && bytes > 0) {
        struct_CamInfo ci{};
        ci.frameSizeA = c->width * c->height * 2;
        ci.frameSizeB = c->width * c->height;
        ci.reserved0[0] = 25;
        ci.reserved0[1] = 1;
        std::snprintf(ci.serial, sizeof ci.serial, "%s", c->serial.c_str());
        ci.imageWidth = c->width;
        ci.imageHeight = c->height;
        std::memcpy(info, &ci, std::min<size_t>(sizeof ci, static_cast<size_t>(bytes)));
        r = 1;
    }
    s.logLocked(F_GetCamInfo, {u(channel), info ? 1 : 0, bytes}, r);
    return r;
}

int MAG_IsLinked(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    Channel* c = s.initLocked(channel);
    int r = !s.fail[F_IsLinked] && c && c->linked;
    s.logLocked(F_IsLinked, {u(channel)}, r);
    return r;
}

int MAG_DisLinkCamera(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_DisLinkCamera] && s.initLocked(channel)) {
        s.stopProcessing(lk, channel);
        s.ch[channel].linked = false;
        r = 1;
    }
    s.logLocked(F_DisLinkCamera, {u(channel)}, r);
    return r;
}

int MAG_StartProcessImage(unsigned int channel, const OutputPara* para, MAG_FRAMECALLBACK callback,
                          unsigned int streamType, void* user) {
    Sim& s = sim();
    Lock lk(s.m);
    s.joinZombies(lk);
    OutputPara p{};
    if (para) p = *para;
    int r = 0;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_StartProcessImage] && c && c->linked && !c->processing && !c->run) {
        c->processing = true;
        c->callback = callback;
        c->user = user;
        c->streamType = streamType;
        c->para = p;
        c->frameCounter = 0;
        if (s.autoFrames) s.startThreadLocked(channel);
        r = 1;
    }
    s.logLocked(F_StartProcessImage,
                {u(channel), p.word[0], p.word[1], p.word[2], p.word[3], p.word[4], p.word[5],
                 u(streamType)},
                r);
    return r;
}

int MAG_IsProcessingImage(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    Channel* c = s.initLocked(channel);
    int r = !s.fail[F_IsProcessingImage] && c && c->processing;
    s.logLocked(F_IsProcessingImage, {u(channel)}, r);
    return r;
}

int MAG_StopProcessImage(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_StopProcessImage] && s.initLocked(channel)) {
        s.stopProcessing(lk, channel);
        r = 1;
    }
    s.logLocked(F_StopProcessImage, {u(channel)}, r);
    return r;
}

int MAG_SetColorPalette(unsigned int channel, ColorPalette palette) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_SetColorPalette] && c) {
        c->palette = palette;
        r = 1;
    }
    s.logLocked(F_SetColorPalette, {u(channel), palette}, r);
    return r;
}

int MAG_GetFixPara(unsigned int channel, struct_FixPara* para) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_GetFixPara] && c && para) {
        *para = c->fix;
        r = 1;
    }
    s.logLocked(F_GetFixPara, {u(channel), para ? 1 : 0}, r);
    return r;
}

float MAG_SetFixPara(unsigned int channel, const struct_FixPara* para, FixSelection selection) {
    Sim& s = sim();
    Lock lk(s.m);
    float r = 0.0f;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_SetFixPara] && c && para) {
        c->fix = *para;
        r = para->fEmissivity;
    }
    s.logLocked(F_SetFixPara, {u(channel), selection}, static_cast<int64_t>(std::lround(r * 1000)),
                para ? para->fDistance : 0.0, para ? para->fEmissivity : 0.0);
    return r;
}

int MAG_SetEnvTempEstimateMode(unsigned int channel, int a, int b) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_SetEnvTempEstimateMode] && c) {
        c->envA = a;
        c->envB = b;
        r = 1;
    }
    s.logLocked(F_SetEnvTempEstimateMode, {u(channel), a, b}, r);
    return r;
}

int MAG_SetEstimateUnderArmTempMode(unsigned int channel, BodyTempConvertMode mode) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_SetEstimateUnderArmTempMode] && c) {
        c->underArmMode = mode;
        r = 1;
    }
    s.logLocked(F_SetEstimateUnderArmTempMode, {u(channel), mode}, r);
    return r;
}

int MAG_GetOutputBMPdataRGB24(unsigned int channel, unsigned char* buffer, unsigned int size,
                              int c) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* ch = s.initLocked(channel);
    if (!s.fail[F_GetOutputBMPdataRGB24] && ch && ch->linked) {
        if (!s.rgb) {
            r = 1;
        } else if (buffer) {
            // Nearest-neighbour scaling of the precomputed index grid; no heap.
            const uint8_t* lut = paletteTable(ch->palette);
            const uint8_t* idx = s.scene.indices();
            const unsigned w = ch->width, h = ch->height;
            const uint64_t pixels = std::min<uint64_t>(uint64_t(w) * h, size / 3u);
            unsigned char* out = buffer;
            uint64_t done = 0;
            for (unsigned y = 0; y < h && done < pixels; ++y) {
                const unsigned sy = static_cast<unsigned>(uint64_t(y) * kGridH / h);
                const uint8_t* row = idx + sy * kGridW;
                for (unsigned x = 0; x < w && done < pixels; ++x, ++done) {
                    const uint8_t* rgb = lut + 3 * row[uint64_t(x) * kGridW / w];
                    out[0] = rgb[0];
                    out[1] = rgb[1];
                    out[2] = rgb[2];
                    out += 3;
                }
            }
            r = 1;
        }
    }
    if (s.logFramePath)
        s.logLocked(F_GetOutputBMPdataRGB24, {u(channel), buffer ? 1 : 0, u(size), c}, r);
    return r;
}

int MAG_LockFrame(unsigned int channel) {
    Sim& s = sim();
    bool ok;
    {
        Lock lk(s.m);
        ok = !s.fail[F_LockFrame] && s.initLocked(channel);
        if (!ok) s.logLocked(F_LockFrame, {u(channel)}, 0);
    }
    if (!ok) return 0;
    s.gate.lock();  // never while holding m
    Lock lk(s.m);
    s.logLocked(F_LockFrame, {u(channel)}, 1);
    return 1;
}

int MAG_UnLockFrame(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = !s.fail[F_UnLockFrame] && s.initLocked(channel) && s.gate.unlock();
    s.logLocked(F_UnLockFrame, {u(channel)}, r);
    return r;
}

int MAG_GetTemperatureProbe(unsigned int channel, unsigned int x, unsigned int y,
                            unsigned int size) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_GetTemperatureProbe] && s.initLocked(channel)) {
        if (s.tempOn[T_Probe]) {
            r = s.tempValue[T_Probe];
        } else {
            const int n = static_cast<int>(std::clamp(size, 1u, 160u));
            const int cx = static_cast<int>(std::min(x, unsigned(kGridW - 1)));
            const int cy = static_cast<int>(std::min(y, unsigned(kGridH - 1)));
            const int x0 = std::max(0, cx - n / 2), y0 = std::max(0, cy - n / 2);
            const int x1 = std::min(kGridW - 1, cx - n / 2 + n - 1);
            const int y1 = std::min(kGridH - 1, cy - n / 2 + n - 1);
            int64_t sum = 0, cnt = 0;
            for (int yy = y0; yy <= y1; ++yy)
                for (int xx = x0; xx <= x1; ++xx) sum += s.scene.at(xx, yy), ++cnt;
            r = static_cast<int>(sum / cnt);
        }
    }
    s.logLocked(F_GetTemperatureProbe, {u(channel), u(x), u(y), u(size)}, r);
    return r;
}

int MAG_FixTemperature(unsigned int channel, int temperature, float emissivity, unsigned int x,
                       unsigned int y) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_FixTemperature] && s.initLocked(channel)) {
        if (s.tempOn[T_Fix]) {
            r = s.tempValue[T_Fix];
        } else if (!(emissivity > 0.0f)) {
            r = temperature;
        } else {
            const double e = std::min(1.0, static_cast<double>(emissivity));
            const int room = s.scene.params().roomMilli;
            r = static_cast<int>(std::lround(room + (temperature - room) / std::max(0.05, e)));
        }
    }
    s.logLocked(F_FixTemperature, {u(channel), temperature, u(x), u(y)}, r, emissivity);
    return r;
}

int MAG_GetRectTemperatureInfo(unsigned int channel, unsigned int left, unsigned int top,
                               unsigned int right, unsigned int bottom, int* info) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    unsigned l = left, t = top, rr = right, b = bottom;
    if (!s.fail[F_GetRectTemperatureInfo] && s.initLocked(channel) && info &&
        clipRect(l, t, rr, b)) {
        const RectStats st = rectStats(s.scene, l, t, rr, b);
        info[0] = st.min;
        info[1] = st.max;
        info[2] = st.avg;
        info[3] = st.minPos;
        info[4] = s.rectPosOn ? s.rectPos : st.maxPos;
        r = 1;
    }
    s.logLocked(F_GetRectTemperatureInfo, {u(channel), u(left), u(top), u(right), u(bottom)}, r);
    return r;
}

int MAG_EstimateUnderArmTempFromForeheadRect(unsigned int channel, unsigned int left,
                                             unsigned int top, unsigned int right,
                                             unsigned int bottom) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* c = s.initLocked(channel);
    unsigned l = left, t = top, rr = right, b = bottom;
    if (!s.fail[F_EstimateUnderArmTempFromForeheadRect] && c) {
        if (s.tempOn[T_Estimate]) {
            r = s.tempValue[T_Estimate];
        } else if (clipRect(l, t, rr, b)) {
            const int fmax = rectStats(s.scene, l, t, rr, b).max;
            if (c->underArmMode == 1) {
                const double body = 36000.0 + (fmax - 34000.0) * 0.6;
                r = static_cast<int>(std::lround(std::clamp(body, 32000.0, 42000.0)));
            } else {
                r = fmax;
            }
        }
    }
    s.logLocked(F_EstimateUnderArmTempFromForeheadRect,
                {u(channel), u(left), u(top), u(right), u(bottom)}, r);
    return r;
}

int MAG_GetCurrentCameraInnerTemperature(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_GetCurrentCameraInnerTemperature] && s.initLocked(channel))
        r = s.tempOn[T_Inner] ? s.tempValue[T_Inner] : s.innerTemp;
    s.logLocked(F_GetCurrentCameraInnerTemperature, {u(channel)}, r);
    return r;
}

int MAG_SetFFCMode(unsigned int channel, int mode) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    if (!s.fail[F_SetFFCMode] && s.initLocked(channel)) {
        s.ffcMode = mode ? 1 : 0;
        r = 1;
    }
    s.logLocked(F_SetFFCMode, {u(channel), mode}, r);
    return r;
}

int MAG_TriggerFFC(unsigned int channel) {
    Sim& s = sim();
    Lock lk(s.m);
    int r = 0;
    Channel* c = s.initLocked(channel);
    if (!s.fail[F_TriggerFFC] && c && c->linked) {
        s.startFfcLocked(Clock::now());  // explicit trigger works in mode 1 too
        r = 1;
    }
    s.logLocked(F_TriggerFFC, {u(channel)}, r);
    return r;
}

}  // extern "C"
