#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "SlaveLink.h"

namespace {

using namespace emutest;

// The emulator program, started with arguments and its standard output on
// a pipe.
class EmulatorProcess {
public:
    explicit EmulatorProcess(std::vector<std::string> vecArgs) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> vecArgv{const_cast<char*>(TCM_EMULATOR_BINARY)};
            for (std::string& strArg : vecArgs) vecArgv.push_back(strArg.data());
            vecArgv.push_back(nullptr);
            execv(TCM_EMULATOR_BINARY, vecArgv.data());
            _exit(127);
        }
        ::close(fds[1]);
        m_pOut = fdopen(fds[0], "r");
    }
    ~EmulatorProcess() {
        if (m_pid > 0 && !m_bReaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_pOut) fclose(m_pOut);
    }

    std::string readLine() {
        char szLine[256] = {};
        if (!m_pOut || !fgets(szLine, sizeof szLine, m_pOut)) return {};
        return szLine;
    }

    // Exit code, or -1 when it ended by a signal.
    int signalAndWait(int nSignal) {
        if (nSignal != 0) kill(m_pid, nSignal);
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        m_bReaped = true;
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_pOut = nullptr;
    bool m_bReaped = false;
};

TEST(EmulatorCli, RefusesUnknownOptionsAndBadValues) {
    for (const std::vector<std::string>& vecArgs : {std::vector<std::string>{"--bogus"},
                                                    {"--period"},
                                                    {"--period", "soon"},
                                                    {"--person", "tall"}}) {
        EmulatorProcess process(vecArgs);
        EXPECT_EQ(process.signalAndWait(0), 2) << vecArgs.front();
    }
}

TEST(EmulatorCli, ServesTheNamedDeviceUntilTerminated) {
    EmulatorProcess process({"--person", "300", "--period", "10", "--version", "2.1"});
    const std::string strLine = process.readLine();
    ASSERT_EQ(strLine.rfind("device: /dev/", 0), 0u) << strLine;
    SlaveLink link(strLine.substr(8, strLine.size() - 9));
    ASSERT_TRUE(link.isOpen());

    link.write(hex("7E 00 05 83 02 04 00 01 07"));
    std::optional<Bytes> vecFrame;
    do {
        vecFrame = link.readFrame();
        ASSERT_TRUE(vecFrame);
        if (sim::frameSub(*vecFrame) == 0x78) {
            EXPECT_EQ(sim::frameExtra(*vecFrame), hex("01 01 2C"));
        }
    } while (sim::frameSub(*vecFrame) != 0x04);
    EXPECT_EQ(sim::frameExtra(*vecFrame), hex("32 2E 31"));

    EXPECT_EQ(process.signalAndWait(SIGTERM), 0);
    EXPECT_TRUE(link.waitHangUp(2000));
}

}  // namespace
