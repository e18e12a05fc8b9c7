// Camera stream: opening and closing it, the frame callback on the camera
// library's thread, the flat-field correction state it mirrors, and the
// camera facts the host can read.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "LastError.h"
#include "MagLibrary.h"
#include "ThermalController.h"

namespace {
constexpr ColorPalette PALETTE = 2;
constexpr BodyTempConvertMode BODY_TEMP_MODE = 1;
// 0.2 seconds between the camera search and the reading of its result; startMag() blocks for that
// long.
constexpr useconds_t ENUMERATION_SETTLE_US = 200000;

bool noCamera() {
    lasterror::set(THERMAL_ERROR_NO_CAMERA,
                   "Camera: no thermal camera found or it could not be opened; check its USB "
                   "cable and power.");
    return false;
}

// Cut to 32 bits, the value wraps after about 49.7 days. Elapsed time must be taken as an unsigned
// difference, which survives the wrap: from 4294967290 to 10 is 16 ms.
uint32_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
}  // namespace

std::atomic<ThermalController::ClockFunction> ThermalController::s_pfnClock{&monotonicMilliseconds};

// user is the controller that openCameraStream() passed at the start, so it must stay alive while
// the library can still deliver frames.
void NewFrame_Linux(unsigned int frame, unsigned int state, unsigned int kind, void* user) {
    static_cast<ThermalController*>(user)->onNewFrameCallback(frame, state, kind);
}

// Null puts the monotonic clock back, so the stored pointer can be called without a check.
void ThermalController::setClock(ClockFunction clock) {
    s_pfnClock = clock ? clock : &monotonicMilliseconds;
}

uint32_t ThermalController::getCurrentTime() {
    return s_pfnClock.load(std::memory_order_relaxed)();
}

bool ThermalController::startMag(uint64_t place) {
    if (!magLibraryPresent()) {
        lasterror::set(THERMAL_ERROR_CAMERA_LIBRARY_MISSING,
                       "Camera: the camera maker's library is not loaded in this program; "
                       "install it and link or preload it with the SDK.");
        return false;
    }
    if (!m_magDevice.IsInitialized()) {
        lasterror::set(THERMAL_ERROR_NO_CAMERA,
                       "Camera: the camera library has no free channel for the camera.");
        return false;
    }
    // A stream of an earlier start still delivering would write into the
    // buffer that this start may replace: it is stopped first, and while its
    // frame callback holds it up this start opens no camera.
    m_streamGate.close();
    if (!closeCamera()) {
        lasterror::set(THERMAL_ERROR_NO_CAMERA,
                       "Camera: the last stream has not stopped yet; its frame callback has not "
                       "returned.");
        return false;
    }
    m_bFFCActive = false;
    // Done before the stream starts, because frames that meet a closed gate are dropped.
    openGate(m_streamGate, place);
    if (!m_magService.EnumCameras()) return noCamera();
    usleep(ENUMERATION_SETTLE_US);
    const unsigned int count = m_magService.GetTerminalCount();
    // One element more than the count, so that the list is never empty even with no camera: 2
    // cameras give 3 entries, 180 bytes.
    std::vector<struct_TerminalList> terminals(count + 1u, struct_TerminalList{});
    if (!m_magService.GetTerminalList(
            terminals.data(),
            static_cast<unsigned int>(terminals.size() * sizeof(struct_TerminalList))))
        return noCamera();
    // Only the first camera is opened. A failure after linking is undone inside
    // openCameraStream(), which unlinks again.
    if (!m_magDevice.LinkCamera(0) || !openCameraStream()) return noCamera();
    return true;
}

bool ThermalController::openCameraStream() {
    const struct_CamInfo& info = *m_magDevice.GetCamInfo();
    // Three bytes per pixel, worked out in 64 bits: 640 x 480 gives 921600 and passes, while 30000
    // x 30000 gives 2700000000, above INT_MAX, and is refused. sizeFrameBuffer() relies on this
    // check when it casts the size to int.
    const int64_t frameSize = int64_t{info.imageWidth} * info.imageHeight * 3;
    if (frameSize <= 0 || frameSize > INT_MAX) {
        m_magDevice.DisLinkCamera();
        return false;
    }
    const struct_FixPara para = correctionParameters();
    {
        MutexLock lock(m_mtxCameraState);
        m_fixPara = para;
        // strnlen stops at the field's 48 bytes should the terminator be missing. The lock is the
        // one getInnerIRCameraSerial() takes to copy the string.
        m_strIRSerial.assign(info.serial, strnlen(info.serial, sizeof(info.serial)));
    }
    m_magDevice.SetFixPara(&para, FIX_SELECTION);
    m_magDevice.SetEnvTempEstimateMode(-12000, 0);
    // The buffer has to be in place before the start below, since the frame callback may write to
    // it from then on.
    sizeFrameBuffer(info);
    // The silence of the new stream is counted from now, not from the last frame of an earlier
    // stream.
    m_nLastFrameMs = steadyMilliseconds();
    if (!m_magDevice.StartProcessImage(&NewFrame_Linux, 0, 0, this)) {
        m_magDevice.DisLinkCamera();
        return false;
    }
    m_bStreamOpen = true;
    m_magDevice.SetColorPalette(PALETTE);
    m_magDevice.SetEstimateUnderArmTempMode(BODY_TEMP_MODE);
    return true;
}

