// Options: the command line of thermal-screen.
#ifndef THERMAL_SCREEN_OPTIONS_H
#define THERMAL_SCREEN_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "ScreeningSettings.h"
#include "app/Units.h"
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

// The reference source of the simulation's scripted scenario, in °C: a
// blackbody in the top right corner of the view.
constexpr ReferenceSource kSimulatedReference{150, 10, 35.0};

struct Options {
    // Units and judgement. Boundaries, offsets, margins and the reference's
    // temperature are in the unit of the readings; unset boundaries take the
    // screening's defaults in that unit. The boundaries judge the screening's
    // estimate, and the SDK's own readings too.
    int unitMode = 0;  // 0: °C and mm, 1: °F and inches
    std::optional<double> low, high, alert;
    double offset = 0.0;
    double emissivity = 0.98;

    // The screening: every figure of ScreeningSettings has an option; these
    // are given in the unit (temperatures, differences) and converted by
    // screening(). Its boundaries come from low, alert and high.
    ScreeningSettings screeningFigures;
    std::optional<ReferenceSource> reference;  // default in the simulation
    bool noReference = false;
    std::string scenarioFile;  // empty: the scripted visitors

    // Kiosk behaviour.
    double rangeMm = 700.0;  // the far end of the distance window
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
    std::string kioskId;  // empty: kioskIdFromHostName of this machine's name
    int keepDays = 30;
    std::optional<MqttUrl> mqtt;
    std::string mqttCaFile;
    std::string mqttCertFile, mqttKeyFile;  // --mqtt-cert: mutual TLS
    std::string mqttPasswordFile;
    int mqttKeepAliveS = 30;

    // Hardware selection.
    std::string cameraLib;  // empty: the stand-in camera library
    std::string sdkLib;     // empty: the SDK of this build
    std::string port;       // module device; empty: emulator or USB search
    bool noEmulator = false;
    bool simulateModule = false;

    // Kiosk screen in the browser (--serve [ADDR:]PORT and the --serve-*
    // options).
    std::optional<ServeAddress> serve;
    std::string serveToken;      // given on the command line
    std::string serveTokenFile;  // read from this owner-only file
    // neither: a random one is made at start
    int serveIdleS = 120;                   // an operator session ends after this long idle
    std::vector<std::string> serveHosts;    // more names to answer to
    std::string serveTlsCert, serveTlsKey;  // both set: HTTPS

    std::string configFile;  // the configuration file read; empty: none
    bool help = false;
    bool version = false;
    bool listPorts = false;  // list the serial ports and end

    // The three boundaries, unset ones at the screening's defaults in the unit.
    struct Boundaries {
        double low;
        double high;
        double alert;
    };
    Boundaries boundaries() const {
        const ScreeningSettings defaults;
        return {low.value_or(celsiusToUnit(defaults.lowC, unitMode)),
                high.value_or(celsiusToUnit(defaults.highC, unitMode)),
                alert.value_or(celsiusToUnit(defaults.elevatedC, unitMode))};
    }

    // The screening's settings in °C and millimetres. The reference source
    // is the one given, else in the simulation the default scenario's,
    // else none.
    ScreeningSettings screening() const;

    bool standInCamera() const { return cameraLib.empty(); }
    // The in-process module emulator serves the module link.
    bool emulatedModule() const {
        return port.empty() && !noEmulator && (standInCamera() || simulateModule);
    }

    // Every option taken, in order (the configuration file's, then the
    // command line's), as "--name=value" with secrets masked; and a short
    // hash of them that tells two kiosks' configurations apart.
    std::vector<std::string> given;
    std::string fingerprint() const;
};

// Parses the configuration file (--config FILE, else defaultConfig where it
// exists), then argv, which overrides it; throws AppError (usage) naming the
// offending argument, or the file and line. Main thread; it blocks for the
// read of the file.
Options parseOptions(int argc, char** argv, const std::string& defaultConfig = {});

// The --help text, naming the default configuration file.
std::string usageText(const std::string& defaultConfig);

// A --kiosk-id: 1 to 64 letters, digits, '-', '_' or '.' (one MQTT topic
// level and a file-name-safe word); throws AppError (usage) otherwise.
std::string parseKioskId(const std::string& text);

// The kiosk id a machine of this host name gets without --kiosk-id: the name
// under the same rules as --kiosk-id (other characters become '-', at most
// 64), "kiosk" when nothing is left.
std::string kioskIdFromHostName(const std::string& hostName);

}  // namespace screen

#endif
