// A host process that ends while the SDK runs ends cleanly: exit-host
// (exit_host.c) starts the SDK on an emulated module and the stand-in camera
// and leaves with the reader, the event thread and the frame stream busy,
// by returning from main or by exit() on another thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ModuleEmulator.h"

extern char** environ;

namespace {

constexpr int RUNS = 200;
constexpr int AT_ONCE = 20;  // runs in parallel, each on an emulator of its own

struct Ends {
    int clean = 0;
    int failed = 0;    // exit status other than 0
    int signaled = 0;  // ended by a signal (an abort among them)
    int aborted = 0;
};

pid_t spawnHost(const std::string& port, const char* how) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(EXIT_HOST_PATH), const_cast<char*>(port.c_str()),
                    const_cast<char*>(how), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, EXIT_HOST_PATH, &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void count(int status, Ends& ends) {
    if (WIFSIGNALED(status)) {
        ++ends.signaled;
        if (WTERMSIG(status) == SIGABRT) ++ends.aborted;
    } else if (WEXITSTATUS(status) != 0) {
        ++ends.failed;
    } else {
        ++ends.clean;
    }
}

class ProcessExit : public testing::TestWithParam<const char*> {};

TEST_P(ProcessExit, EveryRunEndsCleanly) {
    std::vector<std::unique_ptr<sim::ModuleEmulator>> modules;
    std::vector<std::string> ports;
    for (int i = 0; i < AT_ONCE; ++i) {
        sim::ModuleEmulator::Options options;
        options.proximityPeriodMs = 20;
        options.linkPath =
            "/tmp/thermal-exit-" + std::to_string(getpid()) + "-" + std::to_string(i);
        ports.push_back(options.linkPath);
        modules.push_back(std::make_unique<sim::ModuleEmulator>(options));
        ASSERT_TRUE(modules.back()->start());
    }
    Ends ends;
    for (int done = 0; done < RUNS; done += AT_ONCE) {
        std::vector<pid_t> hosts;
        for (const std::string& port : ports) hosts.push_back(spawnHost(port, GetParam()));
        for (pid_t pid : hosts) {
            int status = 0;
            ASSERT_GT(pid, 0);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            count(status, ends);
        }
    }
    EXPECT_EQ(ends.clean, RUNS);
    EXPECT_EQ(ends.aborted, 0);
    EXPECT_EQ(ends.signaled, 0);
    EXPECT_EQ(ends.failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Leaving, ProcessExit, testing::Values("return", "thread"));

}  // namespace
