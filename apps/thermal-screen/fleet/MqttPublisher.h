// MqttPublisher: the kiosk on the fleet's MQTT broker. It keeps a retained
// status ("offline" is its Last Will), the health, today's counts and the
// Home Assistant discovery configs on the broker, and sends every record of
// the outbox in the records database, in order, at QoS 1: a record is
// marked sent only when the broker acknowledged it, and whatever was not
// acknowledged is sent again after a reconnect (at least once).
//
// The network runs on a thread of its own, which sleeps in poll() on the
// broker's socket and an eventfd: a committed record wakes it at once. A
// broker that is down, gone or refusing costs the screening nothing, and
// whatever the thread meets (a CA file gone at a reconnect, no memory for a
// session) is a line and a retry, never a terminated kiosk. Reconnects wait
// a random time up to a bound that starts at 1 s and doubles to 60 s ("full
// jitter": a fleet that lost its broker together does not come back in a
// herd); the bound starts over once the broker accepts a connection. While
// it waits, the thread knocks on the broker's port once a second: when the
// broker answers again it connects within a random couple of seconds
// instead of sleeping out a long bound.
//
// Each run has a random instance id in its retained info message. Seeing
// another instance's info under its own topics, or losing its connection
// right after connecting again and again (the broker takes one connection
// per client id), the kiosk says once that another kiosk uses its id.
#ifndef THERMAL_SCREEN_FLEET_MQTTPUBLISHER_H
#define THERMAL_SCREEN_FLEET_MQTTPUBLISHER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "Mutex.h"
#include "app/Console.h"
#include "fleet/FleetMessages.h"
#include "fleet/MqttUrl.h"
#include "fleet/WakeFd.h"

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
        std::string certFile, keyFile;  // a client certificate (mutual TLS); empty: none
        std::string kioskId;
        std::string configFingerprint;  // Options::fingerprint, for the info message
        std::string recordsPath;  // the records database with the outbox
        int keepAliveS = 30;
        // Called on the network thread for every record acknowledged.
        std::function<void()> onAcknowledged;
        // Called on the network thread when the broker accepts a connection
        // again after the first.
        std::function<void()> onReconnected;
    };

    // Checks the settings (a CA file that is unreadable or holds no
    // certificate, an unreadable client certificate or key: AppError, exit
    // 1), opens the records and starts connecting; returns without waiting
    // for the broker.
    MqttPublisher(Settings settings, Console& console);
    // Sends what is due for at most kDrainS, publishes "offline", ends.
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Main thread; return at once.
    void onOutcome(const ScreeningOutcome&) override { recordsWritten(); }
    void onDeviceEvent(const DeviceEvent&) override {}
    void onHealth(const KioskHealth& health) override;
    // The kiosk's facts for the info message (any thread; sent at once when
    // connected, else at the next connect).
    void setFacts(const KioskFacts& facts);
    // New records are in the outbox (any thread): wakes the network thread.
    void recordsWritten();

    // Any thread.
    bool connected() const { return m_connected; }

private:
    static constexpr double kDrainS = 2.0;
    // A health message is sent again only for a change of state or a move
    // of the reference deviation by more than this: a drifting camera moves
    // it a little on every frame.
    static constexpr double kDeviationToleranceC = 0.1;
    // Connections lost this soon after the broker accepted them, this many
    // times in a row, mean another client of the same id.
    static constexpr double kShortSessionS = 5.0;
    static constexpr int kShortSessionsForClash = 3;
    // The broker's port is knocked on this often during a back-off, and a
    // kiosk that finds it open again connects within a random time up to
    // kHerdSpreadS.
    static constexpr double kKnockS = 1.0;
    static constexpr double kHerdSpreadS = 2.0;
    class Session;
    friend class Session;

    void run();
    void runSession();
    void pump(Session& session);
    void publishRecords(Session& session);
    void publishHealth(Session& session);
    void publishInfo(Session& session);
    void waitBackoff();
    bool waitUntil(Clock::time_point deadline);
    bool brokerAnswers() const;
    void connectedAs(Session& session, int result);
    void acknowledged(int mid);
    void received(const std::string& topic, const std::string& payload);
    void lost(const Session& session);
    void sayClash(const std::string& how);
    void finish(Session& session);

    Settings m_settings;
    Console& m_console;
    FleetMessages m_messages;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_recordsWaiting{true};
    std::atomic<bool> m_stopping{false};
    WakeFd m_wakeFd;  // written by recordsWritten and the destructor

    Mutex m_mutex;
    std::condition_variable_any m_wake;
    std::optional<KioskHealth> m_health GUARDED_BY(m_mutex);
    bool m_healthDirty GUARDED_BY(m_mutex) = false;
    KioskFacts m_facts GUARDED_BY(m_mutex);
    bool m_infoDirty GUARDED_BY(m_mutex) = false;

    // The network thread's own.
    std::unique_ptr<RecordStore> m_store;
    std::optional<KioskHealth> m_healthSent;  // on the broker now
    std::string m_downReported;  // the failure said last; empty while connected
    bool m_countsDirty = true;
    double m_backoffBoundS = kMinBackoffS;
    std::mt19937_64 m_jitter{std::random_device{}()};
    int m_shortSessions = 0;
    bool m_clashSaid = false;
    bool m_everConnected = false;
    int64_t m_lastVerdictId = 0;  // the record whose verdict is retained
    std::map<int, int64_t> m_inFlight;  // message id -> record id
    int64_t m_lastQueued = 0;           // highest record id handed to the broker
    int m_goodbyeMid = 0;               // the "offline" at the end until acknowledged
    std::thread m_thread;
};

}  // namespace screen

#endif
