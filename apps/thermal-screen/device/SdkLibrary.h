// SdkLibrary: loads the camera library and libThermal.so at run time and
// resolves the SDK's C interface into a table of function pointers.
//
// Order matters: the SDK does not link the camera library, so the camera
// library is opened first with RTLD_GLOBAL, which makes its MAG_* functions
// visible to every library opened after it, and only then the SDK.
//
// The libraries stay loaded until the process ends (the SDK keeps its
// controller, and its threads, for the life of the process).
#ifndef THERMAL_SCREEN_SDKLIBRARY_H
#define THERMAL_SCREEN_SDKLIBRARY_H

#include <string>

#include "ThermalSDK.h"
#include "magsim.h"

namespace screen {

// Every function of ThermalSDK.h.
#define THERMAL_SCREEN_SDK_FUNCTIONS(X)                                                            \
    X(GetSDKVersion)                                                                               \
    X(Start)                                                                                       \
    X(Stop)                                                                                        \
    X(IsWorking)                                                                                   \
    X(IsTCMOpen)                                                                                   \
    X(IsIROpen)                                                                                    \
    X(SetModulePort) X(SetNewIRFrameDelegate) X(SetNewDistanceDelegate) X(SetDistanceError)        \
        X(SetLimitEventListener) X(SetUpdateCallback) X(ReadTemperatureAtPoint)                    \
            X(ReadTemperatureInRect) X(SetTempBoundary) X(SetTempOffset) X(SetUnitMode)            \
                X(SetEmissivity) X(GetInnerIRCameraTemp) X(GetInnerIRCameraSerial) X(Trigger)      \
                    X(Rotate) X(LimitReset) X(UpdatePreset) X(HasPreset) X(GetPresetOffsetX)       \
                        X(GetPresetOffsetY) X(GetPresetSerial) X(GetDefaultCalibration)            \
                            X(GetTCMVersion) X(SetFirmwareData) X(StartUpdate) X(SoftResetTCM)     \
                                X(SetDeviceStateDelegate) X(GetDeviceState) X(SetAutoReconnect)    \
                                    X(GetLastErrorCode) X(GetLastErrorText) X(SetLogCallback)      \
                                        X(SetFrameLogging) X(WaitNewIRFrame) X(ReadTemperatureMap) \
                                            X(ReadTemperatureRegion)

// The stand-in camera's scene controls used by the simulation.
#define THERMAL_SCREEN_SCENE_FUNCTIONS(X) \
    X(magsim_set_person)                  \
    X(magsim_ffc_count) X(magsim_ffc_active) X(magsim_set_unplugged) X(magsim_play_scenario)

// The prototypes of the headers give the pointer types; nothing is linked.
#define THERMAL_SCREEN_POINTER(name) decltype(&::name) name = nullptr;

struct SdkApi {
    THERMAL_SCREEN_SDK_FUNCTIONS(THERMAL_SCREEN_POINTER)
};

struct SceneApi {
    THERMAL_SCREEN_SCENE_FUNCTIONS(THERMAL_SCREEN_POINTER)
};

#undef THERMAL_SCREEN_POINTER

struct LoadedLibraries {
    SdkApi sdk;
    SceneApi scene;
    bool hasScene = false;  // scene controls resolved (stand-in camera)
    std::string cameraPath;
    std::string sdkPath;
};

// Opens the camera library (empty path: the stand-in of this build), then
// the SDK (empty path: the SDK of this build), both found relative to the
// program (in the build tree, or in the install's library folder), and
// resolves every SDK function; with withScene also the stand-in's scene
// controls. Throws AppError naming the library and the missing piece.
LoadedLibraries loadLibraries(const std::string& cameraLib, const std::string& sdkLib,
                              bool withScene);

}  // namespace screen

#endif
