#include "app/Options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

#include "ThermalSDK.h"
#include "app/AppError.h"
#include "app/TextEscape.h"
#include "app/Units.h"
#include "web/OperatorToken.h"

namespace screen {

namespace {

// The values an option takes: from low to high, low itself excluded when
// lowOpen. Every bound is finite, so NaN and the infinities never pass.
struct Range {
    double low;
    double high;
    bool lowOpen = false;
};

std::string describe(const Range& range) {
    std::ostringstream text;
    text << std::setprecision(12) << (range.lowOpen ? "(" : "[") << range.low << ", " << range.high
         << "]";
    return text.str();
}

double parseNumber(const std::string& option, const std::string& text, const Range& range) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        throw usageError("invalid number '" + text + "' for " + option);
    const bool above = range.lowOpen ? value > range.low : value >= range.low;
    if (!(above && value <= range.high))
        throw usageError("invalid value '" + text + "' for " + option + ": it must lie in " +
                         describe(range));
    return value;
}

int parseInteger(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        throw usageError("invalid value '" + text + "' for " + option + " (" + std::to_string(low) +
                         ".." + std::to_string(high) + ")");
    return static_cast<int>(value);
}

// Body temperatures in °C or °F, and the correction added to readings.
constexpr Range kBoundaryRange{0.0, 150.0};
// The screening's figures: site offsets and margins are temperature
// differences; times in seconds; distances in millimetres.
constexpr Range kSiteOffsetRange{-10.0, 10.0};
constexpr Range kMarginRange{0.0, 10.0, true};
constexpr Range kReferenceStableRange{0.0, 5.0, true};
constexpr Range kWarmUpRange{0.0, 7200.0};
constexpr Range kShortTimeRange{0.0, 60.0, true};
constexpr Range kRetryRange{0.0, 600.0, true};
constexpr Range kBaselineResetRange{0.0, 86400.0, true};
constexpr Range kOffsetRange{-20.0, 20.0};
constexpr Range kEmissivityRange{0.0, 1.0, true};
constexpr Range kRangeMmRange{0.0, 10000.0, true};
constexpr Range kDurationRange{0.0, Options::kMaxDurationS, true};
constexpr Range kUnplugAtRange{0.0, Options::kMaxDurationS};
constexpr Range kUnplugForRange{0.0, Options::kMaxUnplugS, true};

DecisionRule parseRule(const std::string& text) {
    if (text == "absolute") return DecisionRule::Absolute;
    if (text == "relative") return DecisionRule::Relative;
    throw usageError("invalid rule '" + text + "' for --rule (absolute or relative)");
}

// "COL,ROW,C": a grid pixel and the set temperature (in the unit).
ReferenceSource parseReference(const std::string& text) {
    std::istringstream in(text);
    std::string x, y, c;
    if (!std::getline(in, x, ',') || !std::getline(in, y, ',') || !std::getline(in, c) || c.empty())
        throw usageError("invalid value '" + text + "' for --reference (COL,ROW,C)");
    return {parseInteger("--reference", x, 0, 159), parseInteger("--reference", y, 0, 119),
            parseNumber("--reference", c, kBoundaryRange)};
}

int parseUnit(const std::string& text) {
    if (text == "c" || text == "C") return 0;
    if (text == "f" || text == "F") return 1;
    throw usageError("invalid unit '" + text + "' for --unit (c or f)");
}

// The preset's serial: what the module's EEPROM holds.
constexpr size_t kPresetSerialMax = THERMAL_PRESET_SERIAL_MAX;

// "X,Y,SERIAL": two integers and a serial of 1 to 16 printable characters
// (no comma).
PresetValues parsePreset(const std::string& text) {
    // The value quoted shortened and with its control characters escaped.
    const auto invalid = [&text](const std::string& why) {
        return usageError("invalid value '" + escapeControls(text.substr(0, 64)) +
                          (text.size() > 64 ? "...'" : "'") + " for --preset (X,Y,SERIAL): " + why);
    };
    std::istringstream in(text);
    std::string x, y, serial;
    if (!std::getline(in, x, ',') || !std::getline(in, y, ',') || !std::getline(in, serial))
        throw invalid("three fields");
    const bool printable = std::all_of(serial.begin(), serial.end(),
                                       [](unsigned char c) { return c >= ' ' && c < 0x7f; });
    if (serial.empty() || serial.size() > kPresetSerialMax || !printable ||
        serial.find(',') != std::string::npos)
        throw invalid("the serial has 1 to " + std::to_string(kPresetSerialMax) +
                      " printable characters without a comma");
    return {parseInteger("--preset", x, -32768, 32767), parseInteger("--preset", y, -32768, 32767),
            serial};
}

// "[ADDR:]PORT"
ServeAddress parseServeAddress(const std::string& text) {
    ServeAddress address;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) address.host = text.substr(0, colon);
    if (address.host.empty()) throw usageError("invalid address '" + text + "' for --serve");
    address.port = parseInteger("--serve", text.substr(colon + 1), 0, 65535);
    return address;
}

