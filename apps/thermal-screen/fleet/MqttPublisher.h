// MqttPublisher: the kiosk on the fleet's MQTT broker. It keeps a retained
// status ("offline" is its Last Will), the health, today's counts and the
// Home Assistant discovery configs on the broker, and sends every record of
// the outbox in the records database, in order, at QoS 1: a record is
// marked sent only when the broker acknowledged it, and whatever was not
// acknowledged is sent again after a reconnect (at least once).
//
// The network runs on a thread of its own; a broker that is down, gone or
// refusing costs the screening nothing. Reconnects back off from 1 s,
// doubling to 60 s.
#ifndef THERMAL_SCREEN_FLEET_MQTTPUBLISHER_H
#define THERMAL_SCREEN_FLEET_MQTTPUBLISHER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "Mutex.h"
#include "app/Console.h"
#include "fleet/FleetMessages.h"
#include "fleet/MqttUrl.h"

struct mosquitto;

namespace screen {

class MqttPublisher : public ScreeningListener {
public:
    static constexpr int kMinBackoffS = 1;
    static constexpr int kMaxBackoffS = 60;
    static constexpr int kWindow = 16;  // records sent and not yet acknowledged

    struct Settings {
        MqttUrl url;
        std::string caFile;  // empty: no TLS
        std::string kioskId;
        std::string recordsPath;  // the records database with the outbox
        int keepAliveS = 30;
        // Called on the network thread for every record acknowledged.
        std::function<void()> onAcknowledged;
    };

    // Checks the settings (an unreadable CA file: AppError, exit 1), opens
    // the records and starts connecting; returns without waiting for the
    // broker.
    MqttPublisher(Settings settings, Console& console);
    // Sends what is due for at most kDrainS, publishes "offline", ends.
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Main thread; return at once.
    void onOutcome(const ScreeningOutcome&) override { recordsWritten(); }
    void onDeviceEvent(const DeviceEvent&) override {}
    void onHealth(const KioskHealth& health) override;
    // New records are in the outbox (any thread).
    void recordsWritten() { m_recordsWaiting = true; }

    // Any thread.
    bool connected() const { return m_connected; }

private:
    static constexpr double kDrainS = 2.0;
    class Session;
    friend class Session;

    void run();
    void pump(Session& session);
    void publishRecords(Session& session);
    void waitBackoff();
    void connectedAs(Session& session, int result);
    void acknowledged(int mid);
    void lost(bool wasUp);
    void finish(Session& session);

    Settings m_settings;
    Console& m_console;
    FleetMessages m_messages;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_recordsWaiting{true};
    std::atomic<bool> m_stopping{false};

    Mutex m_mutex;
    std::condition_variable_any m_wake;
    std::optional<KioskHealth> m_health GUARDED_BY(m_mutex);
    bool m_healthDirty GUARDED_BY(m_mutex) = false;

    // The network thread's own.
    std::unique_ptr<RecordStore> m_store;
    bool m_downReported = false;  // the connection failed and it was said
    bool m_countsDirty = true;
    int m_backoffS = kMinBackoffS;
    std::map<int, int64_t> m_inFlight;  // message id -> record id
    int64_t m_lastQueued = 0;           // highest record id handed to the broker
    int m_goodbyeMid = 0;               // the "offline" at the end until acknowledged
    std::thread m_thread;
};

}  // namespace screen

#endif
