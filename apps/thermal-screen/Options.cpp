#include "Options.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

#include "AppError.h"
#include "OperatorToken.h"
#include "Units.h"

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
constexpr Range kOffsetRange{-20.0, 20.0};
constexpr Range kEmissivityRange{0.0, 1.0, true};
constexpr Range kRangeMmRange{0.0, 10000.0, true};
constexpr Range kDurationRange{0.0, Options::kMaxDurationS, true};
constexpr Range kUnplugAtRange{0.0, Options::kMaxDurationS};
constexpr Range kUnplugForRange{0.0, Options::kMaxUnplugS, true};

int parseUnit(const std::string& text) {
    if (text == "c" || text == "C") return 0;
    if (text == "f" || text == "F") return 1;
    throw usageError("invalid unit '" + text + "' for --unit (c or f)");
}

// "X,Y,SERIAL"
PresetValues parsePreset(const std::string& text) {
    std::istringstream in(text);
    std::string x, y, serial;
    if (!std::getline(in, x, ',') || !std::getline(in, y, ',') || !std::getline(in, serial) ||
        serial.empty())
        throw usageError("invalid value '" + text + "' for --preset (X,Y,SERIAL)");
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
        {"--summary", [](Options& o, const std::string& v) { o.summaryFile = v; }},
        {"--update", [](Options& o, const std::string& v) { o.updateFile = v; }},
        {"--camera-lib", [](Options& o, const std::string& v) { o.cameraLib = v; }},
        {"--sdk-lib", [](Options& o, const std::string& v) { o.sdkLib = v; }},
        {"--port", [](Options& o, const std::string& v) { o.port = v; }},
        {"--serve", [](Options& o, const std::string& v) { o.serve = parseServeAddress(v); }},
        {"--serve-token", [](Options& o, const std::string& v) { o.serveToken = parseToken(v); }},
        {"--serve-token-file", [](Options& o, const std::string& v) { o.serveTokenFile = v; }},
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

}  // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (const auto flag = flagOptions().find(name); flag != flagOptions().end()) {
            options.*(flag->second) = true;
            continue;
        }
        const auto option = valueOptions().find(name);
        if (option == valueOptions().end())
            throw usageError("unknown option '" + name + "' (see --help)");
        if (i + 1 >= argc) throw usageError("option " + name + " needs a value");
        option->second(options, argv[++i]);
    }
    checkServeOptions(options);
    if (!options.port.empty() && options.simulateModule)
        throw usageError("--port and --simulate-module exclude each other");
    if (options.unplugAtS && !options.emulatedModule() && !options.standInCamera())
        throw usageError(
            "--unplug-at needs the simulation (the module emulator or the stand-in "
            "camera)");
    checkBoundaryOrder(options);
    return options;
}

Options::Boundaries Options::boundaries() const {
    return {low.value_or(celsiusToUnit(kDefaultLowC, unitMode)),
            high.value_or(celsiusToUnit(kDefaultHighC, unitMode)),
            alert.value_or(celsiusToUnit(kDefaultAlertC, unitMode))};
}

const char* usageText() {
    return R"(usage: thermal-screen [options]

Screens visitors for fever with the thermal camera and the module board.
Without options it runs on the simulation: the stand-in camera library, the
module emulator and a scripted scenario of visitors.

Judgement:
  --unit c|f          temperatures in °C and distances in mm (c, default),
                      or °F and inches (f)
  --low X --high X    body temperatures outside [low, high] are "out of range"
                      (default 32.0 / 40.0 °C, or the same in °F); every
                      boundary lies in [0, 150] and low < alert < high
  --alert X           body temperatures from X on are fever (default 37.0 °C)
  --offset X          added to every reading, -20..20 (default 0)
  --emissivity X      emissivity of skin, (0, 1] (default 0.98)
  --range MM          a visitor this close is measured, at most 10000
                      (default 700 mm)

Run:
  --visitors N        scripted visitors in the simulation, 1..99 (default 3;
                      visitor 2 has a fever)
  --duration S        run length in seconds, at most 31536000 (365 days;
                      default: the whole scenario in the simulation, until
                      Ctrl-C on real hardware)
  --unplug-at S       in the simulation, unplug the module and the camera S
                      seconds into the screening ...
  --unplug-for S      ... for S seconds, at most 60 (default 3), then plug
                      them back
  --snapshots DIR     folder of the PNG snapshots (default ./snapshots)
  --summary FILE      also write a JSON summary of the run
  --tilt N            motor units from the limit place to the working position
                      after the limit reset, 0..250 (default 30)
  --preset X,Y,SERIAL write this preset to the module's EEPROM first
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
  --serve-host NAME   also answer requests for this host name (repeatable);
                      the bound address, and localhost on loopback, always
  --serve-tls CERT,KEY
                      serve HTTPS with this certificate and key (PEM files)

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

Exit status: 0 done, 1 a library, device or file failed, 2 bad command line.
)";
}

}  // namespace screen
