/*
 * Turns each line the SDK logs into one console line: the static callback finds the console
 * through an atomic pointer, escapes the text and takes name and priority from the level.
 * Constructor and destructor bracket the registration, so the pointer is set before the SDK gets
 * the callback and cleared after it is withdrawn.
 */
#include "device/SdkLogRelay.h"

#include "app/TextEscape.h"

namespace screen {

namespace {

struct Level {
    const char* name;
    Priority priority;
};

Level levelOf(int level) {
    switch (level) {
        case THERMAL_LOG_ERROR:
            return {"error", Priority::Error};
        case THERMAL_LOG_WARNING:
            return {"warning", Priority::Warning};
        case THERMAL_LOG_INFO:
            return {"info", Priority::Info};
        case THERMAL_LOG_DEBUG:
            return {"debug", Priority::Debug};
        default:
            return {"log", Priority::Info};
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
    // The pointer was loaded once into a local, so this test and the use below see the same value.
    if (!console || !text) return;
    const std::string line = escapeControls(text, Backslashes::AsTheyAre);
    const Level of = levelOf(level);
    const bool problem = of.priority == Priority::Error || of.priority == Priority::Warning;
    console->line(of.priority, "sdk", of.name, problem ? console->alert(line) : line);
}

}  // namespace screen
