// tcm-emulator: runs the module emulator on a fresh pty until SIGINT, SIGTERM
// or the command quit. The first line on standard output names the device to
// open, and every plug back names the new one:
//   device: /dev/pts/N
// A scenario's truth goes there too: "truth: visitor N in front at=T oral=C".
// Standard input takes commands, one a line (see kUsage). End of input ends
// the command mode only: the emulator goes on until a stop signal, so that it
// runs the same with its input closed or at /dev/null; with --quit-on-eof it
// stops there, so that a parent holding the input's other end takes the
// emulator with it however the parent ends.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EmulatorSink.h"
#include "ModuleEmulator.h"
#include "ScenarioPlayer.h"

namespace {

constexpr int kUsageError = 2;

const char* const kUsage =
    "usage: tcm-emulator [--pace] [--quit-on-eof] [--version TEXT] [--eeprom FILE]\n"
    "                    [--link PATH] [--person nobody|DIST_MM|fail] [--period MS]\n"
    "                    [--beats MS] [--latency-timer MS] [--scenario FILE [--epoch NS]]\n"
    "       tcm-emulator --help\n"
    "Emulates the accessory's module board on a pseudo-terminal and prints\n"
    "'device: PATH' for the host to open. --link keeps a symbolic link at PATH\n"
    "pointing at the current device. --latency-timer holds the module's bytes\n"
    "as an FTDI adapter does: until 62 have gathered or MS ran out (0 = off).\n"
    "--scenario plays a scenario file on the sensor (the nearest visitor) and the\n"
    "plug, timed from --epoch, a CLOCK_MONOTONIC instant in nanoseconds (default:\n"
    "the emulator's start); the stand-in camera plays the same file.\n"
    "Scenario format: a regular file of at most 1 MiB, one item a line, '#' starts\n"
    "a comment; numbers are plain decimals; seconds since the epoch, millimetres,\n"
    "degrees Celsius (0..60):\n"
    "  visitor at=T [canthus=C] [forehead=C] [skin=C] [oral=C] [warming=C_PER_MIN]\n"
    "          [glasses=yes|no] [mask=yes|no] [hat=yes|no] [fringe=yes|no] [yaw=DEG]\n"
    "          [x=COL] [y=ROW | height=MM] [exit=left|right] [from=MM] [to=MM]\n"
    "          [speed=MM_PER_S] [stand=S] [emissivity=E]\n"
    "      appears at T at `from` (1500), walks at `speed` (500; 0: appears at\n"
    "      `to`) to `to` (600), stands `stand` seconds (3), goes (exit: out of the\n"
    "      frame sideways in 2 s). canthus: inner canthi (35.59); forehead (skin,\n"
    "      its older name): canthus - 1.25 (and canthus = forehead + 1.25 when only\n"
    "      the forehead is given); warming: every skin temperature changes by this\n"
    "      a minute after arrival; oral: the visitor's own (canthus + 1.30), told as\n"
    "      the truth; glasses: cold lenses cover the canthi; mask over nose and\n"
    "      mouth; hat or fringe over the forehead; yaw: head turned; x: the face's\n"
    "      column at 550 mm (79.5); y: its row at 550 mm, or height: the visitor's\n"
    "      (camera at 1600 mm); emissivity of the skin (0.98).\n"
    "      Overlapping visitors are all in view (at most 32); the nearest is in front.\n"
    "  object at=T [until=T] temp=C x=COL y=ROW w=PX h=PX [distance=MM] [emissivity=E]\n"
    "                                 a warm thing: a cup, a phone, a radiator\n"
    "  reference temp=C x=COL y=ROW [distance=MM] [emissivity=E]\n"
    "                                 a blackbody patch on the 160 x 120 grid\n"
    "  reference at=T [temp=C] [ramp=S] [x=COL] [y=ROW] [distance=MM]\n"
    "                                 the reference changed from T on\n"
    "  camera [noise=C] [blur=PX] [fpn=C] [ffc=C] [seed=N]\n"
    "                                 the camera's noise, blur, fixed pattern and\n"
    "                                 offset step at a flat-field correction\n"
    "  sensor [noise=MM] [dropout=P] [cone=DEG] [seed=N]\n"
    "                                 the proximity sensor's noise, dropouts, cone\n"
    "  drift at=T rate=C_PER_MIN      from T every camera reading is off by\n"
    "                                 rate x minutes since T\n"
    "  still FILE at=T [until=T]      the camera sees a real temperature map\n"
    "                                 (16-bit PGM in 1/100 K) instead\n"
    "  unplug camera|module at=T\n"
    "  plug camera|module at=T\n"
    "While a scenario plays, every change of who is in front is printed:\n"
    "  truth: visitor N in front at=T oral=C   or   truth: nobody in front at=T\n"
    "A bad line is refused as 'line N: key K: reason' and nothing starts.\n"
    "Commands on standard input, one a line:\n"
    "  person DIST_MM   somebody at DIST_MM millimetres (0..65535)\n"
    "  nobody           nobody in front of the sensor\n"
    "  fail             the sensor reports a failure\n"
    "  unplug           the module unplugged: the host sees a hang-up\n"
    "  plug             plugged back on a new device (printed as above)\n"
    "  quit             stop the emulator\n"
    "End of input ends the commands, not the emulator (with --quit-on-eof it\n"
    "stops it too); SIGINT or SIGTERM stops it.\n"
    "Options take their value as the next argument or as --option=VALUE.\n";

struct CommandLine {
    sim::ModuleEmulator::Options options;
    sim::Presence presence = sim::Presence::Nobody;
    int nDistanceMm = 0;
    bool bHelp = false;
    bool bQuitOnEof = false;
    std::string strScenario;
    int64_t nEpochNs = 0;
};

std::optional<int> parseCount(const std::string& strText) {
    char* pEnd = nullptr;
    const long nValue = std::strtol(strText.c_str(), &pEnd, 10);
    if (strText.empty() || *pEnd != '\0' || nValue < 0 || nValue > 65535) return std::nullopt;
    return static_cast<int>(nValue);
}

bool parsePerson(const std::string& strText, sim::Presence& presence, int& nDistanceMm) {
    if (strText == "nobody") {
        presence = sim::Presence::Nobody;
        return true;
    }
    if (strText == "fail") {
        presence = sim::Presence::Failure;
        return true;
    }
    const std::optional<int> distance = parseCount(strText);
    if (!distance) return false;
    presence = sim::Presence::Distance;
    nDistanceMm = *distance;
    return true;
}

// Applies one option that takes a value; false when the value is invalid.
bool applyValue(const std::string& strOption, const std::string& strValue, CommandLine& cmd) {
    if (strOption == "--version") {
        cmd.options.version = strValue;
        return true;
    }
    if (strOption == "--eeprom") {
        cmd.options.eepromFile = strValue;
        return true;
    }
    if (strOption == "--link") {
        cmd.options.linkPath = strValue;
        return !strValue.empty();
    }
    if (strOption == "--person") return parsePerson(strValue, cmd.presence, cmd.nDistanceMm);
    if (strOption == "--scenario") {
        cmd.strScenario = strValue;
        return !strValue.empty();
    }
    if (strOption == "--epoch") {
        char* pEnd = nullptr;
        cmd.nEpochNs = std::strtoll(strValue.c_str(), &pEnd, 10);
        return !strValue.empty() && *pEnd == '\0' && cmd.nEpochNs > 0;
    }
    const std::optional<int> value = parseCount(strValue);
    if (!value) return false;
    if (strOption == "--period")
        cmd.options.proximityPeriodMs = *value;
    else if (strOption == "--beats")
        cmd.options.beatPeriodMs = *value;
    else
        cmd.options.latencyTimerMs = *value;
    return true;
}

bool takesValue(const std::string& strOption) {
    for (const char* szOption : {"--version", "--eeprom", "--link", "--person", "--period",
                                 "--beats", "--latency-timer", "--scenario", "--epoch"})
        if (strOption == szOption) return true;
    return false;
}

// The field of an option without a value; null when strOption is none.
bool* flagField(const std::string& strOption, CommandLine& cmd) {
    if (strOption == "--pace") return &cmd.options.pace;
    if (strOption == "--help") return &cmd.bHelp;
    if (strOption == "--quit-on-eof") return &cmd.bQuitOnEof;
    return nullptr;
}

// Parses the arguments; prints the reason and returns nothing on an error.
std::optional<CommandLine> parseArguments(int argc, char** argv) {
    CommandLine cmd;
    for (int i = 1; i < argc; ++i) {
        std::string strOption = argv[i];
        if (bool* pFlag = flagField(strOption, cmd)) {
            *pFlag = true;
            continue;
        }
        // --option=VALUE, the GNU form, as well as --option VALUE.
        const size_t nEquals = strOption.find('=');
        std::optional<std::string> inlineValue;
        if (strOption.rfind("--", 0) == 0 && nEquals != std::string::npos) {
            inlineValue = strOption.substr(nEquals + 1);
            strOption.erase(nEquals);
        }
        if (!takesValue(strOption)) {
            std::cerr << "tcm-emulator: unknown option '" << strOption << "'\n" << kUsage;
            return std::nullopt;
        }
        if (!inlineValue && i + 1 >= argc) {
            std::cerr << "tcm-emulator: option '" << strOption << "' needs a value\n" << kUsage;
            return std::nullopt;
        }
        const std::string strValue = inlineValue ? *inlineValue : argv[++i];
        if (!applyValue(strOption, strValue, cmd)) {
            std::cerr << "tcm-emulator: invalid value '" << strValue << "' for '" << strOption
                      << "'\n"
                      << kUsage;
            return std::nullopt;
        }
    }
    return cmd;
}

void announce(const sim::ModuleEmulator& emulator) {
    std::cout << "device: " << emulator.devicePath() << std::endl;
}

// The world's truth: who is in front from now on, and that visitor's oral
// temperature.
void tellFront(const world::WorldState& state) {
    char line[96];
    if (state.front > 0)
        std::snprintf(line, sizeof line, "truth: visitor %d in front at=%.3f oral=%.2f", state.front,
                      state.atS, state.frontOralC);
    else
        std::snprintf(line, sizeof line, "truth: nobody in front at=%.3f", state.atS);
    std::cout << line << std::endl;
}

void plugBack(sim::ModuleEmulator& emulator) {
    if (emulator.isRunning())
        std::cerr << "tcm-emulator: already plugged in\n";
    else if (emulator.plugBack())
        announce(emulator);
    else
        std::cerr << "tcm-emulator: cannot open a pseudo-terminal or make the link\n";
}

// Carries out a command without argument; false when there is no such one.
bool runBareCommand(const std::string& strCommand, sim::ModuleEmulator& emulator, bool& bQuit) {
    if (strCommand == "nobody")
        emulator.setPerson(sim::Presence::Nobody);
    else if (strCommand == "fail")
        emulator.setPerson(sim::Presence::Failure);
    else if (strCommand == "unplug")
        emulator.unplug();
    else if (strCommand == "plug")
        plugBack(emulator);
    else if (strCommand == "quit")
        bQuit = true;
    else
        return false;
    return true;
}

// Carries out one command line; false for quit. A line that is no command
// prints one line on standard error and changes nothing.
bool runCommand(const std::string& strLine, sim::ModuleEmulator& emulator) {
    std::istringstream in(strLine);
    std::vector<std::string> vecWords;
    for (std::string strWord; in >> strWord;) vecWords.push_back(strWord);
    if (vecWords.empty()) return true;
    bool bQuit = false;
    const std::optional<int> distance =
        vecWords.size() == 2 && vecWords[0] == "person" ? parseCount(vecWords[1]) : std::nullopt;
    if (distance)
        emulator.setPerson(sim::Presence::Distance, *distance);
    else if (vecWords.size() != 1 || !runBareCommand(vecWords[0], emulator, bQuit))
        std::cerr << "tcm-emulator: unknown command '" << strLine << "'\n";
    return !bQuit;
}

// Splits what arrived on standard input into lines and runs them; false once
// quit was given.
class CommandReader {
public:
    explicit CommandReader(sim::ModuleEmulator& emulator) : m_emulator(emulator) {}

