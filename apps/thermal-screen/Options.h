// Options: the command line of thermal-screen.
#ifndef THERMAL_SCREEN_OPTIONS_H
#define THERMAL_SCREEN_OPTIONS_H

#include <optional>
#include <string>

#include "fleet/MqttUrl.h"

namespace screen {

// Offsets and serial to write to the module's EEPROM preset (--preset).
struct PresetValues {
    int offsetX = 0;
    int offsetY = 0;
    std::string serial;
};

// Where the kiosk screen is served; port 0 takes a free one.
struct ServeAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

struct Options {
    // Units and judgement. Boundaries and offset are in the unit of the
    // readings; unset boundaries take the SDK's defaults in that unit.
    int unitMode = 0;  // 0: °C and mm, 1: °F and inches
    std::optional<double> low, high, alert;
    double offset = 0.0;
    double emissivity = 0.98;

    // Kiosk behaviour.
    double rangeMm = 700.0;  // a visitor this close (or closer) is measured
    int tilt = 30;           // motor units from the limit place to the working position
    std::optional<PresetValues> preset;

    // Run.
    // The longest run with --duration; without it a run goes on until Ctrl-C.
    static constexpr double kMaxDurationS = 365.0 * 24 * 3600;
    std::optional<double> durationS;  // default: the scenario, or until Ctrl-C
    // Simulated unplug of the module and the camera, seconds into the
    // screening, and how long they stay unplugged.
    static constexpr double kMaxUnplugS = 60.0;
    std::optional<double> unplugAtS;
    double unplugForS = 3.0;
    int visitors = 3;                    // scripted visitors in the simulation
    std::string snapshotsDir;            // empty: no snapshots
    bool snapshotsElevatedOnly = false;  // --snapshots-only elevated
    std::string summaryFile;
    std::string updateFile;
    bool logFrames = false;

    // Records and fleet.
    std::string recordsFile = "thermal-screen.db";
    std::string kioskId;  // empty: the host name
    int keepDays = 30;
    std::optional<MqttUrl> mqtt;
    std::string mqttCaFile;
    std::string mqttPasswordFile;
    int mqttKeepAliveS = 30;

    // Hardware selection.
    std::string cameraLib;  // empty: the stand-in camera library
    std::string sdkLib;     // empty: the SDK of this build
    std::string port;       // module device; empty: emulator or USB search
    bool noEmulator = false;
    bool simulateModule = false;

    // Kiosk screen in the browser (--serve [ADDR:]PORT, --serve-token T).
    std::optional<ServeAddress> serve;
    std::string serveToken;  // empty: a random one is made at start

    bool help = false;
    bool listPorts = false;  // list the serial ports and end

    // The three boundaries, unset ones at the SDK's defaults in the unit.
    struct Boundaries {
        double low;
        double high;
        double alert;
    };
    Boundaries boundaries() const;

    bool standInCamera() const { return cameraLib.empty(); }
    // The in-process module emulator serves the module link.
    bool emulatedModule() const {
        return port.empty() && !noEmulator && (standInCamera() || simulateModule);
    }
};

// Parses argv; throws AppError (usage) naming the offending argument.
Options parseOptions(int argc, char** argv);

const char* usageText();

}  // namespace screen

#endif
