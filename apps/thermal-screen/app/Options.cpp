/*
 * Turns the configuration file and the command line into one checked Options, or throws a usage
 * AppError worded for the user. parseOptions() sends the file's options, then the command line's,
 * through applyOption(), which finds the name in flagOptions() or valueOptions() and sets the
 * field. Checks that involve several options run last, on the merged result. The boundaries and
 * the reference's temperature stay in the user's unit until screening() converts them, while the
 * setters of the other screening temperatures store °C at once.
 */
#include "app/Options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

#include "ThermalSDK.h"
#include "app/AppError.h"
#include "app/ConfigFile.h"
#include "app/TextEscape.h"
#include "app/Units.h"
#include "web/OperatorToken.h"

namespace screen {

namespace {

// A kiosk id is one MQTT topic level and a file-name-safe word.
constexpr size_t kKioskIdMax = 64;
// The parameter is unsigned because std::isalnum() is undefined for negative values, which a plain
// char above 0x7f can be.
bool kioskIdCharacter(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }


// The values an option takes: from low to high, low itself excluded when
// lowOpen. Every bound is finite, so NaN and the infinities never pass.
struct Range {
    double low;
    double high;
    // Set where zero itself makes no sense, as for the length of a window: {0.0, 60.0, true}
    // refuses 0 and takes 0.001.
    bool lowOpen = false;
};

// Writes the range in interval notation for the error message: {0.0, 1.0, true} becomes "(0, 1]".
// Twelve digits keep a bound such as 31536000 from appearing as 3.1536e+07, which the stream's
// default of six would print.
std::string describe(const Range& range) {
    std::ostringstream text;
    text << std::setprecision(12) << (range.lowOpen ? "(" : "[") << range.low << ", " << range.high
         << "]";
    return text.str();
}

double parseNumber(const std::string& option, const std::string& text, const Range& range) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod() stops at the first character it cannot use, so "36.5x" leaves end on the 'x'. Empty
    // text needs its own test: there end already points at the terminator and the value is 0.
    if (text.empty() || *end != '\0')
        throw usageError("invalid number '" + text + "' for " + option);
    const bool above = range.lowOpen ? value > range.low : value >= range.low;
    // The test negates what is accepted instead of listing what is refused: NaN fails every
    // comparison, so only in this form does it end in the error.
    if (!(above && value <= range.high))
        throw usageError("invalid value '" + text + "' for " + option + ": it must lie in " +
                         describe(range));
    return value;
}

int parseInteger(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // A number too large for long comes back from strtol() as LONG_MAX or LONG_MIN, which the
    // callers' bounds refuse like any other value outside them. The comparison comes before the
    // cast, so the int never holds a cut-off value.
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
// Open at zero, since a margin of 0 would put the relative threshold on the baseline itself. The
// same range serves --relative-band.
constexpr Range kMarginRange{0.0, 10.0, true};
constexpr Range kReferenceStableRange{0.0, 5.0, true};
constexpr Range kWarmUpRange{0.0, 7200.0};
constexpr Range kShortTimeRange{0.0, 60.0, true};
constexpr Range kRetryRange{0.0, 600.0, true};
constexpr Range kBaselineResetRange{0.0, 86400.0, true};
constexpr Range kOffsetRange{-20.0, 20.0};
// The upper end is the full width of the grid, 160 pixels.
constexpr Range kFaceWidthRange{0.0, 160.0, true};
constexpr Range kEmissivityRange{0.0, 1.0, true};
constexpr Range kRangeMmRange{0.0, 10000.0, true};
constexpr Range kDurationRange{0.0, Options::kMaxDurationS, true};
// Closed at zero, unlike the run length: the simulation may be unplugged at the very start of the
// screening.
constexpr Range kUnplugAtRange{0.0, Options::kMaxDurationS};
constexpr Range kUnplugForRange{0.0, Options::kMaxUnplugS, true};

DecisionRule parseRule(const std::string& text) {
    // The words are compared exactly, so "Absolute" is refused, whereas parseUnit() takes either
    // case.
    if (text == "absolute") return DecisionRule::Absolute;
    if (text == "relative") return DecisionRule::Relative;
    throw usageError("invalid rule '" + text + "' for --rule (absolute or relative)");
}

// "COL,ROW,C": a grid pixel and the set temperature (in the unit).
ReferenceSource parseReference(const std::string& text) {
    std::istringstream in(text);
    std::string x, y, c;
    // The third getline() has no separator and takes the rest, so a surplus field is not lost
    // unnoticed: "150,10,35,1" hands "35,1" to parseNumber(). The test for an empty c covers text
    // that has only a line break after the second comma.
    if (!std::getline(in, x, ',') || !std::getline(in, y, ',') || !std::getline(in, c) || c.empty())
        throw usageError("invalid value '" + text + "' for --reference (COL,ROW,C)");
    // Column and row count from 0, so the last valid index is one less than the grid's size. The
    // temperature is stored as typed, in the user's unit; Options::screening() converts it.
    return {parseInteger("--reference", x, 0, THERMAL_GRID_WIDTH - 1),
            parseInteger("--reference", y, 0, THERMAL_GRID_HEIGHT - 1),
            parseNumber("--reference", c, kBoundaryRange)};
}

// The result is stored as unitMode and handed to the conversions such as unitToCelsius(): 0 stands
// for °C, 1 for °F.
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
        // The dots show that something was cut: 64 characters are quoted whole, of 65 the last is
        // replaced by "...". The lambda returns the error and leaves the throw to its callers, so
        // the compiler sees that the function ends there.
        return usageError("invalid value '" + escapeControls(text.substr(0, 64)) +
                          (text.size() > 64 ? "...'" : "'") + " for --preset (X,Y,SERIAL): " + why);
    };
    std::istringstream in(text);
    std::string x, y, serial;
    if (!std::getline(in, x, ',') || !std::getline(in, y, ',') || !std::getline(in, serial))
        throw invalid("three fields");
    // Space to '~' pass. The bytes of a UTF-8 letter all lie above that and fail, so for an
    // accepted serial size() is the number of characters.
    const bool printable = std::all_of(serial.begin(), serial.end(),
                                       [](unsigned char c) { return c >= ' ' && c < 0x7f; });
    // The last getline() took everything after the second comma, so "1,2,A,B" arrives here with
    // the serial "A,B" and is refused rather than shortened to "A".
    if (serial.empty() || serial.size() > kPresetSerialMax || !printable ||
        serial.find(',') != std::string::npos)
        throw invalid("the serial has 1 to " + std::to_string(kPresetSerialMax) +
                      " printable characters without a comma");
    // X and Y must fit a signed 16-bit number. They are parsed after the serial's check, so with
    // several mistakes the serial is reported first.
    return {parseInteger("--preset", x, -32768, 32767), parseInteger("--preset", y, -32768, 32767),
            serial};
}

