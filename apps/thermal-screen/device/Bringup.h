// Bringup: bringing the accessory up before the screening starts:
// callbacks, settings, Start, the start-up facts, preset and motor.
#ifndef THERMAL_SCREEN_DEVICE_BRINGUP_H
#define THERMAL_SCREEN_DEVICE_BRINGUP_H

#include <string>

#include "app/Console.h"
#include "app/Options.h"
#include "device/SdkLibrary.h"

namespace screen {

// How the SDK reaches the module board.
struct ModuleLink {
    enum class Kind { Emulator, Device, UsbSearch };
    Kind kind = Kind::UsbSearch;
    std::string device;  // Emulator, Device: the path given to SetModulePort
};

// The callbacks, to the Inbox, and self-recovery on: a lost module or camera
// is opened again by the SDK. Frames are pulled (CameraFrames): no frame
// callback.
void registerCallbacks(const SdkApi& sdk);

// Unit mode, boundaries (the SDK's defaults in the chosen unit when not
// given), offset and emissivity; prints them.
void applySettings(const SdkApi& sdk, const Options& options, Console& console);

// Start. Throws AppError when the camera or the module did not open, with
// the SDK's error text.
void startDevices(const SdkApi& sdk, const ModuleLink& link, Console& console);

// Both devices are required: throws AppError when one is still down.
void checkDevicesUp(const SdkApi& sdk);

// Module firmware version, camera serial and inner temperature.
void reportDeviceFacts(const SdkApi& sdk, int unitMode, Console& console);

// Sends the camera to its limit place (the limit event arrives through the
// Inbox), then turns it tilt units to its working position.
void homeCamera(const SdkApi& sdk, int tilt, Console& console);

// Writes the preset (throws AppError when the module does not confirm).
void writePreset(const SdkApi& sdk, const PresetValues& preset, Console& console);

// The stored preset, or the calibration the SDK falls back to.
void reportPreset(const SdkApi& sdk, Console& console);
// The screening's rule, boundaries and reference source, as lines.
void reportScreening(const ScreeningSettings& settings, int unitMode, Console& console);

// The module firmware version, its control characters escaped; empty when
// the module does not answer.
std::string moduleVersion(const SdkApi& sdk);

// The module firmware version as printed: "(no answer)" when the module does
// not answer.
std::string versionLine(const SdkApi& sdk);
// The camera's serial number, control characters escaped.
std::string cameraSerial(const SdkApi& sdk);

}  // namespace screen

#endif
