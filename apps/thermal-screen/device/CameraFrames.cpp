#include "device/CameraFrames.h"

namespace screen {

namespace {

// The stand-in's and the accessory's camera: one RGB24 pixel per grid
// pixel. A larger frame grows the buffer once.
constexpr size_t kUsualFrameBytes = THERMAL_GRID_WIDTH * THERMAL_GRID_HEIGHT * 3;

}  // namespace

CameraFrames::CameraFrames(const SdkApi& sdk) : m_sdk(sdk) {
    m_sdk.WaitNewIRFrame(0, 0, nullptr, 0, nullptr);
}

uint64_t CameraFrames::waitNewer(uint64_t after, std::chrono::milliseconds timeout) const {
    ThermalFrameInfo info{};
    // Without a buffer the SDK only waits and describes the newest frame.
    m_sdk.WaitNewIRFrame(after, static_cast<int>(timeout.count()), nullptr, 0, &info);
    return info.sequence;
}

bool CameraFrames::next(uint64_t after, Frame& out, std::chrono::milliseconds timeout) const {
    if (out.rgb.empty()) out.rgb.resize(kUsualFrameBytes);
    ThermalFrameInfo info{};
    int taken = m_sdk.WaitNewIRFrame(after, static_cast<int>(timeout.count()), out.rgb.data(),
                                     static_cast<int>(out.rgb.size()), &info);
    if (taken < 0 && info.sequence > after) {
        // The buffer is smaller than the newest frame: fit it and take that.
        out.rgb.resize(static_cast<size_t>(info.width) * info.height * info.bytesPerPixel);
        taken =
            m_sdk.WaitNewIRFrame(after, 0, out.rgb.data(), static_cast<int>(out.rgb.size()), &info);
    }
    if (taken != 1) return false;
    out.width = info.width;
    out.height = info.height;
    out.sequence = info.sequence;
    return true;
}

}  // namespace screen