// "[ADDR:]PORT"; an IPv6 ADDR in brackets or bare ("[::1]:8080", ":::8080").
ServeAddress parseServeAddress(const std::string& text) {
    ServeAddress address;
    // The last colon separates the port, which leaves the colons of a bare IPv6 address in the
    // host: ":::8080" splits into "::" and "8080".
    const size_t colon = text.rfind(':');
    // With no colon the host keeps the default of ServeAddress and the whole text is the port.
    if (colon != std::string::npos) address.host = text.substr(0, colon);
    const std::string& host = address.host;
    // The brackets only mark where an IPv6 address ends and are no part of it: "[::1]" is stored
    // as "::1". host refers to address.host, so the test below already sees the shortened text.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        address.host = host.substr(1, host.size() - 2);
    // ":8080" has an empty host and is refused, as is a bracket left over: "[::1]" without a port
    // splits into "[:" and "1]" and fails here.
    if (address.host.empty() || address.host.find_first_of("[]") != std::string::npos)
        throw usageError("invalid address '" + text + "' for --serve");
    // Without a colon, npos + 1 wraps to 0 and substr() returns the whole text, so "8080" needs no
    // case of its own. Port 0 is allowed and asks for a free port.
    address.port = parseInteger("--serve", text.substr(colon + 1), 0, 65535);
    return address;
}

