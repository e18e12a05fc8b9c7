#include "device/FirmwareInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/AppError.h"
#include "app/FileDescriptor.h"
#include "device/Bringup.h"
#include "device/Inbox.h"

namespace screen {

namespace {

// Every packet of an update is a module request with its own timeout; this
// only guards against an update that never reports its end.
constexpr auto kUpdateTimeout = std::chrono::minutes(5);
constexpr auto kPollPeriod = std::chrono::milliseconds(50);

// The largest image the SDK sends: as many packets as its 15-bit packet
// number counts, of 128 bytes each.
constexpr int kMaxImagePackets = 32767;
constexpr int kPacketBytes = 128;
constexpr off_t kMaxImageBytes = off_t{kMaxImagePackets} * kPacketBytes;

// Waits for the update callback's last report, drawing the progress bar.
UpdateState waitForUpdate(Console& console) {
    const Clock::time_point deadline = Clock::now() + kUpdateTimeout;
    for (;;) {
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
    const auto failure = [&path](const std::string& why) {
        return runtimeError("cannot read the firmware image '" + path + "': " + why);
    };
    // Non-blocking, so that opening a FIFO without a writer returns at once;
    // it is refused below as not a regular file.
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0) throw failure(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw failure("not a regular file");
    if (info.st_size == 0) throw runtimeError("the firmware image '" + path + "' is empty");
    if (info.st_size > kMaxImageBytes)
        throw runtimeError(
            "the firmware image '" + path + "' has " + std::to_string(info.st_size) +
            " bytes, more than the module takes: " + std::to_string(kMaxImagePackets) +
            " packets of " + std::to_string(kPacketBytes) + " bytes (" +
            std::to_string(kMaxImageBytes) + " bytes)");
    std::vector<unsigned char> image(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < image.size()) {
        const ssize_t got = read(file.get(), image.data() + done, image.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw failure(std::strerror(errno));
        if (got == 0) throw failure("the file shrank while it was read");
        done += static_cast<size_t>(got);
    }
    return image;
}

void installFirmware(const SdkApi& sdk, const std::vector<unsigned char>& image, Console& console) {
    console.line("update", "start", std::to_string(image.size()) + " bytes");
    Inbox::instance().resetUpdate();
    sdk.SetFirmwareData(image.data(), static_cast<int>(image.size()));
    sdk.StartUpdate();
    const UpdateState state = waitForUpdate(console);
    if (!state.success)
        throw runtimeError("the firmware update failed at " + std::to_string(state.progress) +
                           " %");
    console.line("update", "done", "firmware installed");
    const bool restarted = sdk.SoftResetTCM();
    console.line("module", "restart",
                 restarted ? "the module restarted" : "no answer to the restart");
    console.line("module", "firmware", versionLine(sdk));
}

}  // namespace screen
