// The exported C functions: each fetches the controller and forwards to it.
#include "ThermalSDK.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "LastError.h"
#include "QorTCMUpdaterDevice.h"
#include "SdkLog.h"
#include "TCMVirtualDevice.h"
#include "ThermalController.h"
#include "ThermalTCMDevice.h"

namespace {

ThermalController* controller() { return ThermalController::getInstance(); }

// Copies the text's characters, without a terminating zero, cut at max.
// Without a buffer the text is not even fetched.
template <class Fetch>
void writeText(char* buffer, size_t max, Fetch fetch) {
    if (!buffer) return;
    const std::string text = fetch();
    memcpy(buffer, text.data(), std::min(text.size(), max));
}

QorTCMUpdaterDevice* updater() { return controller()->getTCMDevice()->getTCMUpdaterDevice(); }

}  // namespace

extern "C" {

int GetSDKVersion(void) { return THERMAL_SDK_VERSION; }

bool Start(void) { return controller()->onStart(); }

void Stop(void) { controller()->onStop(); }

bool IsWorking(void) { return controller()->isWorking(); }

bool IsTCMOpen(void) { return controller()->isTCMOpened(); }

bool IsIROpen(void) { return controller()->isIROpened(); }

void SetModulePort(const char* device) { controller()->setModulePort(device); }

void SetDeviceStateDelegate(ThermalDeviceStateCallback callback) {
    controller()->setDeviceStateDelegate(callback);
}

int GetDeviceState(int device) { return controller()->getDeviceState(device); }

void SetAutoReconnect(bool on) { controller()->setAutoReconnect(on); }

int GetLastErrorCode(void) { return lasterror::code(); }

int GetLastErrorText(char* buffer, int size) {
    const std::string& text = lasterror::text();
    if (buffer && size > 0) {
        const size_t count = std::min(text.size(), static_cast<size_t>(size) - 1);
        memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return static_cast<int>(text.size());
}

void SetLogCallback(ThermalLogCallback callback) { sdklog::setCallback(callback); }

void SetFrameLogging(bool on) { TCMVirtualDevice::LOG_FTDI_SEND_RECV = on; }

void SetNewIRFrameDelegate(ThermalFrameCallback callback) { controller()->setNewIRFrame(callback); }

int WaitNewIRFrame(uint64_t afterSequence, int timeoutMs, unsigned char* buffer, int size,
                   ThermalFrameInfo* info) {
    return controller()->frameMailbox().take(afterSequence, timeoutMs, buffer,
                                             static_cast<size_t>(std::max(size, 0)), info);
}

int ReadTemperatureMap(int32_t* milliCelsius, int count) {
    return controller()->readTemperatureMap(milliCelsius, count);
}

void SetNewDistanceDelegate(ThermalDistanceCallback callback) {
    controller()->setNewDistance(callback);
}

void SetDistanceError(ThermalDistanceErrorCallback callback) {
    controller()->setDistanceError(callback);
}

void SetLimitEventListener(ThermalLimitCallback callback) {
    controller()->setLimitEventListener(callback);
}

void SetUpdateCallback(ThermalUpdateCallback callback) {
    controller()->setUpdateCallback(callback);
}

void ReadTemperatureAtPoint(int x, int y, TemperatureResult* result) {
    ThermalController* instance = controller();
    if (result) instance->readTemperatureAtPoint(x, y, result);
}

void ReadTemperatureInRect(int x, int y, int width, int height, TemperatureResult* result) {
    ThermalController* instance = controller();
    if (result) instance->readTemperatureInRect(Rect{x, y, width, height}, result);
}

void SetTempBoundary(double low, double high, double alert) {
    controller()->setTempBoundary(low, high, alert);
}

void SetTempOffset(double offset) { controller()->setTempOffset(offset); }

void SetUnitMode(int mode) { controller()->setUnitMode(mode); }

void SetEmissivity(double emissivity) { controller()->setEmissivity(emissivity); }

double GetInnerIRCameraTemp(void) { return controller()->getInnerIRCameraTemp(); }

void GetInnerIRCameraSerial(char* buffer) {
    ThermalController* instance = controller();
    writeText(buffer, THERMAL_IR_SERIAL_MAX,
              [instance] { return instance->getInnerIRCameraSerial(); });
}

bool Trigger(void) { return controller()->trigger(); }

bool Rotate(int angle) { return controller()->rotate(angle); }

bool LimitReset(void) { return controller()->limitReset(); }

bool UpdatePreset(int offsetX, int offsetY, const char* serialNumber) {
    ThermalController* instance = controller();
    return serialNumber && instance->updatePreset(offsetX, offsetY, serialNumber);
}

bool HasPreset(void) { return controller()->hasPreset(); }

int GetPresetOffsetX(void) { return controller()->getPresetOffsetX(); }

int GetPresetOffsetY(void) { return controller()->getPresetOffsetY(); }

void GetPresetSerial(char* buffer) {
    ThermalController* instance = controller();
    writeText(buffer, THERMAL_PRESET_SERIAL_MAX,
              [instance] { return instance->getPresetSerial(); });
}

void GetDefaultCalibration(int* buffer) {
    ThermalController* instance = controller();
    if (!buffer) return;
    const std::vector<int> offsets = instance->getDefaultCalibration();
    buffer[0] = offsets[0];
    buffer[1] = offsets[1];
}

void GetTCMVersion(char* buffer) {
    QorTCMUpdaterDevice* device = updater();
    if (!device) return;
    writeText(buffer, THERMAL_TCM_VERSION_MAX, [device] { return device->askVersion(); });
}

void SetFirmwareData(const unsigned char* data, int length) {
    QorTCMUpdaterDevice* device = updater();
    if (!device || length < 0 || (!data && length > 0)) return;
    device->setFirmData(std::vector<unsigned char>(data, data + length));
}

void StartUpdate(void) {
    if (QorTCMUpdaterDevice* device = updater()) device->startUpdate();
}

bool SoftResetTCM(void) { return controller()->softReset(); }

}  // extern "C"