// The kiosk screen's options beside --serve.
std::string parseToken(const std::string& text) {
    if (!isValidToken(text))
        throw usageError("--serve-token needs 8 to 256 printable characters without spaces");
    return text;
}

// A DNS name (letters, digits, '-', '.'), or an IP address ("[v6]").
std::string parseServeHost(const std::string& text) {
    const bool name = !text.empty() && text.size() <= 253 &&
                      text.find_first_not_of(
                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                          "0123456789-.[]:") == std::string::npos;
    if (!name) throw usageError("invalid name '" + text + "' for --serve-host");
    return text;
}

// "CERT,KEY": two PEM files.
void parseServeTls(Options& options, const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == text.size())
        throw usageError("invalid value '" + text + "' for --serve-tls (CERT,KEY)");
    options.serveTlsCert = text.substr(0, comma);
    options.serveTlsKey = text.substr(comma + 1);
}

void checkServeOptions(const Options& options) {
    const bool serveOptions = !options.serveToken.empty() || !options.serveTokenFile.empty() ||
                              !options.serveHosts.empty() || !options.serveTlsCert.empty();
    if (serveOptions && !options.serve) {
        const char* given = !options.serveToken.empty()       ? "--serve-token"
                            : !options.serveTokenFile.empty() ? "--serve-token-file"
                            : !options.serveHosts.empty()     ? "--serve-host"
                                                              : "--serve-tls";
        throw usageError(std::string(given) + " needs --serve");
    }
    if (!options.serveToken.empty() && !options.serveTokenFile.empty())
        throw usageError("--serve-token and --serve-token-file exclude each other");
}

// A kiosk id is one MQTT topic level and a file-name-safe word.
std::string parseKioskId(const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
    if (text.empty() || text.size() > 64 || !plain)
        throw usageError("--kiosk-id needs 1 to 64 letters, digits, '-', '_' or '.'");
    return text;
}

using Setter = std::function<void(Options&, const std::string&)>;

// An option whose value is a number in range, stored in field (a double or an
// optional one).
template <class Field>
std::pair<const std::string, Setter> numberOption(const char* name, Field Options::*field,
                                                  Range range) {
    return {name, [name, field, range](Options& o, const std::string& v) {
                o.*field = parseNumber(name, v, range);
            }};
}

// An option of the screening's figures, a number in range.
std::pair<const std::string, Setter> figureOption(const char* name,
                                                  double ScreeningSettings::*field, Range range) {
    return {name, [name, field, range](Options& o, const std::string& v) {
                o.screeningFigures.*field = parseNumber(name, v, range);
            }};
}

// The same for a temperature difference, given in the unit and kept in °C
// (--unit is read before every other option).
std::pair<const std::string, Setter> differenceOption(const char* name,
                                                      double ScreeningSettings::*field,
                                                      Range range) {
    return {name, [name, field, range](Options& o, const std::string& v) {
                o.screeningFigures.*field =
                    differenceToCelsius(parseNumber(name, v, range), o.unitMode);
            }};
}

