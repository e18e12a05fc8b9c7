// The shared libraries' dynamic symbol tables and needed libraries: the
// SDK's and the screening library's.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

// Both helpers are defined in C files, so C linkage is needed here for the linker to find their
// unmangled names.
extern "C" int thermal_c_read_level(int x, int y);
extern "C" double thermal_c_screening_far_mm(void);

namespace {

// Runs a shell command and returns the lines it prints, without trailing spaces and blank lines. A
// set makes the order in which the tools list symbols irrelevant and merges duplicates. A pipe
// that cannot be opened gives an empty set.
std::set<std::string> lines(const std::string& command) {
    std::set<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    // fgets delivers at most 511 characters at a time, so a longer line would end up as several
    // entries.
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (!text.empty()) out.insert(text);
    }
    pclose(pipe);
    return out;
}

// Both paths go unquoted into shell commands, so they must not contain spaces or characters
// special to the shell.
const std::string kLibrary = THERMAL_LIBRARY_PATH;
const std::string kScreeningLibrary = THERMAL_SCREENING_LIBRARY_PATH;

// The sets must be equal, so an extra export fails the test just as a missing one does, and a new
// public function has to be added here. The last name is a mangled C++ one: 16 and 18 are the
// lengths of the two names in it, and as no parameter types follow the closing E it is a variable,
// not a function.
TEST(Abi, ExportsExactlyTheInterface) {
    const std::set<std::string> expected = {"GetSDKVersion",
                                            "Start",
                                            "Stop",
                                            "IsWorking",
                                            "IsTCMOpen",
                                            "IsIROpen",
                                            "SetNewIRFrameDelegate",
                                            "SetNewDistanceDelegate",
                                            "SetDistanceError",
                                            "SetLimitEventListener",
                                            "SetUpdateCallback",
                                            "ReadTemperatureAtPoint",
                                            "ReadTemperatureInRect",
                                            "SetTempBoundary",
                                            "SetTempOffset",
                                            "SetUnitMode",
                                            "SetEmissivity",
                                            "GetInnerIRCameraTemp",
                                            "GetInnerIRCameraSerial",
                                            "Trigger",
                                            "Rotate",
                                            "LimitReset",
                                            "UpdatePreset",
                                            "HasPreset",
                                            "GetPresetOffsetX",
                                            "GetPresetOffsetY",
                                            "GetPresetSerial",
                                            "GetDefaultCalibration",
                                            "GetTCMVersion",
                                            "SetFirmwareData",
                                            "StartUpdate",
                                            "SoftResetTCM",
                                            "SetModulePort",
                                            "SetDeviceStateDelegate",
                                            "GetDeviceState",
                                            "SetAutoReconnect",
                                            "GetLastErrorCode",
                                            "GetLastErrorText",
                                            "SetLogCallback",
                                            "SetFrameLogging",
                                            "WaitNewIRFrame",
                                            "ReadTemperatureMap",
                                            "ReadTemperatureRegion",
                                            "_ZN16TCMVirtualDevice18LOG_FTDI_SEND_RECVE"};
    // For a defined symbol nm prints address, type and name, so the name is the third field.
    EXPECT_EQ(lines("nm -D --defined-only " + kLibrary + " | awk '{print $3}'"), expected);
}