// Starts from the library's current parameters and replaces distance and emissivity, so the
// reserved floats go back as they were read.
struct_FixPara ThermalController::correctionParameters() {
    struct_FixPara para{};
    m_magDevice.GetFixPara(&para);
    para.fDistance = FIX_DISTANCE;
    para.fEmissivity = static_cast<float>(m_dEmissivity.load());
    return para;
}

// No stream is processing here, so no frame can be in delivery: a buffer of
// the wrong size can go at once. A buffer of the right size is kept.
void ThermalController::sizeFrameBuffer(const struct_CamInfo& info) {
    const int size = static_cast<int>(info.imageWidth * info.imageHeight * 3);
    m_nImageWidth = static_cast<int>(info.imageWidth);
    m_nImageHeight = static_cast<int>(info.imageHeight);
    if (m_pFrameBuffer && size == m_nFrameSize) return;
    delete[] m_pFrameBuffer;
    // The parentheses zero the buffer, so it reads as black until the first frame arrives.
    m_pFrameBuffer = new unsigned char[size]();
    m_nFrameSize = size;
}

// True when no stream is processing and no camera is linked, or once the stop has finished; false
// while a stop is still under way. A stop left over from an earlier call is waited for first, so
// two never run side by side.
bool ThermalController::closeCamera() {
    const auto grace = std::chrono::milliseconds(CALLBACK_GRACE_MS);
    m_bStreamOpen = false;
    if (!Reaper::finished(m_cameraStop) &&
        m_cameraStop.wait_for(grace) != std::future_status::ready)
        return false;
    if (!m_magDevice.IsProcessingImage() && !m_magDevice.IsLinked()) return true;
    // The stop goes through the reaper because a frame callback that does not return can hold it
    // up; the caller then gets false instead of hanging.
    m_cameraStop = m_reaper.run([this] { stopMag(); }, grace);
    return Reaper::finished(m_cameraStop);
}

void ThermalController::stopMag() {
    m_bStreamOpen = false;
    // Processing ends before the link is cut, the reverse of the order in which they were set up.
    if (m_magDevice.IsProcessingImage()) m_magDevice.StopProcessImage();
    if (m_magDevice.IsLinked()) m_magDevice.DisLinkCamera();
}

// The watchdog's share of a frame: one clock read and one store, plus the
// state check; the report of a change is rare and may allocate.
void ThermalController::onNewFrameCallback(unsigned int, unsigned int state, unsigned int kind) {
    m_streamGate.run([&] { onFrame(state, kind); });
}

void ThermalController::onFrame(unsigned int state, unsigned int kind) {
    // Stored before the kind is looked at, so a frame of any stream type counts as a sign of life.
    m_nLastFrameMs.store(steadyMilliseconds(), std::memory_order_relaxed);
    if (m_aDeviceState[THERMAL_DEVICE_CAMERA].load(std::memory_order_relaxed) != THERMAL_STATE_UP) {
        setDeviceState(THERMAL_DEVICE_CAMERA, THERMAL_STATE_UP);
        m_lifecycle.wake();  // the watchdog watches again
    }
    // Frames of other types stop here: they feed the watchdog but bring no picture and no
    // correction state.
    if (kind != CMagDevice::STREAM_TYPE) return;
    const bool active = (state & MAG_FFC_STATE_BIT) != 0;
    // Acts on changes only. With the bit set in ten frames in a row, the trigger time is taken at
    // the first and not moved by the other nine.
    if (active != m_bFFCActive.load(std::memory_order_relaxed)) updateTriggerTime(active);
    // The mailbox and the host get this same buffer, and the next frame overwrites it; a host that
    // needs the picture after its callback returns has to copy it.
    m_magDevice.GetOutputBMPdataRGB24(m_pFrameBuffer, static_cast<unsigned int>(m_nFrameSize), 0);
    m_frameMailbox.offer(m_pFrameBuffer, m_nImageWidth, m_nImageHeight, 3);
    // The pointer is loaded once, so clearing the callback on another thread cannot make it null
    // between the test and the call.
    if (FrameCallback callback = m_pfnNewIRFrame.load(std::memory_order_acquire))
        callback(m_pFrameBuffer, m_nImageWidth, m_nImageHeight, 3);
}

void ThermalController::setNewIRFrame(FrameCallback callback) { m_pfnNewIRFrame = callback; }

void ThermalController::updateTriggerTime(bool active) {
    m_bFFCActive = active;
    // Marks the beginning of a correction; its end changes the flag and leaves the time alone.
    if (active) m_nLastTriggerTime = getCurrentTime();
}

double ThermalController::getInnerIRCameraTemp() {
    const int temperature = m_magDevice.GetCurrentCameraInnerTemperature();
    // The raw thousandths are kept here, while the caller gets the value converted to the current
    // unit.
    m_nInnerTemperature = temperature;
    return milliCelsiusToUnit(temperature, unitMode());
}

std::string ThermalController::getInnerIRCameraSerial() {
    if (!m_magDevice.IsInitialized()) return std::string();
    // The copy is made under the lock because a start on another thread may be assigning the
    // serial.
    MutexLock lock(m_mtxCameraState);
    return m_strIRSerial;
}

void ThermalController::setInnerTemperature(int temperature) { m_nInnerTemperature = temperature; }
