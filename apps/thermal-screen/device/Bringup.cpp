/*
 * Drives the accessory through the SDK's function table and reports each step as a console line.
 * The functions keep no state of their own: they take settings in, call the SDK and either print
 * or throw through runtimeError. Temperatures cross the SDK boundary in °C and are converted to
 * the display unit just for printing. Text read from the devices passes through readText and
 * escapeControls before it reaches a line or a message.
 */
#include "device/Bringup.h"

#include <cstdio>
#include <vector>

#include "CohortModel.h"
#include "app/AppError.h"
#include "app/TextEscape.h"
#include "app/Units.h"
#include "device/Inbox.h"

namespace screen {

namespace {

// The text getters write at most max bytes and no terminating zero: read
// into a cleared buffer one byte longer.
template <typename Getter>
std::string readText(Getter getter, size_t max) {
    std::vector<char> buffer(max + 1, '\0');
    getter(buffer.data());
    // The conversion to std::string stops at the first zero. A text that fills all max bytes still
    // ends at the extra byte, and a getter that writes nothing gives an empty string.
    return buffer.data();
}

std::string formatBoundary(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The SDK's word on the calling thread's last failure, after a colon; the
// fallback when it has none.
std::string failureText(const SdkApi& sdk, const std::string& fallback) {
    // With THERMAL_OK the text is not even asked for, and a length of zero or less also gives the
    // fallback. The result is thus ready to be appended to a message without a further check.
    char text[512] = {};
    if (sdk.GetLastErrorCode() == THERMAL_OK || sdk.GetLastErrorText(text, sizeof text) <= 0)
        return fallback;
    return ": " + escapeControls(text);
}

}  // namespace

// The SDK gets plain function pointers to Inbox's static functions. What they report waits in the
// Inbox until the main thread asks for it.
void registerCallbacks(const SdkApi& sdk) {
    sdk.SetNewDistanceDelegate(&Inbox::onDistance);
    sdk.SetDistanceError(&Inbox::onDistanceError);
    sdk.SetLimitEventListener(&Inbox::onLimit);
    sdk.SetUpdateCallback(&Inbox::onUpdate);
    sdk.SetDeviceStateDelegate(&Inbox::onDeviceState);
    sdk.SetAutoReconnect(true);
}

// The options are in the operator's unit and converted on the way to the SDK, while the printed
// line shows them as given. With Fahrenheit chosen, an alert of 100.4 is sent as 38.0 and printed
// as 100.4.
void applySettings(const SdkApi& sdk, const Options& options, Console& console) {
    // The SDK stays in °C and millimetres whatever the display unit: its
    // distance reports then never depend on when the operator switched.
    const int unit = options.unitMode;
    const auto [low, high, alert] = options.boundaries();
    sdk.SetUnitMode(kCelsius);
    sdk.SetTempBoundary(unitToCelsius(low, unit), unitToCelsius(high, unit),
                        unitToCelsius(alert, unit));
    // An offset is a difference, so it is scaled without the 32 degree shift: 1.8 °F becomes 1.0
    // °C, where unitToCelsius would make it about -16.8.
    sdk.SetTempOffset(differenceToCelsius(options.offset, unit));
    sdk.SetEmissivity(options.emissivity);

    char text[160];
    // The strings from formatBoundary are temporaries that live until this whole call ends, so
    // their c_str() pointers stay valid while the text is built.
    std::snprintf(text, sizeof text,
                  "%s and %s, estimates %s..%s, elevated from %s, offset %+.1f, emissivity %.2f",
                  temperatureUnit(unit), distanceUnit(unit), formatBoundary(low).c_str(),
                  formatBoundary(high).c_str(), formatBoundary(alert).c_str(), options.offset,
                  options.emissivity);
    console.line("settings", "applied", text);
}

void reportScreening(const ScreeningSettings& s, int unitMode, Console& console) {
    std::string rule = std::string(ruleName(s.rule)) + " rule, estimate = inner canthi " +
                       formatDifference(s.canthiOffsetC, unitMode) + " (face max " +
                       formatDifference(s.faceMaxOffsetC, unitMode) + ")";
    // The estimate is the inner canthi reading plus the offset, so the threshold on the raw
    // reading is the elevated boundary minus it: 38.0 with an offset of 0.8 gives 37.2. The cohort
    // model is asked at this raw value, not at the estimate.
    const double canthiC = s.elevatedC - s.canthiOffsetC;
    char model[96];
    std::snprintf(model, sizeof model,
                  " (sensitivity %.3f, specificity %.3f on the published figures)",
                  cohort::sensitivityAt(canthiC), cohort::specificityAt(canthiC));
    rule += ", threshold " + formatReading(s.elevatedC, unitMode) + " (inner canthi " +
            formatReading(canthiC, unitMode) + ")" + model;
    // The margin and the band are printed for the relative rule alone; the threshold and the
    // ceiling are printed whichever rule is set.
    if (s.rule == DecisionRule::Relative)
        rule += ", elevated from the baseline " + formatDifference(s.marginC, unitMode) +
                " within " + formatDifference(s.relativeBandC, unitMode) + " of it";
    rule += ", ceiling " + formatReading(s.ceilingC, unitMode);
    console.line("screening", "rule",
                 rule + ", low below " + formatReading(s.lowC, unitMode) + ", window " +
                     formatMillimetres(s.nearMm, unitMode) + " to " +
                     formatMillimetres(s.farMm, unitMode));
    std::string reference = "none: readings are not corrected for the camera's drift";
    if (s.reference)
        reference = "at column " + std::to_string(s.reference->x) + ", row " +
                    std::to_string(s.reference->y) + ", set to " +
                    formatReading(s.reference->setC, unitMode);
    console.line("screening", "reference", reference);
}

void startDevices(const SdkApi& sdk, const ModuleLink& link, Console& console) {
    // A null port stands for the USB search; the other kinds pass their path.
    sdk.SetModulePort(link.kind == ModuleLink::Kind::UsbSearch ? nullptr : link.device.c_str());
    sdk.Start();
    const bool camera = sdk.IsIROpen(), module = sdk.IsTCMOpen();
    // Printed before the checks below, so the operator sees the state of both devices even though
    // a closed camera throws first and its message says nothing of the module.
    console.line("start", sdk.IsWorking() ? "working" : "incomplete",
                 std::string("camera ") + (camera ? "open" : "NOT open") + ", module " +
                     (module ? "open" : "NOT open"));
    if (!camera)
        throw runtimeError("the camera did not open" + failureText(sdk, " (is it connected?)"));
    if (module) return;
    // The fallback is empty because the messages for a given path already name the device; the
    // SDK's text is added when there is one.
    const std::string why = failureText(sdk, "");
    switch (link.kind) {
        case ModuleLink::Kind::Device:
            throw runtimeError("cannot open the module device '" + link.device + "'" + why);
        case ModuleLink::Kind::Emulator:
            throw runtimeError("cannot open the module emulator's device '" + link.device + "'" +
                               why);
        // Leaves the switch for the throw at the end, so a closed module never lets this function
        // return normally.
        case ModuleLink::Kind::UsbSearch:
            break;
    }
    throw runtimeError("no module board found on the USB serial ports" +
                       failureText(sdk, " (use --port DEV)"));
}

// Asks for the state at the moment of the call; a state other than THERMAL_STATE_UP counts as
// down.
void checkDevicesUp(const SdkApi& sdk) {
    const bool camera = sdk.GetDeviceState(THERMAL_DEVICE_CAMERA) == THERMAL_STATE_UP;
    const bool module = sdk.GetDeviceState(THERMAL_DEVICE_MODULE) == THERMAL_STATE_UP;
    if (camera && module) return;
    // At least one device is down here, so a camera that is up means the module is the one at
    // fault, and the other way round; the last choice covers both.
    throw runtimeError(std::string(camera   ? "the module is"
                                   : module ? "the camera is"
                                            : "the camera and the module are") +
                       " still down at the end of the run");
}

std::string moduleVersion(const SdkApi& sdk) {
    return escapeControls(readText(sdk.GetTCMVersion, THERMAL_TCM_VERSION_MAX));
}

std::string versionLine(const SdkApi& sdk) {
    const std::string version = moduleVersion(sdk);
    return version.empty() ? "(no answer)" : version;
}

std::string cameraSerial(const SdkApi& sdk) {
    return escapeControls(readText(sdk.GetInnerIRCameraSerial, THERMAL_IR_SERIAL_MAX));
}

void reportDeviceFacts(const SdkApi& sdk, int unitMode, Console& console) {
    console.line("module", "firmware", versionLine(sdk));
    const std::string serial = cameraSerial(sdk);
    console.line("camera", "serial",
                 serial + ", inside " + formatTemperature(celsiusToUnit(sdk.GetInnerIRCameraTemp(), unitMode), unitMode));
}

// The limit place comes first because tilt is counted from it. A tilt of 0 leaves the camera there
// and sends no Rotate.
void homeCamera(const SdkApi& sdk, int tilt, Console& console) {
    console.line("motor", "limit reset", "sending the camera to its limit place");
    sdk.LimitReset();
    if (tilt == 0) return;
    console.line("motor", "rotate",
                 "turning " + std::to_string(tilt) + " units to the working position");
    sdk.Rotate(tilt);
}

void writePreset(const SdkApi& sdk, const PresetValues& preset, Console& console) {
    // The serial goes to the module as it is; it is escaped just for the console line, which is
    // printed once the module has confirmed.
    if (!sdk.UpdatePreset(preset.offsetX, preset.offsetY, preset.serial.c_str()))
        throw runtimeError("the module did not confirm the new preset");
    console.line("preset", "written",
                 "offset " + std::to_string(preset.offsetX) + ", " +
                     std::to_string(preset.offsetY) + ", serial " + escapeControls(preset.serial));
}

void reportPreset(const SdkApi& sdk, Console& console) {
    // Read once and used twice: it decides whether the preset getters are called, and below it
    // names the source of the calibration offsets.
    const bool stored = sdk.HasPreset();
    if (stored) {
        const std::string serial =
            escapeControls(readText(sdk.GetPresetSerial, THERMAL_PRESET_SERIAL_MAX));
        console.line("preset", "stored",
                     "offset " + std::to_string(sdk.GetPresetOffsetX()) + ", " +
                         std::to_string(sdk.GetPresetOffsetY()) + ", serial " + serial);
    } else {
        console.line("preset", "none", "no valid preset in the module's EEPROM");
    }
    int calibration[THERMAL_CALIBRATION_INTS] = {0, 0};
    sdk.GetDefaultCalibration(calibration);
    console.line("calibration", "offsets",
                 std::to_string(calibration[0]) + ", " + std::to_string(calibration[1]) +
                     (stored ? " (from the preset)" : " (calibration table or built-in default)"));
}

}  // namespace screen
