#include "device/SdkLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/AppError.h"

namespace screen {

namespace {

// The folder of this program, resolved through /proc/self/exe (empty when
// that cannot be read).
std::filesystem::path programFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

// The library built with this program, relative to the program: where the
// build tree puts it while the program is still there, else where the
// install puts it; failing both the bare name, for the dynamic loader's
// search path.
std::string defaultPath(const char* buildDir, const char* fileName) {
    const std::filesystem::path folder = programFolder();
    if (!folder.empty())
        for (const char* relative : {buildDir, THERMAL_SCREEN_INSTALLED_LIB_DIR}) {
            const std::filesystem::path candidate =
                (folder / relative / fileName).lexically_normal();
            if (access(candidate.c_str(), R_OK) == 0) return candidate.string();
        }
    return fileName;
}

// hint is added to the message when the loader names a missing MAG_ symbol.
void* openLibrary(const std::string& path, const char* what, const std::string& hint = {}) {
    // A path (not a bare name) that is not there gets a plain message.
    if (path.find('/') != std::string::npos && access(path.c_str(), R_OK) != 0)
        throw runtimeError(std::string("cannot load the ") + what + " '" + path +
                           "': " + std::strerror(errno));
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const std::string reason = dlerror();
        const bool magMissing = reason.find("MAG_") != std::string::npos;
        throw runtimeError(std::string("cannot load the ") + what + " '" + path + "': " + reason +
                           (magMissing ? hint : std::string()));
    }
    return handle;
}

template <typename Pointer>
void resolve(void* handle, const char* name, const std::string& path, const char* what,
             Pointer& out) {
    out = reinterpret_cast<Pointer>(dlsym(handle, name));
    if (!out) throw runtimeError("'" + path + "' is not " + what + ": it has no function " + name);
}

}  // namespace

LoadedLibraries loadLibraries(const std::string& cameraLib, const std::string& sdkLib,
                              bool withScene) {
    LoadedLibraries libs;
    libs.cameraPath = cameraLib.empty()
                          ? defaultPath(THERMAL_SCREEN_BUILD_CAMERA_DIR, THERMAL_SCREEN_CAMERA_LIB)
                          : cameraLib;
    libs.sdkPath =
        sdkLib.empty() ? defaultPath(THERMAL_SCREEN_BUILD_SDK_DIR, THERMAL_SCREEN_SDK_LIB) : sdkLib;

    void* camera = openLibrary(libs.cameraPath, "camera library");
    if (withScene) {
#define THERMAL_SCREEN_RESOLVE(name) \
    resolve(camera, #name, libs.cameraPath, "the stand-in camera library", libs.scene.name);
        THERMAL_SCREEN_SCENE_FUNCTIONS(THERMAL_SCREEN_RESOLVE)
#undef THERMAL_SCREEN_RESOLVE
        libs.hasScene = true;
    }

    void* sdk =
        openLibrary(libs.sdkPath, "SDK",
                    " (the camera library '" + libs.cameraPath + "' lacks the MAG_* functions)");
#define THERMAL_SCREEN_RESOLVE(name) \
    resolve(sdk, #name, libs.sdkPath, "the Thermal SDK", libs.sdk.name);
    THERMAL_SCREEN_SDK_FUNCTIONS(THERMAL_SCREEN_RESOLVE)
#undef THERMAL_SCREEN_RESOLVE
    return libs;
}

}  // namespace screen