// The kiosk screen's options beside --serve.
std::string parseToken(const std::string& text) {
    // The message leaves out the text given, unlike the other parsers' messages: the token is a
    // secret and must not reach the screen or the journal through an error.
    if (!isValidToken(text))
        throw usageError("--serve-token needs 8 to 256 printable characters without spaces");
    return text;
}

// A DNS name (letters, digits, '-', '.'), or an IP address ("[v6]").
std::string parseServeHost(const std::string& text) {
    // Length and alphabet are checked here, not the structure of the name; 253 characters is the
    // longest a DNS name can be in text form.
    const bool name = !text.empty() && text.size() <= 253 &&
                      text.find_first_not_of(
                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                          "0123456789-.[]:") == std::string::npos;
    if (!name) throw usageError("invalid name '" + text + "' for --serve-host");
    return text;
}

// "CERT,KEY": two PEM files.
void parseServeTls(Options& options, const std::string& text) {
    // The first comma splits, so the key's path may contain one and the certificate's may not:
    // "a.pem,b,c.pem" gives "a.pem" and "b,c.pem". Neither part may be empty.
    const size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == text.size())
        throw usageError("invalid value '" + text + "' for --serve-tls (CERT,KEY)");
    // Both fields are set together, so checkServeOptions() can take the certificate alone as the
    // sign that --serve-tls was given.
    options.serveTlsCert = text.substr(0, comma);
    options.serveTlsKey = text.substr(comma + 1);
}

