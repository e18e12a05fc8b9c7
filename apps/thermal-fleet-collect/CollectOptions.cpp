/*
 * Turns the command line into a CollectOptions and stops with a usage error at the first thing
 * wrong. parseCollectOptions() splits each argument into name and value and looks the name up in
 * the valueOptions() table, whose setters check and store the value. Rules that involve several
 * options wait until the loop is done, so the order of the options does not matter. An option
 * given twice keeps its last value.
 */
#include "CollectOptions.h"

#include <functional>
#include <map>

#include "app/AppError.h"

namespace collect {

namespace {

using screen::usageError;

// std::stoi stops quietly at the first character that is no digit, so used is compared with the
// whole length: "80x" reads as 80 with used 2 of 3 and is refused. Text that stoi throws on leaves
// port at -1 and ends in the same error.
int parsePort(const std::string& option, const std::string& text) {
    size_t used = 0;
    int port = -1;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
    }
    if (text.empty() || used != text.size() || port < 0 || port > 65535)
        throw usageError("invalid port '" + text + "' for " + option + " (0..65535)");
    return port;
}

// "HOST:PORT"
HostPort parseHostPort(const std::string& option, const std::string& text) {
    // The last colon splits, so an IPv6 address works as it is: "::1:9100" gives host "::1" and
    // port 9100. A colon in first place means no host and is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw usageError("invalid address '" + text + "' for " + option + " (HOST:PORT)");
    return {text.substr(0, colon), parsePort(option, text.substr(colon + 1))};
}

// A client id the broker keeps the session under: printable, no spaces.
std::string parseClientId(const std::string& text) {
    bool printable = !text.empty() && text.size() <= 128;
    // As unsigned char, bytes from 0x80 up compare as large numbers and fail the upper bound, so
    // only ASCII passes.
    for (unsigned char c : text) printable = printable && c > ' ' && c < 0x7f;
    if (!printable)
        throw usageError("--client-id needs 1 to 128 printable characters without spaces");
    return text;
}

int parseKeepAlive(const std::string& text) {
    // parsePort() serves here as the whole-number check; the narrower range follows.
    const int seconds = parsePort("--mqtt-keep-alive", text);
    if (seconds < 5 || seconds > 3600) throw usageError("--mqtt-keep-alive takes 5..3600 s");
    return seconds;
}

using Setter = std::function<void(CollectOptions&, const std::string&)>;

const std::map<std::string, Setter>& valueOptions() {
    // Built at the first call and shared by later ones. A new option with a value needs only an
    // entry here, and its setter may throw a usage error.
    static const std::map<std::string, Setter> options = {
        {"--mqtt", [](CollectOptions& o, const std::string& v) { o.mqtt = screen::parseMqttUrl(v); }},
        {"--mqtt-tls", [](CollectOptions& o, const std::string& v) { o.mqttCaFile = v; }},
        {"--mqtt-password-file",
         [](CollectOptions& o, const std::string& v) { o.mqttPasswordFile = v; }},
        {"--mqtt-keep-alive",
         [](CollectOptions& o, const std::string& v) { o.mqttKeepAliveS = parseKeepAlive(v); }},
        {"--client-id", [](CollectOptions& o, const std::string& v) { o.clientId = parseClientId(v); }},
        {"--postgres", [](CollectOptions& o, const std::string& v) { o.postgres = v; }},
        {"--postgres-password-file",
         [](CollectOptions& o, const std::string& v) { o.postgresPasswordFile = v; }},
        {"--metrics",
         [](CollectOptions& o, const std::string& v) { o.metrics = parseHostPort("--metrics", v); }},
    };
    return options;
}

}  // namespace

CollectOptions parseCollectOptions(int argc, char** argv) {
    CollectOptions options;
    bool haveMqtt = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        // Only the first '=' splits, so a value may hold more of them: "--postgres=host=db
        // dbname=fleet" gives the value "host=db dbname=fleet".
        if (const size_t equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        if (name == "--help" || name == "--version") {
            if (value) throw usageError("option " + name + " takes no value");
            (name == "--help" ? options.help : options.version) = true;
            continue;
        }
        const auto option = valueOptions().find(name);
        if (option == valueOptions().end())
            throw usageError("unknown option '" + name + "' (see --help)");
        if (!value && i + 1 >= argc) throw usageError("option " + name + " needs a value");
        // Without '=', the next argument is taken as the value whatever it looks like, and ++i
        // keeps the loop from reading it as an option.
        option->second(options, value ? *value : argv[++i]);
        haveMqtt = haveMqtt || name == "--mqtt";
    }
    // Comes before the checks for required options, so --help works alone; an unknown option
    // beside it has already thrown in the loop.
    if (options.help || options.version) return options;
    if (!haveMqtt) throw usageError("--mqtt URL is needed (see --help)");
    if (options.postgres.empty()) throw usageError("--postgres CONNINFO is needed (see --help)");
    if (!options.mqttPasswordFile.empty() && options.mqtt.user.empty())
        throw usageError("--mqtt-password-file needs a user name in the --mqtt URL");
    return options;
}

// Written by hand apart from the table and the parsers, so a changed option, range or default has
// to be entered here too.
const char* collectUsageText() {
    return R"(usage: thermal-fleet-collect --mqtt URL --postgres CONNINFO [options]

Keeps every kiosk's screening records from the fleet's MQTT broker in one
PostgreSQL database: a persistent QoS 1 subscription to PREFIX/+/screening,
each record stored once (kiosk id and record id), acknowledged to the broker
only after it is committed.

  --mqtt URL                  mqtt://[USER[:PASS]@]HOST[:PORT]/PREFIX, as thermal-screen's
  --mqtt-tls CAFILE           TLS with the site's CA (port 8883 unless given)
  --mqtt-password-file FILE   the broker password from an owner-only file
  --mqtt-keep-alive S         5..3600 (default 30)
  --client-id ID              the broker keeps the session under it (default
                              thermal-fleet-collect); one id per collector
  --postgres CONNINFO         libpq connection string or URI, e.g.
                              "host=db dbname=fleet user=collect"
  --postgres-password-file FILE  the database password from an owner-only file
  --metrics HOST:PORT         serve Prometheus metrics at /metrics (port 0: a free one)
  --help, --version
)";
}

}  // namespace collect
