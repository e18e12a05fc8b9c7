/*
 * Keeps one MQTT client connected and passes each message to the handler, whose answer decides
 * whether the acknowledgement may leave. run() drives the network loop itself and the static
 * callbacks run inside that loop, so the handler, the listener and the state flags share one
 * thread and need no lock. A false answer makes onMessage shut the socket; the loop then fails,
 * and run() waits and connects again. m_downReported and m_dropped keep repeated attempts from
 * filling the console.
 */
#include "BrokerSubscription.h"

#include <mosquitto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/AppError.h"

namespace collect {

using screen::runtimeError;

BrokerSubscription::BrokerSubscription(Settings settings, screen::Console& console,
                                       Handler handler, ConnectionListener onConnection)
    : m_settings(std::move(settings)),
      m_console(console),
      m_handler(std::move(handler)),
      m_onConnection(std::move(onConnection)) {
    if (!m_settings.caFile.empty() && access(m_settings.caFile.c_str(), R_OK) != 0)
        throw runtimeError("cannot read the CA file " + m_settings.caFile);
    mosquitto_lib_init();
    // false turns clean session off, so the broker holds the session under clientId. this comes
    // back as self in each callback.
    m_mosq = mosquitto_new(m_settings.clientId.c_str(), false, this);
    if (!m_mosq) throw runtimeError("mqtt: cannot make a client");
    // Packets queued in callbacks leave only from the loop in run().
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const screen::MqttUrl& url = m_settings.url;
    // A null password sends the user name alone, which is not the same as sending an empty
    // password.
    if (!url.user.empty())
        mosquitto_username_pw_set(m_mosq, url.user.c_str(),
                                  url.password.empty() ? nullptr : url.password.c_str());
    if (!m_settings.caFile.empty() &&
        mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS)
        throw runtimeError("cannot use the CA file " + m_settings.caFile);
    mosquitto_connect_callback_set(m_mosq, &BrokerSubscription::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &BrokerSubscription::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &BrokerSubscription::onMessage);
}

BrokerSubscription::~BrokerSubscription() {
    // The client goes before the library's global state, which it still uses while it is
    // destroyed.
    mosquitto_destroy(m_mosq);
    mosquitto_lib_cleanup();
}

void BrokerSubscription::run(const std::atomic<bool>& stop) {
    bool first = true;
    while (!stop) {
        if (!connectOnce(first)) {
            first = false;
            waitBackoff(stop);
            continue;
        }
        first = false;
        // The 200 ms limit bounds how late stop is noticed on a quiet connection. The loop also
        // ends by an error, such as the socket shut in onMessage.
        while (!stop && mosquitto_loop(m_mosq, 200, 1) == MOSQ_ERR_SUCCESS) {
        }
        // The loop can end with m_up still true; if onDisconnect has already reported the loss,
        // setUp() returns at once.
        setUp(false);
        // This wait also follows a message not kept. onConnect has put m_backoffS back to 1 by
        // then, so a message refused again and again is retried after about 1 s each time, not
        // after a growing delay.
        if (!stop) waitBackoff(stop);
    }
    // What was acknowledged goes out before the goodbye.
    mosquitto_disconnect(m_mosq);
    // The loop fails once the connection is closed, which normally ends this early; the one second
    // keeps a silent broker from holding up the exit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until &&
           mosquitto_loop(m_mosq, 100, 1) == MOSQ_ERR_SUCCESS) {
    }
}

// Opens the connection (the broker's answer comes in onConnect).
bool BrokerSubscription::connectOnce(bool first) {
    const screen::MqttUrl& url = m_settings.url;
    const int port = url.portOr(!m_settings.caFile.empty());
    // mosquitto_connect leaves host, port and keep-alive in the client, so later attempts need
    // only mosquitto_reconnect, even when the first one failed.
    const int result = first ? mosquitto_connect(m_mosq, url.host.c_str(), port,
                                                 m_settings.keepAliveS)
                             : mosquitto_reconnect(m_mosq);
    if (result == MOSQ_ERR_SUCCESS) return true;
    // Said once, then silent until onConnect succeeds and clears the flag.
    if (!m_downReported)
        m_console.line("mqtt", "unreachable",
                       url.host + ":" + std::to_string(port) + ": " +
                           (result == MOSQ_ERR_ERRNO ? std::string(strerror(errno))
                                                     : mosquitto_strerror(result)) +
                           "; trying again");
    m_downReported = true;
    return false;
}

void BrokerSubscription::waitBackoff(const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(m_backoffS);
    // Sleeps in slices of 100 ms so that stop cuts even a 30 s wait short.
    while (!stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Doubled after the wait, so the waits run 1, 2, 4, 8, 16 and then 30 s (2 * 16 = 32, capped).
    m_backoffS = std::min(2 * m_backoffS, kMaxBackoffS);
}

void BrokerSubscription::setUp(bool up) {
    // Both onDisconnect and run() report a loss; the listener hears only of changes.
    if (up == m_up) return;
    m_up = up;
    if (!up && !m_dropped) m_console.line("mqtt", "lost", "the broker connection; reconnecting");
    m_onConnection(up);
}

void BrokerSubscription::onConnect(mosquitto* mosq, void* self, int result) {
    auto* s = static_cast<BrokerSubscription*>(self);
    // The broker answered but refused. m_backoffS is not reset here, so the waits keep growing as
    // they do for an unreachable host.
    if (result != 0) {
        if (!s->m_downReported)
            s->m_console.line("mqtt", "refused",
                              std::string(mosquitto_connack_string(result)) + "; trying again");
        s->m_downReported = true;
        return;
    }
    const std::string topic = s->m_settings.url.prefix + "/+/screening";
    // Subscribes on every connect, since a broker that no longer has the session would otherwise
    // send nothing. The + stands for exactly one topic level.
    mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
    s->m_downReported = false;
    s->m_backoffS = kMinBackoffS;
    if (!s->m_dropped)
        s->m_console.line(
            "mqtt", "connected",
            s->m_settings.url.host + ":" +
                std::to_string(s->m_settings.url.portOr(!s->m_settings.caFile.empty())) + " as " +
                s->m_settings.clientId + ", " + topic);
    // Cleared only after the line above was decided, so a reconnect after a message not kept stays
    // quiet. A refused attempt leaves it set.
    s->m_dropped = false;
    s->setUp(true);
}

void BrokerSubscription::onDisconnect(mosquitto*, void* self, int) {
    static_cast<BrokerSubscription*>(self)->setUp(false);
}

void BrokerSubscription::onMessage(mosquitto* mosq, void* self, const mosquitto_message* message) {
    auto* s = static_cast<BrokerSubscription*>(self);
    // The payload carries no terminating zero, so its length has to come from payloadlen.
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<size_t>(message->payloadlen));
    if (s->m_handler(message->topic, payload)) return;
    // Not kept: the connection goes before the queued acknowledgement (the
    // handler said why; the reconnect is no news).
    s->m_dropped = true;
    // shutdown() ends the traffic but leaves the descriptor open; libmosquitto still owns it and
    // closes it when its loop finds the connection gone.
    shutdown(mosquitto_socket(mosq), SHUT_RDWR);
}

}  // namespace collect