void checkServeOptions(const Options& options) {
    const bool serveOptions = !options.serveToken.empty() || !options.serveTokenFile.empty() ||
                              !options.serveHosts.empty() || !options.serveTlsCert.empty();
    if (serveOptions && !options.serve) {
        // The message names one option, the first of those given in this order. The last branch
        // needs no test, because the condition around it leaves only --serve-tls.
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
    // The lambda keeps the pointer name, not a copy, and lives in the static table of
    // valueOptions(); that holds because the names there are string literals. Field is deduced
    // from the member, so one template serves plain and optional numbers.
    return {name, [name, field, range](Options& o, const std::string& v) {
                o.*field = parseNumber(name, v, range);
            }};
}

// An option of the screening's figures, a number in range.
std::pair<const std::string, Setter> figureOption(const char* name,
                                                  double ScreeningSettings::*field, Range range) {
    // The number is stored as typed, whatever --unit says, so this is for seconds, millimetres and
    // pixels; temperatures go through the two functions below.
    return {name, [name, field, range](Options& o, const std::string& v) {
                o.screeningFigures.*field = parseNumber(name, v, range);
            }};
}

// The same for a temperature difference, given in the unit and kept in °C
// (--unit is read before every other option).
std::pair<const std::string, Setter> differenceOption(const char* name,
                                                      double ScreeningSettings::*field,
                                                      Range range) {
    // A difference is only scaled, without the 32 degrees between the zero points: 0.9 °F is kept
    // as 0.5 °C. The range applies to the number as typed, before the conversion, so --margin 10
    // is accepted in either unit and means about 5.56 °C when given in °F.
    return {name, [name, field, range](Options& o, const std::string& v) {
                o.screeningFigures.*field =
                    differenceToCelsius(parseNumber(name, v, range), o.unitMode);
            }};
}

// The same for a temperature, given in the unit and kept in °C.
std::pair<const std::string, Setter> readingOption(const char* name,
                                                   double ScreeningSettings::*field, Range range) {
    // Here the zero point counts as well: with °F, --ceiling 100.4 is kept as 38.0 °C. As above,
    // the range is checked in the user's unit.
    return {name, [name, field, range](Options& o, const std::string& v) {
                o.screeningFigures.*field = unitToCelsius(parseNumber(name, v, range), o.unitMode);
            }};
}

// The whole-number form of figureOption(); low and high are themselves allowed.
std::pair<const std::string, Setter> countOption(const char* name, int ScreeningSettings::*field,
                                                 int low, int high) {
    return {name, [name, field, low, high](Options& o, const std::string& v) {
                o.screeningFigures.*field = parseInteger(name, v, low, high);
            }};
}

// Options that take a value, by name.
const std::map<std::string, Setter>& valueOptions() {
    // Built once, at the first call. A setter overwrites its field, so of several equal options
    // the last one counts, and the command line wins over the file; --serve-host appends instead
    // and gathers the names from both.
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
        figureOption("--face-width", &ScreeningSettings::faceWidthPx, kFaceWidthRange),
        {"--rule",
         [](Options& o, const std::string& v) { o.screeningFigures.rule = parseRule(v); }},
        {"--reference", [](Options& o, const std::string& v) { o.reference = parseReference(v); }},
        figureOption("--warm-up", &ScreeningSettings::warmUpS, kWarmUpRange),
        figureOption("--reference-window", &ScreeningSettings::referenceWindowS, kShortTimeRange),
        differenceOption("--reference-stable", &ScreeningSettings::referenceStableC,
                         kReferenceStableRange),
        figureOption("--reference-hold", &ScreeningSettings::referenceHoldS, kShortTimeRange),
        readingOption("--ceiling", &ScreeningSettings::ceilingC, kBoundaryRange),
        differenceOption("--relative-band", &ScreeningSettings::relativeBandC, kMarginRange),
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
             // 'elevated' is the one word accepted. Whether a snapshot folder was named is checked
             // in parseOptions(), since --snapshots may still follow.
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
        {"--mqtt-cert", [](Options& o, const std::string& v) {
             // Splits like --serve-tls, at the first comma and with both parts required. That a CA
             // file is given too is checked only after all options are in, so the order of the
             // options does not matter.
             const size_t comma = v.find(',');
             if (comma == std::string::npos || comma == 0 || comma + 1 == v.size())
                 throw usageError("--mqtt-cert needs CERTFILE,KEYFILE");
             o.mqttCertFile = v.substr(0, comma);
             o.mqttKeyFile = v.substr(comma + 1);
         }},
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
        // Read before every other option (configPath()).
        {"--config", [](Options& o, const std::string& v) { o.configFile = v; }},
    };
    return options;
}

// Options without a value, by name.
const std::map<std::string, bool Options::*>& flagOptions() {
    // Each name points to the field it switches on, and two names may share one, as --help and -h
    // do. A flag can only be switched on: applyOption() stores true and refuses a value, so a flag
    // set in the configuration file stays set whatever the command line says.
    static const std::map<std::string, bool Options::*> flags = {
        {"--log-frames", &Options::logFrames},
        {"--no-reference", &Options::noReference},
        {"--no-emulator", &Options::noEmulator},
        {"--simulate-module", &Options::simulateModule},
        {"--list-ports", &Options::listPorts},
        {"--help", &Options::help},
        {"-h", &Options::help},
        {"--version", &Options::version},
    };
    return flags;
}

// Unset boundaries count with their defaults in the chosen unit.
void checkBoundaryOrder(const Options& options) {
    // All three are in the user's unit here, so they compare directly and the message shows the
    // numbers as they were typed.
    const Options::Boundaries b = options.boundaries();
    // Equal values are refused as well: with low equal to alert, an estimate would be either too
    // cold or elevated and none could be normal.
    if (b.low < b.alert && b.alert < b.high) return;
    std::ostringstream text;
    text << "the boundaries must be in order low < alert < high, not low " << b.low << ", alert "
         << b.alert << ", high " << b.high;
    throw usageError(text.str());
}