std::pair<const std::string, Setter> countOption(const char* name, int ScreeningSettings::*field,
                                                 int low, int high) {
    return {name, [name, field, low, high](Options& o, const std::string& v) {
                o.screeningFigures.*field = parseInteger(name, v, low, high);
            }};
}

// Options that take a value, by name.
const std::map<std::string, Setter>& valueOptions() {
    static const std::map<std::string, Setter> options = {
        {"--unit", [](Options& o, const std::string& v) { o.unitMode = parseUnit(v); }},
        numberOption("--low", &Options::low, kBoundaryRange),
        numberOption("--high", &Options::high, kBoundaryRange),
        numberOption("--alert", &Options::alert, kBoundaryRange),
        numberOption("--offset", &Options::offset, kOffsetRange),
        numberOption("--emissivity", &Options::emissivity, kEmissivityRange),
        numberOption("--range", &Options::rangeMm, kRangeMmRange),
        figureOption("--near", &ScreeningSettings::nearMm, kRangeMmRange),
        figureOption("--jump", &ScreeningSettings::jumpMm, kRangeMmRange),
        {"--rule",
         [](Options& o, const std::string& v) { o.screeningFigures.rule = parseRule(v); }},
        {"--reference", [](Options& o, const std::string& v) { o.reference = parseReference(v); }},
        figureOption("--warm-up", &ScreeningSettings::warmUpS, kWarmUpRange),
        figureOption("--reference-window", &ScreeningSettings::referenceWindowS, kShortTimeRange),
        differenceOption("--reference-stable", &ScreeningSettings::referenceStableC,
                         kReferenceStableRange),
        differenceOption("--canthi-offset", &ScreeningSettings::canthiOffsetC, kSiteOffsetRange),
        differenceOption("--face-max-offset", &ScreeningSettings::faceMaxOffsetC, kSiteOffsetRange),
        differenceOption("--margin", &ScreeningSettings::marginC, kMarginRange),
        countOption("--baseline", &ScreeningSettings::baselineCount, 1, 1000),
        countOption("--baseline-min", &ScreeningSettings::baselineMin, 1, 1000),
        figureOption("--baseline-reset", &ScreeningSettings::baselineResetS, kBaselineResetRange),
        figureOption("--hold", &ScreeningSettings::holdS, kShortTimeRange),
        figureOption("--retry-after", &ScreeningSettings::retryS, kRetryRange),
        {"--scenario", [](Options& o, const std::string& v) { o.scenarioFile = v; }},
        {"--tilt",
         [](Options& o, const std::string& v) { o.tilt = parseInteger("--tilt", v, 0, 250); }},
        {"--preset", [](Options& o, const std::string& v) { o.preset = parsePreset(v); }},
        numberOption("--duration", &Options::durationS, kDurationRange),
        numberOption("--unplug-at", &Options::unplugAtS, kUnplugAtRange),
        numberOption("--unplug-for", &Options::unplugForS, kUnplugForRange),
        {"--visitors",
         [](Options& o, const std::string& v) {
             o.visitors = parseInteger("--visitors", v, 1, 99);
         }},
        {"--snapshots", [](Options& o, const std::string& v) { o.snapshotsDir = v; }},
        {"--snapshots-only",
         [](Options& o, const std::string& v) {
             if (v != "elevated") throw usageError("--snapshots-only takes 'elevated'");
             o.snapshotsElevatedOnly = true;
         }},
        {"--records", [](Options& o, const std::string& v) { o.recordsFile = v; }},
        {"--kiosk-id", [](Options& o, const std::string& v) { o.kioskId = parseKioskId(v); }},
        {"--keep-days",
         [](Options& o, const std::string& v) {
             o.keepDays = parseInteger("--keep-days", v, 1, 3650);
         }},
        {"--mqtt", [](Options& o, const std::string& v) { o.mqtt = parseMqttUrl(v); }},
        {"--mqtt-tls", [](Options& o, const std::string& v) { o.mqttCaFile = v; }},
        {"--mqtt-password-file", [](Options& o, const std::string& v) { o.mqttPasswordFile = v; }},
        {"--mqtt-keep-alive",
         [](Options& o, const std::string& v) {
             o.mqttKeepAliveS = parseInteger("--mqtt-keep-alive", v, 5, 3600);
         }},
        {"--summary", [](Options& o, const std::string& v) { o.summaryFile = v; }},
        {"--update", [](Options& o, const std::string& v) { o.updateFile = v; }},
        {"--camera-lib", [](Options& o, const std::string& v) { o.cameraLib = v; }},
        {"--sdk-lib", [](Options& o, const std::string& v) { o.sdkLib = v; }},
        {"--port", [](Options& o, const std::string& v) { o.port = v; }},
        {"--serve", [](Options& o, const std::string& v) { o.serve = parseServeAddress(v); }},
        {"--serve-token", [](Options& o, const std::string& v) { o.serveToken = parseToken(v); }},
        {"--serve-token-file", [](Options& o, const std::string& v) { o.serveTokenFile = v; }},
        {"--serve-idle",
         [](Options& o,
            const std::string& v) { o.serveIdleS = parseInteger("--serve-idle", v, 5, 86400); }},
        {"--serve-host",
         [](Options& o, const std::string& v) { o.serveHosts.push_back(parseServeHost(v)); }},
        {"--serve-tls", [](Options& o, const std::string& v) { parseServeTls(o, v); }},
    };
    return options;
}

