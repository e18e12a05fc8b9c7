// An allocation that fails inside an exported function gives the function's
// failure and the last error THERMAL_ERROR_INTERNAL; the host goes on.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ThermalSDK.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr size_t kImageBytes = size_t{1} << 30;

// The process's address space now, in bytes.
size_t addressSpace() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// In a child process: a 1 GiB image (untouched zero pages) is handed to
// SetFirmwareData, whose copy cannot be had under the address space limit.
// The first call also constructs the controller under the limit.
int copyAHugeImageUnderALimit() {
    void* image = mmap(nullptr, kImageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (image == MAP_FAILED) return 10;
    const rlim_t limit = addressSpace() + (size_t{256} << 20);
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) return 11;
    SetFirmwareData(static_cast<const unsigned char*>(image), static_cast<int>(kImageBytes));
    return GetLastErrorCode() == THERMAL_ERROR_INTERNAL ? 0 : 12;
}

// In a child process: with no address space left to grow into, the first
// call has to construct the controller and cannot.
int readAMapWithNoRoomLeft() {
    const rlim_t limit = addressSpace();
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) return 11;
    int32_t map[1];
    if (ReadTemperatureMap(map, 1) != -1) return 12;
    return GetLastErrorCode() == THERMAL_ERROR_INTERNAL ? 0 : 13;
}

// Runs body in a forked child; the child's exit status, or a failure when
// a signal ended it.
void expectChildPasses(int (*body)()) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(body());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(NoThrow, AFailedAllocationIsAFailureNotATerminatedHost) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more than the limit allows";
    expectChildPasses(copyAHugeImageUnderALimit);
    expectChildPasses(readAMapWithNoRoomLeft);
}

}  // namespace
