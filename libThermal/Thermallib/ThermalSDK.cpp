// The exported C functions: each fetches the controller and forwards to it,
// and none lets an exception reach the host.
#include "ThermalSDK.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "CallbackScope.h"
#include "LastError.h"
#include "QorTCMUpdaterDevice.h"
#include "SdkLog.h"
#include "TCMVirtualDevice.h"
#include "ThermalController.h"
#include "ThermalTCMDevice.h"

namespace {

// The first call from any exported function constructs the controller, which can throw. So the
// fetch belongs inside the callable given to guarded, not before it.
ThermalController* controller() { return ThermalController::getInstance(); }

// Copies the text's characters, without a terminating zero, cut at max.
// Without a buffer the text is not even fetched.
template <class Fetch>
void writeText(char* buffer, size_t max, Fetch fetch) {
    if (!buffer) return;
    // Bytes of the buffer past the copied text stay as the host left them: a 5-character text with
    // max 16 writes 5 bytes, a 20-character one writes 16. A host that wants a C string has to
    // zero the buffer and keep a spare byte.
    const std::string text = fetch();
    memcpy(buffer, text.data(), std::min(text.size(), max));
}

// The module device of the current link, kept alive for the request.
std::shared_ptr<ThermalTCMDevice> module() { return controller()->getTCMDevice(); }

// Runs inside guarded's catch handlers, where a further exception would escape to the host; hence
// its own try.
void setInternalError(const char* what) {
    try {
        // Building this text may allocate, and so may fail again after an out-of-memory failure;
        // the empty string of the fallback needs no allocation.
        lasterror::set(THERMAL_ERROR_INTERNAL, std::string("SDK: ") + what);
    } catch (...) {  // not even the text could be had: the code alone
        lasterror::set(THERMAL_ERROR_INTERNAL, std::string());
    }
}

// Runs call and answers its result; a failure by exception (no memory, no
// thread to be had, a failed construction of the controller) answers failure
// with the last error THERMAL_ERROR_INTERNAL. A thread's forced unwind
// (cancellation) passes.
template <class Result, class Call>
Result guarded(Result failure, Call call) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        // Has to be rethrown and to stand before the catch-all: the C++ runtime ends the process
        // when a handler swallows a forced unwind.
        throw;
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler must come first to be
        // reached.
        setInternalError("out of memory");
    } catch (const std::exception& failed) {
        setInternalError(failed.what());
    } catch (...) {
        setInternalError("unexpected failure");
    }
    return failure;
}

// For calls without a result: the dummy 0 selects the two-argument form above. A failure then
// shows in the last error only.
template <class Call>
void guarded(Call call) {
    guarded(0, [&] {
        call();
        return 0;
    });
}

// The host's log callback, called inside a CallbackScope: lifecycle calls
// made from it queue like those from the other callbacks.
std::atomic<ThermalLogCallback> s_logCallback{nullptr};

void logThroughHost(int level, const char* text) {
    // Loaded once into a local, so a SetLogCallback(nullptr) on another thread cannot clear the
    // pointer between the test and the call. A callback loaded just before that may still run once
    // after it.
    if (const ThermalLogCallback callback = s_logCallback.load()) {
        // submit() asks CallbackScope::inside() whether it may wait. Without the scope, a Start
        // made by a callback running on the lifecycle thread would wait there for a command that
        // only this thread can run.
        CallbackScope scope;
        callback(level, text);
    }
}

}  // namespace