    // Reads what standard input holds; false on quit. Sets bEnded at the end
    // of input (a last line without its line end still runs).
    bool readAvailable(bool& bEnded) {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        bEnded = n <= 0;
        if (n > 0) m_strPending.append(buffer, static_cast<size_t>(n));
        if (bEnded && !m_strPending.empty()) m_strPending += '\n';
        size_t nEnd = 0;
        while ((nEnd = m_strPending.find('\n')) != std::string::npos) {
            const std::string strLine = m_strPending.substr(0, nEnd);
            m_strPending.erase(0, nEnd + 1);
            if (!runCommand(strLine, m_emulator)) return false;
        }
        return true;
    }

private:
    sim::ModuleEmulator& m_emulator;
    std::string m_strPending;
};

// Serves commands and waits for a stop signal; returns when either says stop.
void serve(sim::ModuleEmulator& emulator, int fdSignals, bool bQuitOnEof) {
    CommandReader reader(emulator);
    pollfd fds[2] = {{fdSignals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & POLLIN) return;
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        bool bEnded = false;
        if (!reader.readAvailable(bEnded)) return;
        if (bEnded && bQuitOnEof) return;
        if (bEnded) fds[1].fd = -1;  // poll ignores it from now on
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<CommandLine> cmd = parseArguments(argc, argv);
    if (!cmd) return kUsageError;
    if (cmd->bHelp) {
        std::cout << kUsage;
        return EXIT_SUCCESS;
    }

    // Block the stop signals before any thread starts, so that every thread
    // inherits the mask and only the signal descriptor below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int fdSignals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (fdSignals < 0) {
        std::cerr << "tcm-emulator: cannot wait for signals\n";
        return EXIT_FAILURE;
    }

    std::optional<world::Scenario> scenario;
    if (!cmd->strScenario.empty()) {
        std::string strError;
        scenario = world::Scenario::load(cmd->strScenario, strError);
        if (!scenario) {
            std::cerr << "tcm-emulator: scenario " << cmd->strScenario << ": " << strError << "\n";
            return kUsageError;
        }
    }

    sim::ModuleEmulator emulator(cmd->options);
    emulator.setPerson(cmd->presence, cmd->nDistanceMm);
    if (!emulator.start()) {
        std::cerr << "tcm-emulator: cannot open a pseudo-terminal or make the link\n";
        return EXIT_FAILURE;
    }
    announce(emulator);
    sim::EmulatorSink sink(emulator, [&emulator] { announce(emulator); }, tellFront);
    std::optional<world::ScenarioPlayer> player;
    if (scenario)
        player.emplace(std::move(*scenario),
                       cmd->nEpochNs ? cmd->nEpochNs : world::monotonicNowNs(), sink);
    serve(emulator, fdSignals, cmd->bQuitOnEof);
    player.reset();
    emulator.stop();
    ::close(fdSignals);
    return EXIT_SUCCESS;
}
