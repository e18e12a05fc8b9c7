// CollectOptions: thermal-fleet-collect's command line. Every option with a
// value also takes the form --option=VALUE.
#ifndef THERMAL_FLEET_COLLECT_COLLECTOPTIONS_H
#define THERMAL_FLEET_COLLECT_COLLECTOPTIONS_H

#include <optional>
#include <string>

#include "fleet/MqttUrl.h"

namespace collect {

struct HostPort {
    std::string host;
    int port = 0;  // 0: a free one
};

struct CollectOptions {
    screen::MqttUrl mqtt;
    std::string mqttCaFile;        // empty: no TLS
    std::string mqttPasswordFile;  // empty: the password of the URL, if any
    int mqttKeepAliveS = 30;
    std::string clientId = "thermal-fleet-collect";
    std::string postgres;              // a libpq connection string or URI
    std::string postgresPasswordFile;  // empty: libpq's own ways (conninfo, ~/.pgpass, PGPASSWORD)
    std::optional<HostPort> metrics;
    bool help = false;
    bool version = false;
};

// Parses the command line (main thread, at start; no I/O); throws AppError
// (usage, exit 2) naming what is wrong. --help and --version need nothing
// else.
CollectOptions parseCollectOptions(int argc, char** argv);
const char* collectUsageText();

}  // namespace collect

#endif
