#ifndef TESTS_STDOUTCAPTURE_H
#define TESTS_STDOUTCAPTURE_H

#include <gtest/gtest.h>

#include <string>

// Captures the process's standard output from construction until text() (or
// the end of the scope, which discards what was captured).
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (m_bCapturing) testing::internal::GetCapturedStdout();
    }
    // Ends the capture and returns what was written; call at most once.
    std::string text() {
        m_bCapturing = false;
        return testing::internal::GetCapturedStdout();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

private:
    bool m_bCapturing = true;
};

#endif