// Options without a value, by name.
const std::map<std::string, bool Options::*>& flagOptions() {
    static const std::map<std::string, bool Options::*> flags = {
        {"--log-frames", &Options::logFrames},
        {"--no-reference", &Options::noReference},
        {"--no-emulator", &Options::noEmulator},
        {"--simulate-module", &Options::simulateModule},
        {"--list-ports", &Options::listPorts},
        {"--help", &Options::help},
        {"-h", &Options::help},
    };
    return flags;
}

// Unset boundaries count with their defaults in the chosen unit.
void checkBoundaryOrder(const Options& options) {
    const Options::Boundaries b = options.boundaries();
    if (b.low < b.alert && b.alert < b.high) return;
    std::ostringstream text;
    text << "the boundaries must be in order low < alert < high, not low " << b.low << ", alert "
         << b.alert << ", high " << b.high;
    throw usageError(text.str());
}

// The screening's figures that must agree with each other.
void checkScreeningFigures(const Options& options) {
    const ScreeningSettings& s = options.screeningFigures;
    if (s.nearMm >= options.rangeMm)
        throw usageError("the distance window must have --near below --range");
    if (s.baselineMin > s.baselineCount)
        throw usageError("--baseline-min must not exceed --baseline");
    if (s.holdS >= s.retryS) throw usageError("--hold must be shorter than --retry-after");
    if (options.reference && options.noReference)
        throw usageError("--reference and --no-reference exclude each other");
    if (!options.scenarioFile.empty() && !options.standInCamera() && !options.emulatedModule())
        throw usageError(
            "--scenario needs the simulation (the module emulator or the stand-in "
            "camera)");
}

}  // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    // The unit first: the temperature differences below are given in it.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--unit") options.unitMode = parseUnit(argv[i + 1]);
    for (int i = 1; i < argc; ++i) {
        // --name=VALUE, the GNU form, as well as --name VALUE.
        std::string name = argv[i];
        std::optional<std::string> value;
        if (const size_t equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        if (const auto flag = flagOptions().find(name); flag != flagOptions().end()) {
            if (value) throw usageError("option " + name + " takes no value");
            options.*(flag->second) = true;
            continue;
        }
        const auto option = valueOptions().find(name);
        if (option == valueOptions().end())
            throw usageError("unknown option '" + name + "' (see --help)");
        if (!value && i + 1 >= argc) throw usageError("option " + name + " needs a value");
        option->second(options, value ? *value : argv[++i]);
    }
    checkServeOptions(options);
    if (options.snapshotsElevatedOnly && options.snapshotsDir.empty())
        throw usageError("--snapshots-only needs --snapshots DIR");
    if (!options.mqtt && (!options.mqttCaFile.empty() || !options.mqttPasswordFile.empty()))
        throw usageError("--mqtt-tls and --mqtt-password-file need --mqtt");
    if (options.mqtt && !options.mqttPasswordFile.empty() && options.mqtt->user.empty())
        throw usageError("--mqtt-password-file needs a user name in the --mqtt URL");
    if (!options.port.empty() && options.simulateModule)
        throw usageError("--port and --simulate-module exclude each other");
    if (options.unplugAtS && !options.emulatedModule() && !options.standInCamera())
        throw usageError(
            "--unplug-at needs the simulation (the module emulator or the stand-in "
            "camera)");
    checkBoundaryOrder(options);
    checkScreeningFigures(options);
    return options;
}

