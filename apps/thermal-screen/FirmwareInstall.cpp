/*
 * Loads a firmware image into memory and has the SDK write it to the module. The SDK reports
 * progress through a callback into the Inbox, and the installing thread polls that state until a
 * report is marked as the last.
 */
#include "FirmwareInstall.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "AppError.h"
#include "Inbox.h"
#include "KioskSetup.h"

namespace screen {

namespace {

// Every packet of an update is a module request with its own timeout; this
// only guards against an update that never reports its end.
constexpr auto kUpdateTimeout = std::chrono::minutes(5);
constexpr auto kPollPeriod = std::chrono::milliseconds(50);

// Waits for the update callback's last report, drawing the progress bar.
UpdateState waitForUpdate(Console& console) {
    const Clock::time_point deadline = Clock::now() + kUpdateTimeout;
    for (;;) {
        // The state is examined before the deadline, so a final report found on the last poll
        // still counts even if time has just run out.
        const UpdateState state = Inbox::instance().updateState();
        console.progress("update", state.progress);
        if (state.finished) return state;
        if (Clock::now() > deadline)
            throw runtimeError("the firmware update gave no final report within 5 minutes");
        std::this_thread::sleep_for(kPollPeriod);
    }
}

}  // namespace

std::vector<unsigned char> readFirmwareImage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw runtimeError("cannot read the firmware image '" + path +
                           "': " + std::strerror(errno));
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<unsigned char> image((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(); only a real read error does.
    if (file.bad()) throw runtimeError("cannot read the firmware image '" + path + "'");
    if (image.empty()) throw runtimeError("the firmware image '" + path + "' is empty");
    // SetFirmwareData takes the size as an int, so a larger image would not survive the cast in
    // installFirmware.
    if (image.size() > static_cast<size_t>(INT_MAX))
        throw runtimeError("the firmware image '" + path + "' is too large");
    return image;
}

void installFirmware(const SdkApi& sdk, const std::vector<unsigned char>& image, Console& console) {
    console.line("update", "start", std::to_string(image.size()) + " bytes");
    // Must come before StartUpdate: a finished state left by an earlier update would end the wait
    // at once.
    Inbox::instance().resetUpdate();
    sdk.SetFirmwareData(image.data(), static_cast<int>(image.size()));
    sdk.StartUpdate();
    const UpdateState state = waitForUpdate(console);
    if (!state.success)
        throw runtimeError("the firmware update failed at " + std::to_string(state.progress) +
                           " %");
    console.line("update", "done", "firmware installed");
    // From here on the image is installed, so a missing answer to the restart or the version query
    // is printed and not thrown.
    const bool restarted = sdk.SoftResetTCM();
    console.line("module", "restart",
                 restarted ? "the module restarted" : "no answer to the restart");
    const std::string version = moduleVersion(sdk);
    console.line("module", "firmware", version.empty() ? "(no answer)" : version);
}

}  // namespace screen
