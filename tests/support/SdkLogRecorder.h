#ifndef TESTS_SDKLOGRECORDER_H
#define TESTS_SDKLOGRECORDER_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SdkLog.h"

// Takes the SDK's log lines as the host callback for its scope (one at a
// time per process) and records each with its level.
class SdkLogRecorder {
public:
    using Line = std::pair<int, std::string>;

    SdkLogRecorder() {
        instance() = this;
        sdklog::setCallback(&receive);
    }
    ~SdkLogRecorder() {
        sdklog::setCallback(nullptr);
        instance() = nullptr;
    }
    SdkLogRecorder(const SdkLogRecorder&) = delete;
    SdkLogRecorder& operator=(const SdkLogRecorder&) = delete;

    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static SdkLogRecorder*& instance() {
        static SdkLogRecorder* current = nullptr;
        return current;
    }
    static void receive(int level, const char* text) {
        SdkLogRecorder* self = instance();
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(level, text);
    }

    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

#endif
