// MqttUrl: where the fleet's broker is, as given with --mqtt:
//   mqtt://[USER[:PASS]@]HOST[:PORT]/PREFIX
#ifndef THERMAL_SCREEN_FLEET_MQTTURL_H
#define THERMAL_SCREEN_FLEET_MQTTURL_H

#include <string>

namespace screen {

struct MqttUrl {
    static constexpr int kDefaultPort = 1883;
    static constexpr int kDefaultTlsPort = 8883;

    std::string user;      // empty: no user name
    std::string password;  // empty: none (or from --mqtt-password-file)
    std::string host;
    int port = 0;        // 0: the default of the transport
    std::string prefix;  // topics start with it; never empty, no '/' at either end

    int portOr(bool tls) const { return port ? port : tls ? kDefaultTlsPort : kDefaultPort; }
};

// Parses text; throws AppError (usage, exit 2) naming what is wrong: another
// scheme than mqtt, no host, a bad port, no prefix, or a wildcard in it;
// the line shows the URL with its password masked. Any thread, never blocks.
MqttUrl parseMqttUrl(const std::string& text);

// text with the password of its USER:PASS@ part shown as "***", so that the
// URL can be printed; text without a password stays as it is. Any thread,
// never blocks.
std::string maskedMqttUrl(const std::string& text);

}  // namespace screen

#endif
