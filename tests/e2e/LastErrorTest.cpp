// The last error of a failed Start, each from a real cause, and the text
// getter's contract.
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "E2eSupport.h"

namespace {

// Reads the calling thread's last error. The buffer starts zeroed and the getter ends what it
// writes with a zero inside the given size, so a text of 512 characters or more comes back cut to
// 511.
std::string lastErrorText() {
    char buffer[512] = {};
    GetLastErrorText(buffer, sizeof buffer);
    return buffer;
}

// Unlike e2e::WithModule, this fixture starts the emulator but neither sets the port nor calls
// Start: each test picks its own path and camera state and makes the Start whose outcome it
// examines.
class LastError : public ::testing::Test {
protected:
    LastError() : m_module(quietOptions()) {}
    static sim::ModuleEmulator::Options quietOptions() {
        sim::ModuleEmulator::Options options;
        options.proximityPeriodMs = 0;
        return options;
    }
    void SetUp() override {
        magsim_reset();
        magsim_set_auto_frames(0);
        ASSERT_TRUE(m_module.start());
    }
    void TearDown() override {
        Stop();
        // Replaces the path the test chose, which would otherwise stay in force for whatever runs
        // next in this process.
        SetModulePort(nullptr);
        magsim_reset();
    }
    sim::ModuleEmulator m_module;
};

// The failing Start comes first so that there is an error to clear; the checks of code and text
// before the second Start prove that it was set.
TEST_F(LastError, ASucceedingStartClearsIt) {
    SetModulePort("/nonexistent/ttyUSB9");
    ASSERT_FALSE(Start());
    EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_PORT_UNAVAILABLE);
    EXPECT_NE(lastErrorText().find("/nonexistent/ttyUSB9"), std::string::npos);
    SetModulePort(m_module.devicePath().c_str());
    ASSERT_TRUE(Start());
    EXPECT_EQ(GetLastErrorCode(), THERMAL_OK);
    EXPECT_EQ(lastErrorText(), "");
}

// A path that opens but is no terminal (a regular file) says so; a missing
// one keeps its own cause. Both leave the port unavailable.
TEST_F(LastError, APortThatIsNoSerialPortSaysSo) {
    const struct {
        const char* path;
        const char* cause;
    } cases[] = {
        {"/etc/passwd", "(not a serial port)"},
        {"/nonexistent/ttyUSB9", "(missing, unplugged or in use by another program)"},
    };
    for (const auto& c : cases) {
        SetModulePort(c.path);
        ASSERT_FALSE(Start());
        EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_PORT_UNAVAILABLE);
        EXPECT_NE(lastErrorText().find(std::string(c.path) + " cannot be opened " + c.cause),
                  std::string::npos)
            << lastErrorText();
        // Ends the failed attempt before the next path is tried, so that both cases begin from a
        // stopped SDK.
        Stop();
    }
}

// The second thread never called Start, so it must read THERMAL_OK while this thread keeps its
// failure. The initial -1 shows that the value really came from the getter, and join makes reading
// it here free of a race.
TEST_F(LastError, IsPerThread) {
    SetModulePort("/nonexistent/ttyUSB9");
    ASSERT_FALSE(Start());
    int other = -1;
    std::thread([&other] { other = GetLastErrorCode(); }).join();
    EXPECT_EQ(other, THERMAL_OK);
    EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_PORT_UNAVAILABLE);
}

// With both causes present the code can name only one, and the camera takes precedence; the text
// carries both.
TEST_F(LastError, NoCameraAndNoModuleNamesBoth) {
    magsim_set_camera_count(0);
    SetModulePort("/nonexistent/ttyUSB9");
    ASSERT_FALSE(Start());
    EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_NO_CAMERA);
    const std::string text = lastErrorText();
    EXPECT_NE(text.find("Camera:"), std::string::npos) << text;
    EXPECT_NE(text.find("Module:"), std::string::npos) << text;
}

// Start fails as a whole although the module's half succeeded: the link stays open and the error
// speaks of the camera alone.
TEST_F(LastError, NoCameraWithTheModuleWorking) {
    magsim_set_unplugged(1);
    SetModulePort(m_module.devicePath().c_str());
    ASSERT_FALSE(Start());
    EXPECT_TRUE(IsTCMOpen());
    EXPECT_EQ(GetLastErrorCode(), THERMAL_ERROR_NO_CAMERA);
}

// Tests run as root: a child process drops to an unprivileged user and
// starts on a pseudo-terminal only root may open. The child is forked before
// this process starts any thread.
TEST(LastErrorOfAPort, NotPermittedGivesTheDialoutHint) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    // Looked up before the fork; the child inherits a copy of the entry and needs no lookup of its
    // own.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(chown(name, 0, 0), 0);
    ASSERT_EQ(chmod(name, 0600), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Emptying the supplementary groups keeps an inherited one from granting access to
        // a device.
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0)
            _exit(90);
        SetModulePort(name);
        const bool started = Start();
        const std::string report = std::to_string(GetLastErrorCode()) + " " + lastErrorText();
        // The child reports through the pipe and its exit status: 90 for a failed drop of rights,
        // 91 for a failed write, 92 for a Start that wrongly succeeded. _exit keeps it from
        // running the exit handlers it shares with the parent.
        if (write(pipeFds[1], report.data(), report.size()) < 0) _exit(91);
        _exit(started ? 92 : 0);
    }
    // The parent's copy of the write end has to go, or the read loop below would never see the end
    // of the data.
    close(pipeFds[1]);
    std::string report;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0) report.append(chunk, got);
    close(pipeFds[0]);
    close(slave);
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Two characters hold one digit and the space after it, so this comparison works only while
    // the error code has a single digit.
    EXPECT_EQ(report.substr(0, 2), std::to_string(THERMAL_ERROR_PORT_NOT_PERMITTED) + " ");
    EXPECT_NE(report.find("dialout"), std::string::npos) << report;
    EXPECT_NE(report.find("udev"), std::string::npos) << report;
}

TEST_F(LastError, TextGetterWritesAtMostSizeBytesAndReturnsTheFullLength) {
    SetModulePort("/nonexistent/ttyUSB9");
    ASSERT_FALSE(Start());
    const std::string full = lastErrorText();
    const int length = static_cast<int>(full.size());
    ASSERT_GT(length, 10);
    char buffer[8];
    // The filler makes untouched bytes visible. A null buffer, size 0 and a negative size write
    // nothing yet return the full length. Size 5 gives four characters and a zero at index 4,
    // leaving index 5 as it was; size 1 has room for the zero only.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetLastErrorText(nullptr, 100), length);
    EXPECT_EQ(GetLastErrorText(buffer, 0), length);
    EXPECT_EQ(GetLastErrorText(buffer, -3), length);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(GetLastErrorText(buffer, 5), length);
    EXPECT_EQ(std::string(buffer), full.substr(0, 4));
    EXPECT_EQ(buffer[5], '#');
    EXPECT_EQ(GetLastErrorText(buffer, 1), length);
    EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