// The screening's figures that must agree with each other.
void checkScreeningFigures(const Options& options) {
    const ScreeningSettings& s = options.screeningFigures;
    // Both are in millimetres. Equal ends are refused too, as they would leave a window of a
    // single distance.
    if (s.nearMm >= options.rangeMm)
        throw usageError("the distance window must have --near below --range");
    // Equality is fine here: the baseline then counts only once all its estimates are in. A larger
    // minimum could never be reached, and the relative rule would stay on the absolute threshold.
    if (s.baselineMin > s.baselineCount)
        throw usageError("--baseline-min must not exceed --baseline");
    // A reading takes holdS seconds of valid frames, so a retry time that is no longer would send
    // the person away before one could be complete.
    if (s.holdS >= s.retryS) throw usageError("--hold must be shorter than --retry-after");
    const Options::Boundaries b = options.boundaries();
    // readingOption() stored the ceiling in °C, but the boundaries are still in the user's unit,
    // so it is converted back for the comparison: 38.0 °C is compared as 100.4 when the unit is
    // °F.
    const double ceiling = celsiusToUnit(s.ceilingC, options.unitMode);
    // Both ends are allowed. A ceiling equal to --alert makes the absolute limit the decisive one
    // under the relative rule too.
    if (ceiling < b.alert || ceiling > b.high)
        throw usageError("--ceiling must lie between --alert and --high");
    if (options.reference && options.noReference)
        throw usageError("--reference and --no-reference exclude each other");
    if (!options.scenarioFile.empty() && !options.standInCamera() && !options.emulatedModule())
        throw usageError(
            "--scenario needs the simulation (the module emulator or the stand-in "
            "camera)");
}

// Applies one option: value is the one given with it (--name=VALUE, or the
// configuration file's), else next() takes the following argument.
void applyOption(Options& options, const std::string& name, const std::optional<std::string>& value,
                 const std::function<std::optional<std::string>()>& next) {
    if (const auto flag = flagOptions().find(name); flag != flagOptions().end()) {
        // An empty value counts as one, so "log-frames =" in the file is refused just like
        // --log-frames=yes.
        if (value) throw usageError("option " + name + " takes no value");
        options.*(flag->second) = true;
        options.given.push_back(name);
        return;
    }
    const auto option = valueOptions().find(name);
    if (option == valueOptions().end())
        throw usageError("unknown option '" + name + "' (see --help)");
    // next() must run only when no value came with the name: on the command line it moves
    // parseOptions() on by one argument, so calling it for --low=35 would swallow the option that
    // follows. What it returns is taken even if it starts with a dash, which --offset -1.5 relies
    // on.
    const std::optional<std::string> given = value ? value : next();
    if (!given) throw usageError("option " + name + " needs a value");
    // The setter runs before the option is recorded, so a value it refuses by throwing never gets
    // into given.
    option->second(options, *given);
    // A secret never enters what is shown or reported of the options.
    const std::string shown = name == "--serve-token" ? "***"
                              : name == "--mqtt"      ? maskedMqttUrl(*given)
                                                      : *given;
    // --low 35 and --low=35 are recorded in the same form, so fingerprint() does not depend on how
    // an option was typed.
    options.given.push_back(name + "=" + shown);
}


// What the configuration file may not hold: what ends the program at once,
// and secrets, which every user could read there.
void checkConfigLine(const ConfigLine& line) {
    // configPath() looks for --config among the command line's arguments only; by the time a line
    // of the file is read, the choice of the file has been made.
    if (line.name == "--help" || line.name == "--version" || line.name == "--list-ports" ||
        line.name == "--config")
        throw usageError("--" + line.name.substr(2) + " belongs on the command line");
    if (line.name == "--serve-token")
        throw usageError("the operator token goes into an owner-only file: serve-token-file");
    // A URL with a user name alone passes. A line "mqtt" without a value also passes here, and
    // applyOption() then reports the missing value.
    if (line.name == "--mqtt" && line.value && !parseMqttUrl(*line.value).password.empty())
        throw usageError("the broker password goes into an owner-only file: mqtt-password-file");
}

