// CameraFrames: the camera's frames as the application sees them, pulled
// from the SDK's frame mailbox (WaitNewIRFrame) on the thread that wants
// one: the kiosk takes the newest frame for a snapshot, the kiosk screen's
// encoder waits for each new frame. The SDK keeps the newest frame; the
// application keeps no copy of its own and registers no frame callback.
#ifndef THERMAL_SCREEN_CAMERAFRAMES_H
#define THERMAL_SCREEN_CAMERAFRAMES_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "device/SdkLibrary.h"

namespace screen {

struct Frame {
    std::vector<unsigned char> rgb;  // RGB24, rows top to bottom
    int width = 0;
    int height = 0;
    uint64_t sequence = 0;  // the SDK's: 1 for the first frame kept, counting up
};

class CameraFrames {
public:
    // Switches the SDK's keeping of frames on, so that the first frame asked
    // for is already there.
    explicit CameraFrames(const SdkApi& sdk);

    // Any thread: waits up to timeout for a frame newer than `after` and
    // copies it into out, reusing out's buffer. False when none came in
    // time (out unchanged but for its buffer's size).
    bool next(uint64_t after, Frame& out, std::chrono::milliseconds timeout) const;
    // Any thread, without waiting: the newest frame; false before the first.
    bool newest(Frame& out) const { return next(0, out, std::chrono::milliseconds(0)); }
    // Any thread: waits up to timeout for a frame newer than `after`, then
    // answers the newest frame's sequence (not above `after` when none came
    // in time; 0 before the first); nothing is copied.
    uint64_t waitNewer(uint64_t after, std::chrono::milliseconds timeout) const;
    // Any thread, without waiting: the newest frame's sequence, 0 before the
    // first; nothing is copied.
    uint64_t newestSequence() const { return waitNewer(0, std::chrono::milliseconds(0)); }

private:
    const SdkApi& m_sdk;
};

}  // namespace screen

#endif
