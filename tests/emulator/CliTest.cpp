/*
 * Runs the emulator program as a child process and judges it from outside, by its exit codes, its
 * lines on standard output and error, and the frames on the device it announces. EmulatorProcess
 * forks and executes the binary with its standard streams on pipes, and one LineReader per output
 * pipe cuts the bytes into lines. Tests that exchange frames wait for readDevice first and then
 * open the device as a SlaveLink, where reportArrives looks for a wanted report. Reads from the
 * pipes and the device have time limits, while signalAndWait blocks until the child has ended.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "ScratchFolder.h"
#include "SlaveLink.h"

namespace {

using namespace emutest;

// Lines from a pipe, each read within a timeout.
class LineReader {
public:
    explicit LineReader(int fd = -1) : m_fd(fd) {}
    ~LineReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The destructor closes the descriptor, so a copy would close the same one twice.
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    // Takes ownership of fd without closing a descriptor held before, so it belongs on a reader
    // still at -1, as in EmulatorProcess.
    void reset(int fd) { m_fd = fd; }

    // The next line without its line end; empty after the timeout or at EOF.
    std::string readLine(int nTimeoutMs = 5000) {
        // The deadline is fixed once, so a line that trickles in piece by piece cannot stretch the
        // timeout.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        size_t nEnd = 0;
        // One read may bring part of a line or several lines. What follows the first line end
        // stays in m_strPending, and later calls serve it from there before they touch the pipe.
        while ((nEnd = m_strPending.find('\n')) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                tEnd - std::chrono::steady_clock::now());
            pollfd pfd{m_fd, POLLIN, 0};
            char buffer[256];
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return {};
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // At EOF, text without a line end is not returned; it stays in m_strPending.
            if (n <= 0) return {};
            m_strPending.append(buffer, static_cast<size_t>(n));
        }
        std::string strLine = m_strPending.substr(0, nEnd);
        m_strPending.erase(0, nEnd + 1);
        return strLine;
    }

private:
    int m_fd;
    std::string m_strPending;
};

// The emulator program, started with arguments, its standard input, output
// and error on pipes.
class EmulatorProcess {
public:
    explicit EmulatorProcess(std::vector<std::string> vecArgs) {
        int fdsIn[2];
        int fdsOut[2];
        int fdsErr[2];
        // After this return m_pid is still -1, so the destructor kills and waits for nothing.
        if (pipe(fdsIn) != 0 || pipe(fdsOut) != 0 || pipe(fdsErr) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fdsIn[0], STDIN_FILENO);
            dup2(fdsOut[1], STDOUT_FILENO);
            dup2(fdsErr[1], STDERR_FILENO);
            // The child must drop its copy of fdsIn[1] above all: while it held that write end
            // itself, it would never see the end of its standard input.
            for (int fd : {fdsIn[0], fdsIn[1], fdsOut[0], fdsOut[1], fdsErr[0], fdsErr[1]})
                ::close(fd);
            // execv wants an array of writable char pointers closed by a null pointer. The
            // pointers lead into vecArgs, which is this constructor's own copy and is not changed
            // after they are taken.
            std::vector<char*> vecArgv{const_cast<char*>(TCM_EMULATOR_BINARY)};
            for (std::string& strArg : vecArgs) vecArgv.push_back(strArg.data());
            vecArgv.push_back(nullptr);
            execv(TCM_EMULATOR_BINARY, vecArgv.data());
            // Reached only when execv fails. _exit ends the child without running the exit
            // handlers inherited from the test program, and 127 differs from the codes the tests
            // expect.
            _exit(127);
        }
        // The parent gives up the child's ends; with its own copies of the write ends open, out()
        // and err() would not reach EOF when the child ends.
        for (int fd : {fdsIn[0], fdsOut[1], fdsErr[1]}) ::close(fd);
        m_fdIn = fdsIn[1];
        m_out.reset(fdsOut[0]);
        m_err.reset(fdsErr[0]);
    }
    ~EmulatorProcess() {
        closeInput();
        // Once the child has been waited for, its process id may belong to another process, so it
        // must not be signalled again. SIGKILL cannot be caught, which keeps the wait after it
        // short.
        if (m_pid > 0 && !m_bReaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    LineReader& out() { return m_out; }
    LineReader& err() { return m_err; }

    // The device named by the next "device: PATH" line, or empty.
    std::string readDevice() {
        const std::string strLine = m_out.readLine();
        // Looks at one line only and does not skip others. The cut drops the 8 characters of
        // "device: ", so "device: /dev/pts/3" gives "/dev/pts/3".
        return strLine.rfind("device: /dev/", 0) == 0 ? strLine.substr(8) : std::string();
    }

    void command(const std::string& strLine) const {
        const std::string strText = strLine + "\n";
        [[maybe_unused]] const ssize_t n = ::write(m_fdIn, strText.data(), strText.size());
    }
    void closeInput() {
        if (m_fdIn >= 0) ::close(m_fdIn);
        // The -1 makes a second call harmless; the destructor calls this again after a test has
        // closed the input.
        m_fdIn = -1;
    }

    void sendSignal(int nSignal) const { kill(m_pid, nSignal); }

    // Exit code (-1 when it ended by a signal) once it has ended within
    // nTimeoutMs, or nothing while it still runs.
    std::optional<int> waitExit(int nTimeoutMs) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        int nStatus = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs, so the loop asks again every 5
        // ms until the deadline.
        while (waitpid(m_pid, &nStatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= tEnd) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_bReaped = true;
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }

    // Exit code, or -1 when it ended by a signal.
    int signalAndWait(int nSignal) {
        // Signal 0 stands for no signal here: the call then just waits, without a time limit, for
        // the child to end by itself.
        if (nSignal != 0) kill(m_pid, nSignal);
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        m_bReaped = true;
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_fdIn = -1;
    LineReader m_out;
    LineReader m_err;
    bool m_bReaped = false;
};

// Reads reports until one carries the extra data, within a few hundred.
bool reportArrives(SlaveLink& link, const Bytes& vecExtra) {
    for (int i = 0; i < 300; ++i) {
        const std::optional<Bytes> vecFrame = link.readFrame();
        // Gives up as soon as one readFrame times out or the line hangs up. Frames of another kind
        // are passed over but count towards the 300.
        if (!vecFrame) return false;
        if (sim::frameSub(*vecFrame) == 0x78 && sim::frameExtra(*vecFrame) == vecExtra) return true;
    }
    return false;
}

TEST(EmulatorCli, RefusesUnknownOptionsAndBadValues) {
    // Only the first list names its type; the element type is deduced from it, and the bare brace
    // lists after it convert to that type.
    for (const std::vector<std::string>& vecArgs : {std::vector<std::string>{"--bogus"},
                                                    {"--period"},
                                                    {"--period", "soon"},
                                                    {"--person", "tall"},
                                                    {"--link", ""},
                                                    {"--period="},
                                                    {"--bogus=1"},
                                                    {"--pace=yes"}}) {
        EmulatorProcess process(vecArgs);
        EXPECT_EQ(process.signalAndWait(0), 2) << vecArgs.front();
    }
}

TEST(EmulatorCli, HelpPrintsTheUsageAndExitsAtOnce) {
    EmulatorProcess process({"--help"});
    EXPECT_EQ(process.out().readLine().rfind("usage: tcm-emulator", 0), 0u);
    EXPECT_EQ(process.signalAndWait(0), 0);
}

TEST(EmulatorCli, ReportsTheNearestOfOverlappingVisitors) {
    ScratchFolder folder("emulator-scenario");
    const std::string strScenario = folder.write(
        "two.txt",
        "visitor at=0 speed=0 to=900 stand=60\nvisitor at=0.5 speed=0 to=400 stand=1 x=30\n");
    EmulatorProcess process({"--period", "10", "--scenario", strScenario});
    SlaveLink link(process.readDevice());
    ASSERT_TRUE(link.isOpen());
    // The three searches read one stream in order, so the last can only be met by a report sent
    // after the 400 mm one. The distance is the last two bytes, high byte first: 0x0384 is 900 and
    // 0x0190 is 400.
    EXPECT_TRUE(reportArrives(link, hex("01 03 84")));  // 900 mm: alone
    EXPECT_TRUE(reportArrives(link, hex("01 01 90")));  // 400 mm: the nearer one came
    EXPECT_TRUE(reportArrives(link, hex("01 03 84")));  // and went
    EXPECT_EQ(process.signalAndWait(SIGTERM), 0);
}

// The world's truth on standard output: who is in front from when, with
// that visitor's oral temperature, so that a test can judge a screening.
TEST(EmulatorCli, TellsWhoIsInFrontAndTheirOralTemperature) {
    ScratchFolder folder("emulator-scenario");
    const std::string strScenario = folder.write(
        "truth.txt",
        "visitor at=0.3 speed=0 stand=0.4 oral=38.15\nvisitor at=1 speed=0 stand=0.3 canthus=36\n");
    EmulatorProcess process({"--scenario", strScenario});
    ASSERT_FALSE(process.readDevice().empty());
    // "truth: WHO in front at=T[ oral=C]": the moment within a tick or two.
    const struct {
        std::string strWho;
        // An arrival is the visitor's at, a departure is at plus stand: 0.3 + 0.4 = 0.7 and 1 +
        // 0.3 = 1.3.
        double atS;
        std::string strOral;
    } expected[] = {{"nobody", 0, ""},
                    {"visitor 1", 0.3, " oral=38.15"},
                    {"nobody", 0.7, ""},
                    {"visitor 2", 1.0, " oral=37.30"},  // canthus + 1.30
                    {"nobody", 1.3, ""}};
    for (const auto& e : expected) {
        const std::string strLine = process.out().readLine();
        const std::string strHead = "truth: " + e.strWho + " in front at=";
        // Must stop the test on a mismatch: after a timeout the line is empty, and the substr
        // below would throw.
        ASSERT_EQ(strLine.rfind(strHead, 0), 0u) << strLine;
        size_t nUsed = 0;
        const std::string strRest = strLine.substr(strHead.size());
        // stod stores in nUsed where the number ends, so for "0.3 oral=38.15" it is 3 and "
        // oral=38.15" is left to compare.
        EXPECT_NEAR(std::stod(strRest, &nUsed), e.atS, 0.1) << strLine;
        EXPECT_EQ(strRest.substr(nUsed), e.strOral) << strLine;
    }
    EXPECT_EQ(process.signalAndWait(SIGTERM), 0);
}

// Each refused file: one line naming the file and the fault, exit 2, and
// neither a FIFO without a writer nor an endless device holds it up.
TEST(EmulatorCli, RefusesBadScenarioFilesAtOnce) {
    ScratchFolder folder("emulator-scenario");
    const std::string strFifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const std::string strZero = (folder / "zero").string();
    ASSERT_EQ(symlink("/dev/zero", strZero.c_str()), 0);
    const struct {
        std::string strFile;
        std::string strError;
    } cases[] = {
        {strFifo, "cannot read " + strFifo + " (a regular file of at most 1 MiB)"},
        {strZero, "cannot read " + strZero + " (a regular file of at most 1 MiB)"},
        {folder.write("nul", std::string("visitor at=1\0\n", 14)), "line 1: a NUL byte"},
        {folder.write("hex", "\nvisitor at=0x10\n"),
         "line 2: key at: '0x10' is not a decimal number"},
        {folder.write("key", "visitor at=1 colour=red\n"), "line 1: key colour: unknown key"},
        {folder.write("temp", "visitor at=1 canthus=75\n"),
         "line 1: key canthus: 75 is outside 0..60 °C"},
    };
    for (const auto& c : cases) {
        EmulatorProcess process({"--scenario", c.strFile});
        // waitExit turns a hang into a failure after 5 seconds. The error line can still be read
        // afterwards, since a pipe keeps its data when the writer has ended.
        EXPECT_EQ(process.waitExit(5000), std::optional<int>(2)) << c.strFile;
        EXPECT_EQ(process.err().readLine(1000),
                  "tcm-emulator: scenario " + c.strFile + ": " + c.strError);
    }
}

TEST(EmulatorCli, StopsOnSigtermWhileLoadingAScenario) {
    ScratchFolder folder("emulator-scenario");
    const std::string strFifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    EmulatorProcess process({"--scenario", strFifo});
    process.sendSignal(SIGTERM);
    // Only the ending is checked, not the code: the signal may strike before the program has set
    // up any handling of it, and then waitExit gives -1, which also passes.
    EXPECT_TRUE(process.waitExit(5000));
}

// End of standard input ends the commands only: the emulator goes on.
TEST(EmulatorCli, ServesTheNamedDeviceUntilTerminated) {
    EmulatorProcess process({"--person", "300", "--period", "10", "--version", "2.1"});
    process.closeInput();
    SlaveLink link(process.readDevice());
    ASSERT_TRUE(link.isOpen());

    link.write(hex("7E 00 05 83 02 04 00 01 07"));
    std::optional<Bytes> vecFrame;
    // Reports keep arriving between request and answer, so frames are read until the one with sub
    // 0x04. Each report on the way must show 300 mm, which is 0x012C.
    do {
        vecFrame = link.readFrame();
        ASSERT_TRUE(vecFrame);
        if (sim::frameSub(*vecFrame) == 0x78) {
            EXPECT_EQ(sim::frameExtra(*vecFrame), hex("01 01 2C"));
        }
    } while (sim::frameSub(*vecFrame) != 0x04);
    // The version comes back as ASCII text: 32 2E 31 is "2.1".
    EXPECT_EQ(sim::frameExtra(*vecFrame), hex("32 2E 31"));

    // Exit code 0 shows that the program handled SIGTERM; death by the signal itself would give
    // -1.
    EXPECT_EQ(process.signalAndWait(SIGTERM), 0);
    EXPECT_TRUE(link.waitHangUp(2000));
}

// The GNU form --option=VALUE sets the same as --option VALUE.
TEST(EmulatorCli, TakesOptionValuesAfterAnEqualsSign) {
    EmulatorProcess process({"--person=300", "--period=10", "--version=2.1=b"});
    SlaveLink link(process.readDevice());
    ASSERT_TRUE(link.isOpen());
    EXPECT_TRUE(reportArrives(link, hex("01 01 2C")));
    link.write(hex("7E 00 05 83 02 04 00 01 07"));
    std::optional<Bytes> vecFrame;
    do {
        vecFrame = link.readFrame();
        ASSERT_TRUE(vecFrame);
    } while (sim::frameSub(*vecFrame) != 0x04);
    // Only the first equals sign separates name and value, so "--version=2.1=b" yields "2.1=b",
    // whose last two bytes are 3D 62.
    EXPECT_EQ(sim::frameExtra(*vecFrame), hex("32 2E 31 3D 62"));
    EXPECT_EQ(process.signalAndWait(SIGTERM), 0);
}

// With --quit-on-eof the end of standard input (its writer died) stops it.
TEST(EmulatorCli, QuitsAtTheEndOfItsInputWhenAsked) {
    EmulatorProcess process({"--quit-on-eof"});
    SlaveLink link(process.readDevice());
    ASSERT_TRUE(link.isOpen());
    // The input is closed only after the device is open; otherwise the emulator could be gone
    // before the test opened it.
    process.closeInput();
    EXPECT_TRUE(link.waitHangUp(2000));
    EXPECT_EQ(process.signalAndWait(0), 0);
}

TEST(EmulatorCli, FollowsCommandsOnStandardInput) {
    ScratchFolder folder("emulator-cli");
    const std::string strLink = (folder / "module").string();
    EmulatorProcess process({"--period", "10", "--link", strLink});
    const std::string strDevice = process.readDevice();
    ASSERT_EQ(linkTarget(strLink), strDevice);
    SlaveLink link(strLink);
    ASSERT_TRUE(link.isOpen());

    struct PersonCase {
        const char* szCommand;
        const char* szExtra;
    };
    for (const PersonCase& c :
         {PersonCase{"person 300", "01 01 2C"}, PersonCase{"fail", "02 00 00"},
          PersonCase{"  person   65535 ", "01 FF FF"}, PersonCase{"nobody", "00 00 00"}}) {
        process.command(c.szCommand);
        // Neighbouring cases expect different data, so a leftover report from the case before
        // cannot satisfy this one. 65535 is the largest distance two bytes hold, FF FF.
        EXPECT_TRUE(reportArrives(link, hex(c.szExtra))) << c.szCommand;
    }
    // Each bad line: one error line, and the emulator goes on.
    for (const char* szBad :
         {"person", "person 65536", "person -1", "person 300 400", "nobody now", "walk", "plug"}) {
        // "plug" is refused here because the emulator is still plugged in; 65536 is one more than
        // two bytes hold.
        process.command(szBad);
        EXPECT_NE(process.err().readLine(), "") << szBad;
    }
    process.command("unplug");
    EXPECT_TRUE(link.waitHangUp(2000));
    process.command("plug");
    const std::string strNewDevice = process.readDevice();
    ASSERT_NE(strNewDevice, "");
    EXPECT_NE(strNewDevice, strDevice);  // the old slave is still open here
    EXPECT_EQ(linkTarget(strLink), strNewDevice);
    SlaveLink relinked(strLink);
    ASSERT_TRUE(relinked.isOpen());
    // The state set before the unplugging, "nobody", still holds on the new device.
    EXPECT_TRUE(reportArrives(relinked, hex("00 00 00")));

    process.command("quit");
    // Waiting for the exit first makes sure that the removal of the link is over before it is
    // checked.
    EXPECT_EQ(process.signalAndWait(0), 0);
    EXPECT_TRUE(relinked.waitHangUp(2000));
    EXPECT_EQ(linkTarget(strLink), "");  // removed on the way out
}

}  // namespace