// Calls apply with every line of the configuration file at path; an error
// names the file and the line.
template <class Apply>
void eachConfigLine(const std::string& path, const std::vector<ConfigLine>& lines, Apply apply) {
    for (const ConfigLine& line : lines) {
        // The exit code of the original error is kept and only its text gets the prefix, for
        // example "my.conf:3: invalid unit 'k' for --unit (c or f)". Errors of readConfigFile() do
        // not come through here; they are thrown before there are any lines to visit.
        try {
            apply(line);
        } catch (const AppError& error) {
            throw AppError(error.exitCode(),
                           path + ":" + std::to_string(line.number) + ": " + error.what());
        }
    }
}

// --config FILE (or --config=FILE) on the command line, else defaultConfig
// where it exists, else none.
std::string configPath(int argc, char** argv, const std::string& defaultConfig) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // rfind() from position 0 tests whether the argument starts with the text, and 9 is the
        // length of "--config=".
        if (argument.rfind("--config=", 0) == 0) return argument.substr(9);
        if (argument == "--config") {
            // This runs before the arguments are parsed in earnest, so a missing value has to be
            // reported here as well as in applyOption().
            if (i + 1 >= argc) throw usageError("option --config needs a value");
            return argv[i + 1];
        }
    }
    // With an error_code, exists() returns false instead of throwing when the path cannot be
    // examined; the program then starts without a file.
    std::error_code error;
    // Only the default may be absent. A file named with --config is returned above without this
    // test, so that readConfigFile() fails on a missing one instead of its options being silently
    // left out.
    return !defaultConfig.empty() && std::filesystem::exists(defaultConfig, error) ? defaultConfig
                                                                                   : std::string();
}

}  // namespace

std::string parseKioskId(const std::string& text) {
    // An id that was typed is refused rather than altered, so that records and broker topics never
    // carry another name than the one asked for.
    if (text.empty() || text.size() > kKioskIdMax ||
        !std::all_of(text.begin(), text.end(), kioskIdCharacter))
        throw usageError("--kiosk-id needs 1 to 64 letters, digits, '-', '_' or '.'");
    return text;
}

// Adapts the name instead of refusing it, and the result meets the rules of parseKioskId(): at
// most 64 characters, each forbidden byte turned into one '-', and "kiosk" for an empty name.
// "front desk.lan" becomes "front-desk.lan"; a letter of two UTF-8 bytes becomes "--".
std::string kioskIdFromHostName(const std::string& hostName) {
    std::string id;
    for (const char c : hostName.substr(0, kKioskIdMax))
        id += kioskIdCharacter(static_cast<unsigned char>(c)) ? c : '-';
    return id.empty() ? "kiosk" : id;
}