extern "C" {

int GetSDKVersion(void) { return THERMAL_SDK_VERSION; }

bool Start(void) {
    // From a host thread true means that both camera and module opened. From inside a callback it
    // means only that the start was queued. An exception in the queued command travels through the
    // future to the waiting thread and ends up in guarded here.
    return guarded(false, [] { return controller()->onStart(); });
}

void Stop(void) {
    guarded([] { controller()->onStop(); });
}

bool IsWorking(void) {
    return guarded(false, [] { return controller()->isWorking(); });
}

bool IsTCMOpen(void) {
    return guarded(false, [] { return controller()->isTCMOpened(); });
}

bool IsIROpen(void) {
    return guarded(false, [] { return controller()->isIROpened(); });
}

void SetModulePort(const char* device) {
    // The name is copied before the command is queued, so the host's string need not outlive the
    // call. Null becomes the empty name, which makes the next open search the USB ports; a link
    // already open is left alone.
    guarded([device] { controller()->setModulePort(device); });
}

void SetDeviceStateDelegate(ThermalDeviceStateCallback callback) {
    guarded([callback] { controller()->setDeviceStateDelegate(callback); });
}

int GetDeviceState(int device) {
    return guarded(-1, [device] { return controller()->getDeviceState(device); });
}

void SetAutoReconnect(bool on) {
    guarded([on] { controller()->setAutoReconnect(on); });
}

// Goes straight to the stored error, so that asking for it does not create the controller.
int GetLastErrorCode(void) { return lasterror::code(); }

int GetLastErrorText(char* buffer, int size) {
    const std::string& text = lasterror::text();
    // The size is tested before the cast, as a negative one would turn into a huge count. With a
    // size of 8 and a text of 20 characters, 7 characters and the zero are written.
    if (buffer && size > 0) {
        const size_t count = std::min(text.size(), static_cast<size_t>(size) - 1);
        memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    // The full length, even when the copy was cut: a host can call with a null buffer first and
    // then allocate this plus one.
    return static_cast<int>(text.size());
}

void SetLogCallback(ThermalLogCallback callback) {
    // Stored before the bridge is installed, so the first line through it finds the callback. On
    // removal the bridge already sees null while it is still installed.
    s_logCallback.store(callback);
    sdklog::setCallback(callback ? &logThroughHost : nullptr);
}

void SetFrameLogging(bool on) { TCMVirtualDevice::LOG_FTDI_SEND_RECV = on; }

void SetNewIRFrameDelegate(ThermalFrameCallback callback) {
    guarded([callback] { controller()->setNewIRFrame(callback); });
}

int WaitNewIRFrame(uint64_t afterSequence, int timeoutMs, unsigned char* buffer, int size,
                   ThermalFrameInfo* info) {
    return guarded(-1, [=] {
        // A negative size counts as 0 instead of wrapping to a huge size_t.
        return controller()->frameMailbox().take(afterSequence, timeoutMs, buffer,
                                                 static_cast<size_t>(std::max(size, 0)), info);
    });
}

int ReadTemperatureMap(int32_t* milliCelsius, int count) {
    return guarded(-1, [=] { return controller()->readTemperatureMap(milliCelsius, count); });
}

int ReadTemperatureRegion(int x, int y, int width, int height, int step, int32_t* milliCelsius,
                          int count) {
    return guarded(-1, [=] {
        // The braces fill GridSampling in its declared order. A region 10 wide and 5 high with
        // step 4 gives (10 + 3) / 4 = 3 columns and (5 + 3) / 4 = 2 rows, so 6 values.
        return controller()->readTemperatureRegion({x, y, width, height, step}, milliCelsius,
                                                   count);
    });
}

void SetNewDistanceDelegate(ThermalDistanceCallback callback) {
    guarded([callback] { controller()->setNewDistance(callback); });
}

void SetDistanceError(ThermalDistanceErrorCallback callback) {
    guarded([callback] { controller()->setDistanceError(callback); });
}

void SetLimitEventListener(ThermalLimitCallback callback) {
    guarded([callback] { controller()->setLimitEventListener(callback); });
}

void SetUpdateCallback(ThermalUpdateCallback callback) {
    guarded([callback] { controller()->setUpdateCallback(callback); });
}

void ReadTemperatureAtPoint(int x, int y, TemperatureResult* result) {
    guarded([=] {
        // Fetched before the null test, so a failed construction is reported even without a result
        // to fill.
        ThermalController* instance = controller();
        if (result) instance->readTemperatureAtPoint(x, y, result);
    });
}

void ReadTemperatureInRect(int x, int y, int width, int height, TemperatureResult* result) {
    guarded([=] {
        ThermalController* instance = controller();
        if (result) instance->readTemperatureInRect(Rect{x, y, width, height}, result);
    });
}

void SetTempBoundary(double low, double high, double alert) {
    guarded([=] { controller()->setTempBoundary(low, high, alert); });
}

void SetTempOffset(double offset) {
    guarded([offset] { controller()->setTempOffset(offset); });
}

void SetUnitMode(int mode) {
    guarded([mode] { controller()->setUnitMode(mode); });
}

void SetEmissivity(double emissivity) {
    guarded([emissivity] { controller()->setEmissivity(emissivity); });
}

double GetInnerIRCameraTemp(void) {
    return guarded(THERMAL_ILLEGAL_TEMPERATURE,
                   [] { return controller()->getInnerIRCameraTemp(); });
}

void GetInnerIRCameraSerial(char* buffer) {
    guarded([buffer] {
        ThermalController* instance = controller();
        writeText(buffer, THERMAL_IR_SERIAL_MAX,
                  [instance] { return instance->getInnerIRCameraSerial(); });
    });
}

bool Trigger(void) {
    return guarded(false, [] { return controller()->trigger(); });
}

bool Rotate(int angle) {
    return guarded(false, [angle] { return controller()->rotate(angle); });
}

bool LimitReset(void) {
    return guarded(false, [] { return controller()->limitReset(); });
}

bool UpdatePreset(int offsetX, int offsetY, const char* serialNumber) {
    return guarded(false, [=] {
        ThermalController* instance = controller();
        // The null test must come first: the call converts the pointer to a std::string, which
        // null does not allow.
        return serialNumber && instance->updatePreset(offsetX, offsetY, serialNumber);
    });
}

bool HasPreset(void) {
    return guarded(false, [] { return controller()->hasPreset(); });
}

int GetPresetOffsetX(void) {
    // The 0 of a failure looks like an offset of 0; only the last error tells them apart.
    return guarded(0, [] { return controller()->getPresetOffsetX(); });
}

int GetPresetOffsetY(void) {
    return guarded(0, [] { return controller()->getPresetOffsetY(); });
}

void GetPresetSerial(char* buffer) {
    guarded([buffer] {
        ThermalController* instance = controller();
        writeText(buffer, THERMAL_PRESET_SERIAL_MAX,
                  [instance] { return instance->getPresetSerial(); });
    });
}

void GetDefaultCalibration(int* buffer) {
    guarded([buffer] {
        ThermalController* instance = controller();
        if (!buffer) return;
        // Fetched whole before the first write, so an exception leaves the buffer untouched. The
        // buffer needs room for two ints.
        const std::vector<int> offsets = instance->getDefaultCalibration();
        buffer[0] = offsets[0];
        buffer[1] = offsets[1];
    });
}

void GetTCMVersion(char* buffer) {
    guarded([buffer] {
        // Held until the request ends: the updater is reached by a plain pointer, and
        // closeModule() on the lifecycle thread may replace the controller's device meanwhile.
        const std::shared_ptr<ThermalTCMDevice> device = module();
        QorTCMUpdaterDevice* updater = device->getTCMUpdaterDevice();
        writeText(buffer, THERMAL_TCM_VERSION_MAX, [updater] { return updater->askVersion(); });
    });
}

void SetFirmwareData(const unsigned char* data, int length) {
    guarded([data, length] {
        const std::shared_ptr<ThermalTCMDevice> device = module();
        // Null with length 0 passes and sets empty data; a negative length or null with a positive
        // one is ignored without an error.
        if (length < 0 || (!data && length > 0)) return;
        // The vector copies the bytes, so the host may free its array afterwards. They go to the
        // current device; closeModule() carries only the frame number over to a fresh one.
        device->getTCMUpdaterDevice()->setFirmData(std::vector<unsigned char>(data, data + length));
    });
}

void StartUpdate(void) {
    guarded([] {
        const std::shared_ptr<ThermalTCMDevice> device = module();
        QorTCMUpdaterDevice* updater = device->getTCMUpdaterDevice();
        if (updater->startUpdate()) return;
        // The function has no result, so a refusal because of a running update is told through the
        // last error; for other refusals nothing is set here.
        if (updater->isUpdating())
            lasterror::set(THERMAL_ERROR_UPDATE_RUNNING,
                           "module: a firmware update is running; the update start was refused");
    });
}

bool SoftResetTCM(void) {
    return guarded(false, [] { return controller()->softReset(); });
}

}  // extern "C"
