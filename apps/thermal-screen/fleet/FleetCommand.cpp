/*
 * Clears a kiosk's retained topics over one short broker session. parseForget() checks the
 * arguments, FleetMessages lists the topics, and Eraser publishes an empty message to each,
 * keeping the message ids until its callback strikes them off. The acknowledgements are handled
 * inside mosquitto_loop() on the calling thread, so the set of ids needs no lock, and erase()
 * calls must be followed by allAcknowledged().
 */
#include "fleet/FleetCommand.h"

#include <mosquitto.h>

#include <chrono>
#include <memory>
#include <set>

#include "app/AppError.h"
#include "app/Options.h"
#include "app/SecretFile.h"
#include "fleet/FleetMessages.h"
#include "fleet/MqttUrl.h"

namespace screen {

namespace {

// Covers the whole wait for acknowledgements, not each message.
constexpr auto kPatience = std::chrono::seconds(10);

struct ForgetCommand {
    std::optional<MqttUrl> url;
    std::string kioskId, caFile, passwordFile;
};

ForgetCommand parseForget(const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "forget")
        throw usageError("fleet: the command is 'forget' (fleet forget --mqtt URL --kiosk-id ID)");
    ForgetCommand command;
    // Options come as name and value pairs, hence the step of 2; a lone name at the end is
    // reported as lacking its value. A repeated option keeps its last value.
    for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw usageError("fleet forget: " + args[i] + " needs a value");
        const std::string& value = args[i + 1];
        if (args[i] == "--mqtt")
            command.url = parseMqttUrl(value);
        else if (args[i] == "--kiosk-id")
            command.kioskId = parseKioskId(value);
        else if (args[i] == "--mqtt-tls")
            command.caFile = value;
        else if (args[i] == "--mqtt-password-file")
            command.passwordFile = value;
        else
            throw usageError("fleet forget: unknown option " + args[i]);
    }
    if (!command.url || command.kioskId.empty())
        throw usageError("fleet forget needs --mqtt URL and --kiosk-id ID");
    // Read after the loop, so the file's password wins over the URL's whatever the order of the
    // options.
    if (!command.passwordFile.empty())
        command.url->password = readSecretFile(command.passwordFile, "the MQTT password");
    return command;
}

// One connection that publishes what it is given and waits for the acks.
class Eraser {
public:
    // The null client id lets the library generate one, so this session does not take the place of
    // the kiosk's own. The callback gets this back as self, so the object must stay at its
    // address.
    explicit Eraser(const ForgetCommand& command)
        : m_owned(mosquitto_new(nullptr, true, this), &mosquitto_destroy), m_handle(m_owned.get()) {
        if (!m_handle) throw runtimeError("fleet forget: no memory for a broker session");
        mosquitto_publish_callback_set(m_handle, [](mosquitto*, void* self, int mid) {
            static_cast<Eraser*>(self)->m_waiting.erase(mid);
        });
        const MqttUrl& url = *command.url;
        if (!url.user.empty())
            mosquitto_username_pw_set(m_handle, url.user.c_str(),
                                      url.password.empty() ? nullptr : url.password.c_str());
        // TLS has to be set up before connecting. Without a CA file the connection is plain, and
        // portOr() below is told which of the two it is.
        if (!command.caFile.empty() &&
            mosquitto_tls_set(m_handle, command.caFile.c_str(), nullptr, nullptr, nullptr,
                              nullptr) != MOSQ_ERR_SUCCESS)
            throw runtimeError("fleet forget: cannot use the CA file '" + command.caFile + "'");
        if (mosquitto_connect(m_handle, url.host.c_str(), url.portOr(!command.caFile.empty()),
                              30) != MOSQ_ERR_SUCCESS)
            throw runtimeError("fleet forget: cannot reach the broker at " + url.host);
    }
    Eraser(const Eraser&) = delete;
    Eraser& operator=(const Eraser&) = delete;

    // Quality of service 1 brings the acknowledgement that is waited for; the retain flag makes
    // the empty payload clear the stored message instead of just being passed on.
    void erase(const std::string& topic) {
        int mid = 0;
        if (mosquitto_publish(m_handle, &mid, topic.c_str(), 0, nullptr, 1, true) ==
            MOSQ_ERR_SUCCESS)
            m_waiting.insert(mid);
    }
    bool allAcknowledged() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        // Each round waits up to 100 ms for traffic, so the deadline is still checked when the
        // broker is silent. A connection error ends the wait at once.
        while (!m_waiting.empty() && std::chrono::steady_clock::now() < deadline)
            if (mosquitto_loop(m_handle, 100, 1) != MOSQ_ERR_SUCCESS) return false;
        mosquitto_disconnect(m_handle);
        return m_waiting.empty();
    }

private:
    // Destroyed also when the constructor throws (no broker).
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> m_owned;
    // Borrowed from m_owned, so it must be declared after it.
    mosquitto* m_handle;
    std::set<int> m_waiting;
};

}  // namespace

int runFleetCommand(const std::vector<std::string>& args, std::ostream& out) {
    const ForgetCommand command = parseForget(args);
    // Has to run before Eraser creates its session; bad arguments have already thrown by now.
    mosquitto_lib_init();
    // The instance id only satisfies the constructor: no removal carries it, since topics come
    // from the prefix and kiosk id.
    const FleetMessages messages(command.url->prefix, command.kioskId, newInstanceId());
    Eraser eraser(command);
    const std::vector<FleetMessage> topics = messages.forgetting();
    for (const FleetMessage& message : topics) eraser.erase(message.topic);
    if (!eraser.allAcknowledged())
        throw runtimeError("fleet forget: the broker did not acknowledge every removal");
    out << "forgot kiosk " << command.kioskId << " under " << command.url->prefix << ": "
        << topics.size() << " retained topics removed\n";
    return 0;
}

}  // namespace screen