TEST(Abi, CameraFunctionsStayUndefinedAndNoCameraLibraryIsNeeded) {
    // Undefined symbols have no address, which makes the name the second field: "U MAG_Free" gives
    // MAG_Free. The grep drops what the library takes from elsewhere, such as the C library.
    const std::set<std::string> undefined =
        lines("nm -D --undefined-only " + kLibrary + " | awk '{print $2}' | grep '^MAG_'");
    // Also an exact list: calling another MAG_ function, or no longer calling one of these,
    // changes the library's undefined symbols and must be matched here.
    const std::set<std::string> cameraFunctions = {"MAG_DelChannel",
                                                   "MAG_DisLinkCamera",
                                                   "MAG_EnumCameras",
                                                   "MAG_EstimateUnderArmTempFromForeheadRect",
                                                   "MAG_FixTemperature",
                                                   "MAG_Free",
                                                   "MAG_GetCamInfo",
                                                   "MAG_GetCurrentCameraInnerTemperature",
                                                   "MAG_GetFixPara",
                                                   "MAG_GetOutputBMPdataRGB24",
                                                   "MAG_GetRectTemperatureInfo",
                                                   "MAG_GetTemperatureProbe",
                                                   "MAG_GetTerminalList",
                                                   "MAG_Initialize",
                                                   "MAG_IsChannelAvailable",
                                                   "MAG_IsInitialized",
                                                   "MAG_IsLinked",
                                                   "MAG_IsProcessingImage",
                                                   "MAG_LinkCamera",
                                                   "MAG_LockFrame",
                                                   "MAG_NewChannel",
                                                   "MAG_SetColorPalette",
                                                   "MAG_SetEnvTempEstimateMode",
                                                   "MAG_SetEstimateUnderArmTempMode",
                                                   "MAG_SetFFCMode",
                                                   "MAG_SetFixPara",
                                                   "MAG_StartProcessImage",
                                                   "MAG_StopProcessImage",
                                                   "MAG_TriggerFFC",
                                                   "MAG_UnLockFrame"};
    EXPECT_EQ(undefined, cameraFunctions);
    // NEEDED entries name the libraries the loader brings in by itself. With none for the camera,
    // the process that loads this library has to provide the MAG_ functions in another way.
    const std::set<std::string> needed =
        lines("readelf -d " + kLibrary + " | grep NEEDED | grep -i -E 'mag|cam'");
    EXPECT_TRUE(needed.empty());
}

TEST(Abi, LibraryHasASoname) {
    // grep -c prints the number of matching lines, so the set holds "1" for one soname and "0" for
    // none.
    EXPECT_EQ(lines("readelf -d " + kLibrary + " | grep -c SONAME"), std::set<std::string>{"1"});
}

// level is the record's last member, at offset 36, so reading it correctly from C depends on the
// sizes of all members before it. Nothing in this test calls Start first.
TEST(Abi, CHostReadsTheRecordTheSdkFills) { EXPECT_EQ(thermal_c_read_level(160, 0), -100000000); }

// As for the SDK, the comparison is exact. A C++ symbol that leaks out of the library, such as a
// template instantiation, would appear as an extra mangled name and fail it.
TEST(ScreeningAbi, ExportsExactlyTheInterface) {
    const std::set<std::string> expected = {
        "ThermalScreeningVersion",      "ThermalScreeningDefaultSettings",
        "ThermalScreeningCreate",       "ThermalScreeningDestroy",
        "ThermalScreeningDistance",     "ThermalScreeningFrame",
        "ThermalScreeningDevices",      "ThermalScreeningGetPerson",
        "ThermalScreeningGetHealth",    "ThermalScreeningTakeOutcome",
        "ThermalScreeningLastErrorText"};
    EXPECT_EQ(lines("nm -D --defined-only " + kScreeningLibrary + " | awk '{print $3}'"), expected);
}

TEST(ScreeningAbi, HasItsSonameAndNeedsNoDeviceLibrary) {
    // The second grep keeps just the bracketed part of readelf's line. Programs linked against the
    // library record this soname, so changing it stops them from finding the library.
    EXPECT_EQ(lines("readelf -d " + kScreeningLibrary + " | grep SONAME | grep -o '\\[.*\\]'"),
              std::set<std::string>{"[libThermalScreening.so.1]"});
    // The pattern includes "thermal", so a dependency on the SDK's own library would be caught
    // too. The library's own soname line does not count, because the first grep keeps NEEDED
    // entries alone.
    const std::set<std::string> needed = lines(
        "readelf -d " + kScreeningLibrary + " | grep NEEDED | grep -i -E 'thermal|mag|cam|serial'");
    EXPECT_TRUE(needed.empty());
    // A shared library can be linked with unresolved symbols and no NEEDED entry for them, so the
    // names are checked as well. "Start" matches anywhere in a name, StartUpdate included, but
    // case matters: __gmon_start__ does not match.
    EXPECT_TRUE(
        lines("nm -D --undefined-only " + kScreeningLibrary + " | grep -E 'MAG_|Start'").empty());
}

TEST(ScreeningAbi, CHostFillsTheRecordsThroughTheHeader) {
    // Refused defaults come back as -1.0 and fail here too. 700 has an exact floating-point value,
    // so plain equality is enough.
    EXPECT_EQ(thermal_c_screening_far_mm(), 700.0);
}

}  // namespace