// Condenses the options given into 16 hexadecimal digits. Their order matters: the same options in
// another order give another text. The token is recorded as "***", so changing it alone leaves the
// fingerprint as it was.
std::string Options::fingerprint() const {
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a, 64 bits
    for (const std::string& option : given) {
        // The newline marks where an option ends; without it the lists "ab", "c" and "a", "bc"
        // would hash alike.
        for (const unsigned char c : option + "\n") {
            hash ^= c;
            hash *= 1099511628211ULL;
        }
    }
    // Sixteen digits and the terminator. The cast makes the argument fit %llx on platforms where
    // uint64_t is unsigned long.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

Options parseOptions(int argc, char** argv, const std::string& defaultConfig) {
    Options options;
    options.configFile = configPath(argc, argv, defaultConfig);
    // Read once and gone through twice, first for the unit and then for the options, so both
    // passes see the same content.
    const std::vector<ConfigLine> config =
        options.configFile.empty() ? std::vector<ConfigLine>{} : readConfigFile(options.configFile);
    // The unit first, the file's, then the command line's: every temperature
    // difference, in the file or on the command line, is given in it.
    eachConfigLine(options.configFile, config, [&options](const ConfigLine& line) {
        if (line.name != "--unit") return;
        if (!line.value) throw usageError("option --unit needs a value");
        options.unitMode = parseUnit(*line.value);
    });
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--unit") options.unitMode = parseUnit(argv[i + 1]);
    // The file's options come before the command line's, which override them.
    eachConfigLine(options.configFile, config, [&options](const ConfigLine& line) {
        // The check comes first, so that a forbidden line is refused before any of it is applied.
        checkConfigLine(line);
        // The unit was set in the pass above. next() returns nothing here: an option that lacks
        // its value is reported as such and cannot take the following line for it.
        if (line.name != "--unit")
            applyOption(options, line.name, line.value, [] { return std::nullopt; });
    });
    for (int i = 1; i < argc; ++i) {
        // --name=VALUE, the GNU form, as well as --name VALUE.
        std::string name = argv[i];
        std::optional<std::string> value;
        // Only names with two dashes are split, at the first '=', so --snapshots=a=b has the value
        // "a=b". A stray word without dashes stays whole and ends in applyOption() as an unknown
        // option.
        if (const size_t equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            // The value must be copied out before erase() cuts it off the name.
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        applyOption(options, name, value, [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            // i is the loop's own counter, captured by reference, so the loop goes on behind the
            // value just taken.
            return std::string(argv[++i]);
        });
    }
    // From here on the checks look at the merged result, so options that depend on each other may
    // come from different places, such as serve in the file and --serve-token on the command line.
    checkServeOptions(options);
    if (options.snapshotsElevatedOnly && options.snapshotsDir.empty())
        throw usageError("--snapshots-only needs --snapshots DIR");
    if (!options.mqtt && (!options.mqttCaFile.empty() || !options.mqttPasswordFile.empty() ||
                          !options.mqttCertFile.empty()))
        throw usageError("--mqtt-tls, --mqtt-cert and --mqtt-password-file need --mqtt");
    // The client certificate is presented while TLS is set up, and it is --mqtt-tls that turns TLS
    // on.
    if (!options.mqttCertFile.empty() && options.mqttCaFile.empty())
        throw usageError("--mqtt-cert needs --mqtt-tls");
    // The file brings the password alone, so the user name has to come with the URL.
    if (options.mqtt && !options.mqttPasswordFile.empty() && options.mqtt->user.empty())
        throw usageError("--mqtt-password-file needs a user name in the --mqtt URL");
    // --port names the serial device of a real board, which leaves no place for the emulator.
    if (!options.port.empty() && options.simulateModule)
        throw usageError("--port and --simulate-module exclude each other");
    if (options.unplugAtS && !options.emulatedModule() && !options.standInCamera())
        throw usageError(
            "--unplug-at needs the simulation (the module emulator or the stand-in "
            "camera)");
    // The order matters: the ceiling's check in checkScreeningFigures() needs an interval from
    // alert to high, which exists only once the boundaries are known to be in order.
    checkBoundaryOrder(options);
    checkScreeningFigures(options);
    // --help and --version do not cut the checks short: they only set their fields for the caller,
    // and a wrong option beside them still throws.
    return options;
}

ScreeningSettings Options::screening() const {
    // Works on a copy and leaves the Options as they are, so a second call converts the typed
    // values afresh and not ones already converted.
    ScreeningSettings s = screeningFigures;
    const Boundaries b = boundaries();
    s.lowC = unitToCelsius(b.low, unitMode);
    s.elevatedC = unitToCelsius(b.alert, unitMode);
    s.highC = unitToCelsius(b.high, unitMode);
    // The far end comes from --range, which lives in Options itself and not among the screening's
    // figures; it is in millimetres in either unit.
    s.farMm = rangeMm;
    if (reference) {
        s.reference = *reference;
        // Column and row are taken over as they are, only the temperature is converted: with °F,
        // 95 becomes 35 °C.
        s.reference->setC = unitToCelsius(reference->setC, unitMode);
    } else if (!noReference && standInCamera()) {
        s.reference = kSimulatedReference;
    }
    return s;
}

std::string usageText(const std::string& defaultConfig) {
    // Ranges and defaults are written out in this text, not taken from the constants and tables
    // above, so a change there has to be made here too.
    std::string text = R"(usage: thermal-screen [options]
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
                      relative: against the trimmed mean of recent estimates
                      plus --margin, within --relative-band of --alert
  --alert X           the operating point, as an oral-equivalent estimate:
                      elevated from it on (default 37.34 °C: an inner-canthi
                      maximum of 36.04 °C, sensitivity 0.885 and specificity
                      0.864 on the published figures; 37.5 would find 0.83)
  --ceiling X         elevated from this estimate on whatever the rule,
                      between --alert and --high (default 38.0 °C)
  --low X             below this estimate the skin is too cold to judge
                      (default 35.0 °C)
  --high X            above this estimate the reading is no skin: retry
                      (default 42.0 °C); each boundary lies in [0, 150] and
                      low < alert < high
  --canthi-offset X   estimate = inner-canthi maximum + X, -10..10 (default
                      1.30 °C, oral minus inner canthi)
  --face-max-offset X the same for the "face max" site: the warmest point of
                      the eye region, used where only one canthus stands out
                      (default 1.19 °C)
  --margin X          relative rule: elevated from baseline + X, (0, 10]
                      (default 0.45 °C)
  --relative-band X   relative rule: the threshold stays within X of --alert,
                      (0, 10] (default 0.3 °C)
  --baseline N        relative rule: the trimmed mean (a fifth off each end)
                      of the last N estimates, 1..1000 (default 20) ...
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
  --reference-hold S  a covered reference (its reading stepping faster than
                      a camera drifts) keeps its last correction for S
                      seconds, then not ready until it reads steadily again,
                      at most 60 (default 5)
  --warm-up S         not ready for S seconds from the start (the camera
                      warming up), at most 7200 (default 2)
  --near MM           the distance window's near end (default 350 mm) ...
  --range MM          ... and far end (default 700 mm), at most 10000
  --jump MM           a distance change this large is another person
                      (default 250 mm)
  --face-width PX     a face's width in grid pixels at 500 mm, (0, 160]
                      (default 40); a face more than 35 % off the width
                      expected at the distance reported is not in view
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
                      (default: the host name, other characters than these
                      made '-')
  --keep-days N       delete records and snapshots older than N days, at start
                      and hourly, 1..3650 (default 30)
  --mqtt URL          publish to the broker mqtt://[USER:PASS@]HOST[:PORT]/PREFIX
                      under PREFIX/<kiosk-id>/
  --mqtt-tls CAFILE   connect with TLS, trusting the CA certificates in CAFILE
  --mqtt-cert CERTFILE,KEYFILE
                      present this client certificate and key (mutual TLS;
                      needs --mqtt-tls)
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
  --version           the program's, the SDK's and the libraries' versions

Configuration:
  --config FILE       read the options from FILE first (default: @CONFIG@
                      where it exists); one a line, "name = value" or a name
                      alone for an option without a value, '#' starts a
                      comment; checked as the command line, which overrides
                      it; no --serve-token and no password in --mqtt there

Every option with a value also takes the form --option=VALUE.

Exit status: 0 done, 1 a library, device or file failed, 2 bad command line.
)";
    // 8 is the length of "@CONFIG@". The mark must stay in the text, once: replace() throws when
    // find() returns npos, and a second mark would be left as it stands.
    text.replace(text.find("@CONFIG@"), 8, defaultConfig);
    return text;
}

}  // namespace screen
