// Camera stream: opening and closing it, the frame callback on the camera
// library's thread, the flat-field correction state it mirrors, and the
// camera facts the host can read.
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "ThermalController.h"

namespace {
constexpr unsigned int STREAM_KIND = 2;
constexpr ColorPalette PALETTE = 2;
constexpr BodyTempConvertMode BODY_TEMP_MODE = 1;
constexpr FixSelection FIX_SELECTION = 2;
constexpr float FIX_DISTANCE = 0.65f;
constexpr useconds_t ENUMERATION_SETTLE_US = 200000;

uint32_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
}  // namespace

std::atomic<ThermalController::ClockFunction> ThermalController::s_pfnClock{&monotonicMilliseconds};

void NewFrame_Linux(unsigned int frame, unsigned int state, unsigned int kind, void* user) {
    static_cast<ThermalController*>(user)->onNewFrameCallback(frame, state, kind);
}

void ThermalController::setClock(ClockFunction clock) {
    s_pfnClock = clock ? clock : &monotonicMilliseconds;
}

uint32_t ThermalController::getCurrentTime() {
    return s_pfnClock.load(std::memory_order_relaxed)();
}

bool ThermalController::startMag() {
    if (!m_magDevice.IsInitialized()) return false;
    // A stream of an earlier start still delivering would write into the
    // buffer that this start may replace: stop it first.
    if (m_magDevice.IsProcessingImage()) m_magDevice.StopProcessImage();
    m_bFFCActive = false;
    if (!m_magService.EnumCameras()) return false;
    usleep(ENUMERATION_SETTLE_US);
    const unsigned int count = m_magService.GetTerminalCount();
    std::vector<struct_TerminalList> terminals(count + 1u, struct_TerminalList{});
    if (!m_magService.GetTerminalList(
            terminals.data(),
            static_cast<unsigned int>(terminals.size() * sizeof(struct_TerminalList))))
        return false;
    if (!m_magDevice.LinkCamera(0)) return false;
    return openCameraStream();
}

bool ThermalController::openCameraStream() {
    const struct_CamInfo& info = *m_magDevice.GetCamInfo();
    const int64_t frameSize = int64_t{info.imageWidth} * info.imageHeight * 3;
    if (frameSize <= 0 || frameSize > INT_MAX) {
        m_magDevice.DisLinkCamera();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxCameraState);
        m_magDevice.GetFixPara(&m_fixPara);
        m_fixPara.fDistance = FIX_DISTANCE;
        m_fixPara.fEmissivity = static_cast<float>(m_dEmissivity.load());
        m_magDevice.SetFixPara(&m_fixPara, FIX_SELECTION);
        m_magDevice.SetEnvTempEstimateMode(-12000, 0);
        m_strIRSerial.assign(info.serial, strnlen(info.serial, sizeof(info.serial)));
    }
    sizeFrameBuffer(info);
    if (!m_magDevice.StartProcessImage(&NewFrame_Linux, 0, 0, this)) {
        m_magDevice.DisLinkCamera();
        return false;
    }
    m_magDevice.SetColorPalette(PALETTE);
    m_magDevice.SetEstimateUnderArmTempMode(BODY_TEMP_MODE);
    return true;
}

// No stream is processing here, so no frame can be in delivery: a buffer of
// the wrong size can go at once. A buffer of the right size is kept.
void ThermalController::sizeFrameBuffer(const struct_CamInfo& info) {
    const int size = static_cast<int>(info.imageWidth * info.imageHeight * 3);
    m_nImageWidth = static_cast<int>(info.imageWidth);
    m_nImageHeight = static_cast<int>(info.imageHeight);
    if (m_pFrameBuffer && size == m_nFrameSize) return;
    delete[] m_pFrameBuffer;
    m_pFrameBuffer = new unsigned char[size]();
    m_nFrameSize = size;
}

void ThermalController::stopMag() {
    if (m_magDevice.IsProcessingImage()) m_magDevice.StopProcessImage();
    if (m_magDevice.IsLinked()) m_magDevice.DisLinkCamera();
    m_bIROpened = false;
}

void ThermalController::onNewFrameCallback(unsigned int, unsigned int state, unsigned int kind) {
    if (kind != STREAM_KIND) return;
    const bool active = (state & MAG_FFC_STATE_BIT) != 0;
    if (active != m_bFFCActive.load(std::memory_order_relaxed)) updateTriggerTime(active);
    m_magDevice.GetOutputBMPdataRGB24(m_pFrameBuffer, static_cast<unsigned int>(m_nFrameSize), 0);
    if (FrameCallback callback = m_pfnNewIRFrame.load(std::memory_order_acquire))
        callback(m_pFrameBuffer, m_nImageWidth, m_nImageHeight, 3);
}

void ThermalController::setNewIRFrame(FrameCallback callback) { m_pfnNewIRFrame = callback; }

void ThermalController::updateTriggerTime(bool active) {
    m_bFFCActive = active;
    if (active) m_nLastTriggerTime = getCurrentTime();
}

double ThermalController::getInnerIRCameraTemp() {
    const int temperature = m_magDevice.GetCurrentCameraInnerTemperature();
    m_nInnerTemperature = temperature;
    return milliCelsiusToUnit(temperature, m_nUnitMode);
}

std::string ThermalController::getInnerIRCameraSerial() {
    if (!m_magDevice.IsInitialized()) return std::string();
    std::lock_guard<std::mutex> lock(m_mtxCameraState);
    return m_strIRSerial;
}

void ThermalController::setInnerTemperature(int temperature) { m_nInnerTemperature = temperature; }