ScreeningSettings Options::screening() const {
    ScreeningSettings s = screeningFigures;
    const Boundaries b = boundaries();
    s.lowC = unitToCelsius(b.low, unitMode);
    s.elevatedC = unitToCelsius(b.alert, unitMode);
    s.highC = unitToCelsius(b.high, unitMode);
    s.farMm = rangeMm;
    if (reference) {
        s.reference = *reference;
        s.reference->setC = unitToCelsius(reference->setC, unitMode);
    } else if (!noReference && standInCamera()) {
        s.reference = kSimulatedReference;
    }
    return s;
}

const char* usageText() {
    return R"(usage: thermal-screen [options]
       thermal-screen records ...   (the screening records; records --help)

Screens people for elevated skin temperature with the thermal camera and the
module board: at the inner canthi, corrected by a reference source, one
person at a time in a distance window. It screens; it does not diagnose: an
elevated reading is to be confirmed with a clinical thermometer. Without
options it runs on the simulation: the stand-in camera library, the module
emulator and a scenario of scripted visitors with a reference source.

Judgement (temperatures in the unit of --unit; every option is checked
against its range, NaN and infinities never pass):
  --unit c|f          temperatures in °C and distances in mm (c, default),
                      or °F and inches (f)
  --rule absolute|relative
                      absolute (default): the estimate against --alert;
                      relative: against the mean of recent normal estimates
                      plus --margin
  --alert X           elevated from this estimate on (default 37.5 °C: an
                      inner-canthi maximum of 36.2 °C)
  --low X             below this estimate the skin is too cold to judge
                      (default 35.0 °C)
  --high X            above this estimate the reading is no skin: retry
                      (default 42.0 °C); each boundary lies in [0, 150] and
                      low < alert < high
  --canthi-offset X   estimate = inner-canthi maximum + X, -10..10 (default
                      1.30 °C, oral minus inner canthi)
  --face-max-offset X the same for the whole-face maximum, used where the
                      canthi cannot be seen (default 1.19 °C)
  --margin X          relative rule: elevated from baseline + X, (0, 10]
                      (default 0.7 °C)
  --baseline N        relative rule: the last N normal estimates, 1..1000
                      (default 20) ...
  --baseline-min N    ... of which at least N, else the absolute threshold
                      (default 5) ...
  --baseline-reset S  ... forgotten after S seconds without a reading, at most
                      86400 (default 900)
  --reference COL,ROW,C
                      the reference source (a blackbody) at grid column COL
                      (0..159) and row ROW (0..119), set to C; every reading
                      is corrected by C minus what the camera reads there
                      (default in the simulation: 150,10,35.0)
  --no-reference      screen without one; every record says "reference: none"
  --reference-window S --reference-stable X
                      the reference is unstable (not ready) while its reading
                      moved more than X (default 0.1 °C, at most 5) within S
                      seconds (default 2, at most 60)
  --warm-up S         not ready for S seconds from the start (the camera
                      warming up), at most 7200 (default 2)
  --near MM           the distance window's near end (default 350 mm) ...
  --range MM          ... and far end (default 700 mm), at most 10000
  --jump MM           a distance change this large is another person
                      (default 250 mm)
  --hold S            a reading is the median over S seconds of valid frames,
                      at most 60 (default 0.6) ...
  --retry-after S     ... and without one within S seconds in the window the
                      person is told to retry, at most 600 (default 8)
  --offset X          added to the SDK's own readings, -20..20 (default 0;
                      the screening's readings are corrected by the reference)
  --emissivity X      emissivity of skin, (0, 1] (default 0.98)

Run:
  --scenario FILE     in the simulation, play this world scenario instead of
                      the scripted visitors (format: the README's "Scenario
                      format")
  --visitors N        scripted visitors in the simulation, 1..99 (default 3;
                      visitor 2 has an elevated skin temperature)
  --duration S        run length in seconds, at most 31536000 (365 days;
                      default: the whole scenario in the simulation, with
                      --serve until Ctrl-C, the scenario starting over; until
                      Ctrl-C on real hardware)
  --unplug-at S       in the simulation, unplug the module and the camera S
                      seconds into the screening ...
  --unplug-for S      ... for S seconds, at most 60 (default 3), then plug
                      them back
  --snapshots DIR     keep a PNG snapshot of each screening in DIR, named
                      after its record (default: no images at all)
  --snapshots-only elevated
                      keep the snapshots of elevated readings only
  --summary FILE      also write a JSON summary of the run
  --tilt N            motor units from the limit place to the working position
                      after the limit reset, 0..250 (default 30)
  --preset X,Y,SERIAL write this preset to the module's EEPROM first (offsets
                      -32768..32767, a serial of 1 to 16 printable characters)
  --update FILE       install this module firmware image first
  --log-frames        print every frame on the module line
  --serve [ADDR:]PORT serve the kiosk screen to a browser at http://ADDR:PORT/
                      (ADDR 127.0.0.1 unless given; port 0 takes a free one)
  --serve-token-file FILE
                      the operator token of the screen's operator routes,
                      from a file only its owner may read (default: a random
                      one, written to operator-token in $STATE_DIRECTORY or
                      the working folder; its path is printed at start)
  --serve-token T     the operator token on the command line (every user of
                      the machine can read it there)
  --serve-idle S      the operator view closes after S seconds without an
                      operator's action, 5..86400 (default 120)
  --serve-host NAME   also answer requests for this host name (repeatable);
                      the bound address, and localhost on loopback, always
  --serve-tls CERT,KEY
                      serve HTTPS with this certificate and key (PEM files)

Records and fleet:
  --records FILE      the SQLite database of the screening records (default
                      ./thermal-screen.db); see `thermal-screen records --help`
  --kiosk-id ID       this kiosk's name in the records and on the broker
                      (default: the host name)
  --keep-days N       delete records and snapshots older than N days, at start
                      and hourly, 1..3650 (default 30)
  --mqtt URL          publish to the broker mqtt://[USER:PASS@]HOST[:PORT]/PREFIX
                      under PREFIX/<kiosk-id>/
  --mqtt-tls CAFILE   connect with TLS, trusting the CA certificates in CAFILE
  --mqtt-password-file FILE
                      the broker password from an owner-only file
  --mqtt-keep-alive S the keep-alive interval, 5..3600 s (default 30)

Hardware:
  --camera-lib PATH   the camera maker's library instead of the stand-in
                      (no scene is scripted then)
  --sdk-lib PATH      another libThermal.so
  --port DEV          the module board's serial device (no emulator)
  --no-emulator       search the USB serial ports for the module board
  --simulate-module   use the module emulator with a real camera library
  --list-ports        list the serial ports with their hardware identity and,
                      for the module's FTDI adapters, their serial number and
                      stable names (for --port), then end
  --help              this text

Every option with a value also takes the form --option=VALUE.

Exit status: 0 done, 1 a library, device or file failed, 2 bad command line.
)";
}

}  // namespace screen
