// BrokerSubscription: a persistent QoS 1 subscription to PREFIX/+/screening
// (clean session off, a fixed client id), so the broker keeps what comes
// while the collector is away and delivers again what it did not
// acknowledge.
//
// A message is acknowledged only after the handler returned true: libmosquitto
// queues the PUBACK of a QoS 1 message before it calls the handler, and in its
// threaded mode (set here, while run() drives the loop itself) a queued packet
// is written only by the loop, after the handler returned. A handler that
// returns false gets the connection shut at once, so the queued PUBACK never
// leaves and the broker delivers the message again after the reconnect.
//
// Reconnects back off from 1 s, doubling to 30 s.
#ifndef THERMAL_FLEET_COLLECT_BROKERSUBSCRIPTION_H
#define THERMAL_FLEET_COLLECT_BROKERSUBSCRIPTION_H

#include <atomic>
#include <functional>
#include <string>

#include "app/Console.h"
#include "fleet/MqttUrl.h"

struct mosquitto;
struct mosquitto_message;

namespace collect {

class BrokerSubscription {
public:
    static constexpr int kMinBackoffS = 1;
    static constexpr int kMaxBackoffS = 30;

    struct Settings {
        screen::MqttUrl url;
        std::string caFile;  // empty: no TLS
        std::string clientId;
        int keepAliveS = 30;
    };
    // Called on run()'s thread with each message; true: it is kept and may
    // be acknowledged. May block (the broker waits for the acknowledgement).
    using Handler = std::function<bool(const std::string& topic, const std::string& payload)>;
    // Called on run()'s thread when the connection comes up or goes.
    using ConnectionListener = std::function<void(bool up)>;

    // Checks the settings (an unreadable CA file: AppError, exit 1); main
    // thread, no network yet.
    BrokerSubscription(Settings settings, screen::Console& console, Handler handler,
                       ConnectionListener onConnection);
    ~BrokerSubscription();
    BrokerSubscription(const BrokerSubscription&) = delete;
    BrokerSubscription& operator=(const BrokerSubscription&) = delete;

    // Connects, receives and reconnects until stop is set (checked at least
    // every 0.2 s), then disconnects. Blocks the calling thread throughout.
    void run(const std::atomic<bool>& stop);

private:
    static void onConnect(mosquitto*, void* self, int result);
    static void onDisconnect(mosquitto*, void* self, int result);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    bool connectOnce(bool first);
    void waitBackoff(const std::atomic<bool>& stop);
    void setUp(bool up);

    const Settings m_settings;
    screen::Console& m_console;
    const Handler m_handler;
    const ConnectionListener m_onConnection;
    mosquitto* m_mosq = nullptr;
    // run()'s thread only.
    bool m_up = false;
    bool m_downReported = false;
    bool m_dropped = false;  // the connection was shut for a message not kept
    int m_backoffS = kMinBackoffS;
};

}  // namespace collect

#endif
