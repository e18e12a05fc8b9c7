// SdkLogRelay: the SDK's own lines (device search, module answers, failures,
// the frame dump) printed among the application's lines, each with its level
// and its module text escaped, instead of going straight to standard output.
#ifndef THERMAL_SCREEN_SDKLOGRELAY_H
#define THERMAL_SCREEN_SDKLOGRELAY_H

#include <atomic>

#include "app/Console.h"
#include "device/SdkLibrary.h"

namespace screen {

// Registers the SDK's log callback for its lifetime. The callback runs on
// whichever SDK thread produced the line and prints it at once, so the lines
// keep their order among the application's own. One relay at a time.
class SdkLogRelay {
public:
    SdkLogRelay(const SdkApi& sdk, Console& console);
    ~SdkLogRelay();
    SdkLogRelay(const SdkLogRelay&) = delete;
    SdkLogRelay& operator=(const SdkLogRelay&) = delete;

    // The log callback (any SDK thread).
    static void onLog(int level, const char* text);

private:
    const SdkApi& m_sdk;
    static std::atomic<Console*> s_console;
};

}  // namespace screen

#endif
