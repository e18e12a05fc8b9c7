/*
 * Turns the command line into an Options value and refuses a bad one with a usage error that names
 * the option or the conflict. parseOptions() walks argv once, looks each name up in a table of
 * flags and then in a table of options with a value, and lets the setter found there parse and
 * store the text. Each setter checks only its own value. Rules between options wait until the
 * whole line is read, so their order does not matter. Options::boundaries() fills unset limits
 * with defaults in the chosen unit, and usageText() is the help.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

#include "AppError.h"
#include "Units.h"

namespace screen {

namespace {

// The values an option takes: from low to high, low itself excluded when
// lowOpen. Every bound is finite, so NaN and the infinities never pass.
struct Range {
    double low;
    // The upper end always belongs to the range; parseNumber() knows no open one.
    double high;
    bool lowOpen = false;
};

// Writes the range in interval notation for the error message, as in "(0, 1]". Twelve digits keep
// large bounds readable: the stream's default of six would print 31536000 as 3.1536e+07.
std::string describe(const Range& range) {
    std::ostringstream text;
    text << std::setprecision(12) << (range.lowOpen ? "(" : "[") << range.low << ", " << range.high
         << "]";
    return text.str();
}

// Takes the text only if strtod consumes it to the end, so "37.5x" is refused. Empty text needs
// its own test: there the end pointer already stands on the terminator, just as after a complete
// number.
double parseNumber(const std::string& option, const std::string& text, const Range& range) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        throw usageError("invalid number '" + text + "' for " + option);
    const bool above = range.lowOpen ? value > range.low : value >= range.low;
    // The test asks for "inside" and negates it. NaN makes each comparison false and is refused
    // this way, while a test for "outside" would let it through. A number too large for a double
    // becomes infinity and fails against high.
    if (!(above && value <= range.high))
        throw usageError("invalid value '" + text + "' for " + option + ": it must lie in " +
                         describe(range));
    return value;
}

// Both limits are included. Base 10 is fixed, so "010" is ten and "0x10" stops at the x and is
// refused. strtol clamps a number too big for a long to the end of long's range, which lies beyond
// the limits used here, so the range test catches overflow too.
int parseInteger(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        throw usageError("invalid value '" + text + "' for " + option + " (" + std::to_string(low) +
                         ".." + std::to_string(high) + ")");
    // Nothing is lost in the cast: the value lies between two ints by now.
    return static_cast<int>(value);
}

// Body temperatures in °C or °F, and the correction added to readings.
constexpr Range kBoundaryRange{0.0, 150.0};
// The offset is in the unit of the readings and the limits are not converted: 20 means 20 °C or 20
// °F, depending on --unit.
constexpr Range kOffsetRange{-20.0, 20.0};
// The lower end is open: 0 is refused, 1 is accepted.
constexpr Range kEmissivityRange{0.0, 1.0, true};
constexpr Range kRangeMmRange{0.0, 10000.0, true};
constexpr Range kDurationRange{0.0, Options::kMaxDurationS, true};
// Unlike the durations around it this may be 0, an unplug right at the start of the screening.
constexpr Range kUnplugAtRange{0.0, Options::kMaxDurationS};
constexpr Range kUnplugForRange{0.0, Options::kMaxUnplugS, true};

// The result goes into Options::unitMode, which boundaries() hands to celsiusToUnit().
int parseUnit(const std::string& text) {
    if (text == "c" || text == "C") return 0;
    if (text == "f" || text == "F") return 1;
    throw usageError("invalid unit '" + text + "' for --unit (c or f)");
}

// "X,Y,SERIAL"
PresetValues parsePreset(const std::string& text) {
    // The third getline has no separator and takes the rest of the line, so a serial may contain
    // commas: "10,-5,AB,1" gives X 10, Y -5 and serial "AB,1". An empty X or Y between commas gets
    // past getline and is refused by parseInteger().
    std::istringstream in(text);
    std::string x, y, serial;
    if (!std::getline(in, x, ',') || !std::getline(in, y, ',') || !std::getline(in, serial) ||
        serial.empty())
        throw usageError("invalid value '" + text + "' for --preset (X,Y,SERIAL)");
    // Both offsets are held to the range of a signed 16-bit number.
    return {parseInteger("--preset", x, -32768, 32767), parseInteger("--preset", y, -32768, 32767),
            serial};
}

// "[ADDR:]PORT"
ServeAddress parseServeAddress(const std::string& text) {
    ServeAddress address;
    const size_t colon = text.rfind(':');
    // The last colon separates the port, so a host with colons stays whole: "::1:8080" gives host
    // "::1". Without a colon the host keeps its default 127.0.0.1. With ":8080" it becomes empty,
    // which the next line refuses.
    if (colon != std::string::npos) address.host = text.substr(0, colon);
    if (address.host.empty()) throw usageError("invalid address '" + text + "' for --serve");
    // Without a colon, npos + 1 wraps around to 0 and the whole text is the port: "8080" gives
    // port 8080.
    address.port = parseInteger("--serve", text.substr(colon + 1), 0, 65535);
    return address;
}

// Printable, no spaces: it travels in an HTTP header.
std::string parseToken(const std::string& text) {
    // Both bounds are exclusive, which leaves the bytes 0x21 to 0x7e. Control characters, DEL and
    // non-ASCII bytes are refused.
    const bool printable =
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return c > ' ' && c < 0x7f; });
    if (text.size() < 8 || text.size() > 256 || !printable)
        throw usageError("--serve-token needs 8 to 256 printable characters without spaces");
    return text;
}

// A kiosk id is one MQTT topic level and a file-name-safe word.
std::string parseKioskId(const std::string& text) {
    // The unsigned char parameter matters: isalnum is undefined for negative values, which a plain
    // char may hold for non-ASCII bytes. Leaving out '/', '+' and '#' keeps the id one topic level
    // without wildcards.
    const bool plain = std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
    // all_of is true for an empty string, so emptiness has to be tested separately.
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
    // Yields a ready map entry, so it can stand in the table beside the handwritten ones.
    // Assigning a double works for both kinds of field; on an optional it also marks the option as
    // given, which boundaries() and the --unplug-at check rely on. The lambda keeps the name as a
    // bare pointer, so pass a string literal.
    return {name, [name, field, range](Options& o, const std::string& v) {
                o.*field = parseNumber(name, v, range);
            }};
}

// Options that take a value, by name.
const std::map<std::string, Setter>& valueOptions() {
    // Built on the first call and kept until the program ends, so the returned reference and
    // iterators into it stay valid. Setters run in command-line order: an option given twice keeps
    // its last value.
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
        {"--snapshots-only",
         [](Options& o, const std::string& v) {
             // The option takes a word rather than being a flag, and this is the one word it
             // knows. Whether --snapshots is there too is checked after parsing.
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
             // The lower limit also rules out 0, which in MQTT switches the keep-alive off.
             o.mqttKeepAliveS = parseInteger("--mqtt-keep-alive", v, 5, 3600);
         }},
        {"--summary", [](Options& o, const std::string& v) { o.summaryFile = v; }},
        {"--update", [](Options& o, const std::string& v) { o.updateFile = v; }},
        {"--camera-lib", [](Options& o, const std::string& v) { o.cameraLib = v; }},
        {"--sdk-lib", [](Options& o, const std::string& v) { o.sdkLib = v; }},
        {"--port", [](Options& o, const std::string& v) { o.port = v; }},
        {"--serve", [](Options& o, const std::string& v) { o.serve = parseServeAddress(v); }},
        {"--serve-token", [](Options& o, const std::string& v) { o.serveToken = parseToken(v); }},
    };
    return options;
}

// Options without a value, by name.
const std::map<std::string, bool Options::*>& flagOptions() {
    // Each name points to the bool it sets, so two spellings can share one field, as --help and -h
    // do. A flag can only be turned on.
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
    // With --unit f and --alert 37.5 alone, low defaults to 32 °C = 89.6 °F. Since 89.6 < 37.5 is
    // false, the line is refused: a Celsius value given under Fahrenheit shows up here.
    const Options::Boundaries b = options.boundaries();
    // Both comparisons are strict, so equal boundaries are refused as well.
    if (b.low < b.alert && b.alert < b.high) return;
    std::ostringstream text;
    text << "the boundaries must be in order low < alert < high, not low " << b.low << ", alert "
         << b.alert << ", high " << b.high;
    throw usageError(text.str());
}

}  // namespace

// Starts at 1 because argv[0] is the program's name. The first error throws and no partly filled
// Options gets out. --help only sets its flag: the rest of the line is still parsed and checked.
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
        // Must come before the value is read: argv[argc] is null, and a std::string must not be
        // made from it.
        if (i + 1 >= argc) throw usageError("option " + name + " needs a value");
        // Takes the next argument as the value whatever it looks like, which is what lets
        // "--offset -0.5" work. Advancing i keeps the loop from reading the value as an option
        // name.
        option->second(options, argv[++i]);
    }
    // An empty token can only mean that none was given, since parseToken() refuses anything
    // shorter than 8 characters.
    if (!options.serveToken.empty() && !options.serve)
        throw usageError("--serve-token needs --serve");
    if (options.snapshotsElevatedOnly && options.snapshotsDir.empty())
        throw usageError("--snapshots-only needs --snapshots DIR");
    if (!options.mqtt && (!options.mqttCaFile.empty() || !options.mqttPasswordFile.empty()))
        throw usageError("--mqtt-tls and --mqtt-password-file need --mqtt");
    if (options.mqtt && !options.mqttPasswordFile.empty() && options.mqtt->user.empty())
        throw usageError("--mqtt-password-file needs a user name in the --mqtt URL");
    // Checked explicitly because emulatedModule() is false as soon as a port is set, so
    // --simulate-module would have no effect.
    if (!options.port.empty() && options.simulateModule)
        throw usageError("--port and --simulate-module exclude each other");
    // Tests whether the option was given, not its value, so "--unplug-at 0" counts. One simulated
    // device is enough: with --camera-lib alone both are false and the line is refused, while
    // adding --simulate-module brings the emulator back and passes.
    if (options.unplugAtS && !options.emulatedModule() && !options.standInCamera())
        throw usageError(
            "--unplug-at needs the simulation (the module emulator or the stand-in "
            "camera)");
    // Needs the final unit, since the defaults depend on it: "--low 90 --unit f" and the reverse
    // order give the same result.
    checkBoundaryOrder(options);
    return options;
}

// The values must follow the member order of Boundaries, which is low, high, alert and not the
// ascending order. All three are doubles, so a swap would compile unnoticed. Boundaries that were
// given are returned as typed, without conversion.
Options::Boundaries Options::boundaries() const {
    return {low.value_or(celsiusToUnit(kDefaultLowC, unitMode)),
            high.value_or(celsiusToUnit(kDefaultHighC, unitMode)),
            alert.value_or(celsiusToUnit(kDefaultAlertC, unitMode))};
}

// The limits and defaults in this text are written by hand. Change them together with the ranges
// above and the defaults in Options: 31536000, for example, is kMaxDurationS, 365 * 24 * 3600. The
// pointer refers to a string literal, so the caller must not free it.
const char* usageText() {
    return R"(usage: thermal-screen [options]
       thermal-screen records ...   (the screening records; records --help)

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
  --snapshots DIR     keep a PNG snapshot of each screening in DIR, named
                      after its record (default: no images at all)
  --snapshots-only elevated
                      keep the snapshots of elevated readings only
  --summary FILE      also write a JSON summary of the run
  --tilt N            motor units from the limit place to the working position
                      after the limit reset, 0..250 (default 30)
  --preset X,Y,SERIAL write this preset to the module's EEPROM first
  --update FILE       install this module firmware image first
  --log-frames        print every frame on the module line
  --serve [ADDR:]PORT serve the kiosk screen to a browser at http://ADDR:PORT/
                      (ADDR 127.0.0.1 unless given; port 0 takes a free one)
  --serve-token T     the operator token for the screen's controls (default:
                      a random one, printed at start)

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

Exit status: 0 done, 1 a library, device or file failed, 2 bad command line.
)";
}

}  // namespace screen
