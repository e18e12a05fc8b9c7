/*
 * Turns the broker address given on the command line into its parts, or refuses it with a usage
 * error that names the first thing found wrong. The parser cuts the text at fixed marks: the
 * scheme, the first '/' after it, the last '@' before that slash, then the colons. Errors that
 * quote the address pass it through the masking function first, which finds the password by the
 * same marks but needs no valid address. No state is kept between calls.
 */
#include "fleet/MqttUrl.h"

#include <cctype>

#include "app/AppError.h"
#include "fleet/TopicText.h"

namespace screen {

namespace {

AppError badUrl(const std::string& text, const std::string& why) {
    return usageError("--mqtt '" + maskedMqttUrl(text) + "': " + why +
                      " (mqtt://[USER:PASS@]HOST[:PORT]/PREFIX)");
}

// Takes the text after the host's colon; url serves only for the error. An empty text is refused
// too, so "HOST:" does not count as a missing port.
int parsePort(const std::string& text, const std::string& url) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw badUrl(url, "the port must be a number");
    // At most five digits get here, so the largest value is 99999 and std::stoi cannot overflow.
    // Port 0 is refused below because 0 in MqttUrl means that none was given.
    const int port = std::stoi(text);
    if (port < 1 || port > 65535) throw badUrl(url, "the port must be 1..65535");
    return port;
}

}  // namespace

std::string maskedMqttUrl(const std::string& text) {
    const size_t schemeEnd = text.find("://");
    const size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t slash = text.find('/', start);
    const size_t at = text.rfind('@', slash);
    if (at == std::string::npos || at < start) return text;
    const size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at) return text;
    return text.substr(0, colon + 1) + "***" + text.substr(at);
}

MqttUrl parseMqttUrl(const std::string& text) {
    const std::string scheme = "mqtt://";
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) throw badUrl(text, "no scheme");
    if (text.compare(0, scheme.size(), scheme) != 0)
        throw badUrl(
            text, "unknown scheme '" + text.substr(0, schemeEnd) + "' (mqtt; TLS with --mqtt-tls)");
    const std::string rest = text.substr(scheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) throw badUrl(text, "no topic prefix");
    std::string authority = rest.substr(0, slash);
    MqttUrl url;
    url.prefix = rest.substr(slash + 1);
    while (!url.prefix.empty() && url.prefix.back() == '/') url.prefix.pop_back();
    if (url.prefix.empty()) throw badUrl(text, "no topic prefix");
    // Not echoed: what makes it unfit may be a terminal escape or 64 KiB long.
    if (const std::string problem = topicTextProblem(url.prefix, kTopicPrefixMax);
        !problem.empty())
        throw usageError("--mqtt: the topic prefix holds " + problem);
    if (url.prefix.front() == '/') throw badUrl(text, "the topic prefix may not start with '/'");

    // The last '@' ends the credentials and the first ':' in them ends the user name, so a
    // password may hold both: "ann:p@q:r@box" gives user "ann", password "p@q:r" and host "box".
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string credentials = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t colon = credentials.find(':');
        url.user = credentials.substr(0, colon);
        if (colon != std::string::npos) url.password = credentials.substr(colon + 1);
        if (url.user.empty()) throw badUrl(text, "an empty user name");
    }
    const size_t colon = authority.rfind(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) url.port = parsePort(authority.substr(colon + 1), text);
    if (url.host.empty()) throw badUrl(text, "no host");
    return url;
}

}  // namespace screen
