// tcm-emulator: runs the module emulator on a fresh pty until SIGINT or
// SIGTERM. The first line on standard output names the device to open:
//   device: /dev/pts/N
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "ModuleEmulator.h"

namespace {

constexpr int kUsageError = 2;

const char* const kUsage =
    "usage: tcm-emulator [--pace] [--version TEXT] [--eeprom FILE]\n"
    "                    [--person nobody|DIST_MM|fail] [--period MS] [--beats MS]\n";

struct CommandLine {
    sim::ModuleEmulator::Options options;
    sim::Presence presence = sim::Presence::Nobody;
    int nDistanceMm = 0;
};

std::optional<int> parseCount(const std::string& strText) {
    char* pEnd = nullptr;
    const long nValue = std::strtol(strText.c_str(), &pEnd, 10);
    if (strText.empty() || *pEnd != '\0' || nValue < 0 || nValue > 65535) return std::nullopt;
    return static_cast<int>(nValue);
}

bool parsePerson(const std::string& strText, CommandLine& cmd) {
    if (strText == "nobody") {
        cmd.presence = sim::Presence::Nobody;
        return true;
    }
    if (strText == "fail") {
        cmd.presence = sim::Presence::Failure;
        return true;
    }
    const std::optional<int> distance = parseCount(strText);
    if (!distance) return false;
    cmd.presence = sim::Presence::Distance;
    cmd.nDistanceMm = *distance;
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
    if (strOption == "--person") return parsePerson(strValue, cmd);
    const std::optional<int> value = parseCount(strValue);
    if (!value) return false;
    (strOption == "--period" ? cmd.options.proximityPeriodMs : cmd.options.beatPeriodMs) = *value;
    return true;
}

// Parses the arguments; prints the reason and returns nothing on an error.
std::optional<CommandLine> parseArguments(int argc, char** argv) {
    CommandLine cmd;
    for (int i = 1; i < argc; ++i) {
        const std::string strOption = argv[i];
        if (strOption == "--pace") {
            cmd.options.pace = true;
            continue;
        }
        const bool bTakesValue = strOption == "--version" || strOption == "--eeprom" ||
                                 strOption == "--person" || strOption == "--period" ||
                                 strOption == "--beats";
        if (!bTakesValue) {
            std::cerr << "tcm-emulator: unknown option '" << strOption << "'\n" << kUsage;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            std::cerr << "tcm-emulator: option '" << strOption << "' needs a value\n" << kUsage;
            return std::nullopt;
        }
        const std::string strValue = argv[++i];
        if (!applyValue(strOption, strValue, cmd)) {
            std::cerr << "tcm-emulator: invalid value '" << strValue << "' for '" << strOption
                      << "'\n"
                      << kUsage;
            return std::nullopt;
        }
    }
    return cmd;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<CommandLine> cmd = parseArguments(argc, argv);
    if (!cmd) return kUsageError;

    // Block the stop signals before any thread starts, so that every thread
    // inherits the mask and only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::ModuleEmulator emulator(cmd->options);
    emulator.setPerson(cmd->presence, cmd->nDistanceMm);
    if (!emulator.start()) {
        std::cerr << "tcm-emulator: cannot open a pseudo-terminal\n";
        return EXIT_FAILURE;
    }
    std::cout << "device: " << emulator.devicePath() << std::endl;

    int nSignal = 0;
    sigwait(&stopSignals, &nSignal);
    emulator.stop();
    return EXIT_SUCCESS;
}
