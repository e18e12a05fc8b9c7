#include "device/SdkLogRelay.h"

#include "app/TextEscape.h"

namespace screen {

namespace {

const char* levelName(int level) {
    switch (level) {
        case THERMAL_LOG_ERROR:
            return "error";
        case THERMAL_LOG_WARNING:
            return "warning";
        case THERMAL_LOG_INFO:
            return "info";
        case THERMAL_LOG_DEBUG:
            return "debug";
        default:
            return "log";
    }
}

}  // namespace

std::atomic<Console*> SdkLogRelay::s_console{nullptr};

SdkLogRelay::SdkLogRelay(const SdkApi& sdk, Console& console) : m_sdk(sdk) {
    s_console = &console;
    m_sdk.SetLogCallback(&SdkLogRelay::onLog);
}

SdkLogRelay::~SdkLogRelay() {
    m_sdk.SetLogCallback(nullptr);
    s_console = nullptr;
}

void SdkLogRelay::onLog(int level, const char* text) {
    Console* console = s_console;
    if (!console || !text) return;
    const std::string line = escapeControls(text, Backslashes::AsTheyAre);
    if (level == THERMAL_LOG_ERROR || level == THERMAL_LOG_WARNING)
        console->line("sdk", levelName(level), console->alert(line));
    else
        console->line("sdk", levelName(level), line);
}

}  // namespace screen
