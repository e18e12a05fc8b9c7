// AppError: a failure that ends the program with a one-line message on
// standard error and an exit code (main() catches it).
#ifndef THERMAL_SCREEN_APPERROR_H
#define THERMAL_SCREEN_APPERROR_H

#include <stdexcept>
#include <string>

namespace screen {

constexpr int kExitRuntimeError = 1;  // a library, device or file failed
constexpr int kExitUsageError = 2;    // the command line is wrong

class AppError : public std::runtime_error {
public:
    AppError(int exitCode, const std::string& message)
        : std::runtime_error(message), m_exitCode(exitCode) {}
    int exitCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

// Shorthands for the two kinds of failure.
inline AppError usageError(const std::string& message) { return {kExitUsageError, message}; }
inline AppError runtimeError(const std::string& message) { return {kExitRuntimeError, message}; }

}  // namespace screen

#endif
