#include "fleet/MqttPublisher.h"

#include <mosquitto.h>

#include <fstream>
#include <mutex>

#include "app/AppError.h"
#include "records/WallTime.h"

namespace screen {

namespace {

// How long the loop waits for the socket: a new record goes out within it.
constexpr int kLoopTimeoutMs = 500;
constexpr int kQos = 1;

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

// One connection to the broker. A new one for every attempt, so that the
// client library resends nothing of a lost connection: what was not
// acknowledged comes from the outbox again, in order.
class MqttPublisher::Session {
public:
    explicit Session(MqttPublisher& owner)
        : m_owner(owner),
          m_handle(
              mosquitto_new(("thermal-screen-" + owner.m_settings.kioskId).c_str(), true, this)) {
        if (!m_handle) throw runtimeError("mqtt: out of memory");
        const Settings& s = owner.m_settings;
        mosquitto_connect_callback_set(m_handle, &Session::onConnect);
        mosquitto_publish_callback_set(m_handle, &Session::onPublish);
        const FleetMessage will = owner.m_messages.status(false);
        mosquitto_will_set(m_handle, will.topic.c_str(), static_cast<int>(will.payload.size()),
                           will.payload.data(), kQos, true);
        if (!s.url.user.empty())
            mosquitto_username_pw_set(m_handle, s.url.user.c_str(),
                                      s.url.password.empty() ? nullptr : s.url.password.c_str());
        if (!s.caFile.empty() && mosquitto_tls_set(m_handle, s.caFile.c_str(), nullptr, nullptr,
                                                   nullptr, nullptr) != MOSQ_ERR_SUCCESS)
            throw runtimeError("mqtt: cannot use the CA file '" + s.caFile + "'");
    }
    ~Session() { mosquitto_destroy(m_handle); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connect() {
        const Settings& s = m_owner.m_settings;
        return mosquitto_connect_async(m_handle, s.url.host.c_str(),
                                       s.url.portOr(!s.caFile.empty()),
                                       s.keepAliveS) == MOSQ_ERR_SUCCESS;
    }
    // Runs the network for a while; false once the connection is gone.
    bool loop() {
        return mosquitto_loop(m_handle, kLoopTimeoutMs, 1) == MOSQ_ERR_SUCCESS && !refused;
    }
    int publish(const FleetMessage& message) {
        int mid = 0;
        mosquitto_publish(m_handle, &mid, message.topic.c_str(),
                          static_cast<int>(message.payload.size()), message.payload.data(), kQos,
                          message.retained);
        return mid;
    }
    void disconnect() { mosquitto_disconnect(m_handle); }

    bool up = false;       // the broker accepted the connection
    bool fresh = false;    // accepted, and nothing published on it yet
    bool refused = false;  // the broker refused the connection

private:
    static void onConnect(mosquitto*, void* self, int result) {
        Session& session = *static_cast<Session*>(self);
        session.m_owner.connectedAs(session, result);
    }
    static void onPublish(mosquitto*, void* self, int mid) {
        static_cast<Session*>(self)->m_owner.acknowledged(mid);
    }

    MqttPublisher& m_owner;
    mosquitto* m_handle;
};

MqttPublisher::MqttPublisher(Settings settings, Console& console)
    : m_settings(std::move(settings)),
      m_console(console),
      m_messages(m_settings.url.prefix, m_settings.kioskId) {
    if (!m_settings.caFile.empty() && !std::ifstream(m_settings.caFile).good())
        throw runtimeError("mqtt: cannot read the CA file '" + m_settings.caFile + "'");
    initLibrary();
    m_store = std::make_unique<RecordStore>(m_settings.recordsPath);
    m_thread = std::thread([this] { run(); });
}

MqttPublisher::~MqttPublisher() {
    m_stopping = true;
    m_wake.notify_all();
    m_thread.join();
}

void MqttPublisher::onHealth(const KioskHealth& health) {
    MutexLock lock(m_mutex);
    m_health = health;
    m_healthDirty = true;
}

void MqttPublisher::run() {
    while (!m_stopping) {
        Session session(*this);
        bool wasUp = false;
        if (session.connect()) {
            while (!m_stopping && session.loop()) {
                wasUp = wasUp || session.up;
                if (session.up) pump(session);
            }
            wasUp = wasUp || session.up;
            if (m_stopping && session.up) finish(session);
        }
        lost(wasUp);
        if (!m_stopping) waitBackoff();
    }
}

void MqttPublisher::connectedAs(Session& session, int result) {
    if (result != 0) {
        session.refused = true;
        if (!m_downReported)
            m_console.line(
                "mqtt", "refused",
                m_console.alert(std::string("the broker refused the connection: ") +
                                mosquitto_connack_string(result) + "; retrying with back-off"));
        m_downReported = true;
        return;
    }
    session.up = session.fresh = true;
    m_connected = true;
    m_backoffS = kMinBackoffS;
    m_downReported = false;
    m_console.line("mqtt", "connected",
                   m_settings.url.host + ":" +
                       std::to_string(m_settings.url.portOr(!m_settings.caFile.empty())) + " as " +
                       m_messages.statusTopic());
}

void MqttPublisher::lost(bool wasUp) {
    m_connected = false;
    m_inFlight.clear();
    m_lastQueued = 0;
    if (m_stopping || m_downReported) return;
    m_downReported = true;
    m_console.line("mqtt", wasUp ? "lost" : "unreachable",
                   m_console.alert("no connection to " + m_settings.url.host +
                                   "; the records wait in the outbox, retrying with back-off"));
}

void MqttPublisher::waitBackoff() {
    MutexLock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::seconds(m_backoffS), [&] { return m_stopping.load(); });
    m_backoffS = std::min(m_backoffS * 2, kMaxBackoffS);
}

void MqttPublisher::pump(Session& session) {
    if (session.fresh) {
        session.fresh = false;
        session.publish(m_messages.status(true));
        for (const FleetMessage& config : m_messages.discovery()) session.publish(config);
        m_recordsWaiting = true;
        m_countsDirty = true;
        MutexLock lock(m_mutex);
        m_healthDirty = m_health.has_value();
    }
    std::optional<KioskHealth> health;
    {
        MutexLock lock(m_mutex);
        if (m_healthDirty) health = m_health;
        m_healthDirty = false;
    }
    if (health) session.publish(m_messages.health(*health));
    try {
        publishRecords(session);
        if (m_countsDirty && m_inFlight.empty()) {
            m_countsDirty = false;
            const int64_t now = systemWallMs();
            session.publish(m_messages.counts(m_store->countsOf(now - now % kMsPerDay)));
        }
    } catch (const AppError& error) {
        // The records are busy or failing: the outbox keeps them for later.
        m_recordsWaiting = true;
    }
}

void MqttPublisher::publishRecords(Session& session) {
    const int room = kWindow - static_cast<int>(m_inFlight.size());
    if (room <= 0 || !m_recordsWaiting.exchange(false)) return;
    const std::vector<StoredRecord> records = m_store->unsent(m_lastQueued, room);
    if (static_cast<int>(records.size()) == room) m_recordsWaiting = true;  // maybe more
    for (const StoredRecord& record : records) {
        m_inFlight[session.publish(m_messages.screening(record))] = record.id;
        m_lastQueued = record.id;
    }
}

void MqttPublisher::acknowledged(int mid) {
    if (mid == m_goodbyeMid) m_goodbyeMid = 0;
    const auto sent = m_inFlight.find(mid);
    if (sent == m_inFlight.end()) return;  // a status, health or count message
    const int64_t id = sent->second;
    m_inFlight.erase(sent);
    m_recordsWaiting = true;
    m_countsDirty = true;
    try {
        m_store->markSent(id);
    } catch (const AppError&) {
        return;  // stays in the outbox: sent once more after the next reconnect
    }
    if (m_settings.onAcknowledged) m_settings.onAcknowledged();
}

// The end of the run: what is due goes out for a short while, then the
// status says offline (the Last Will is only for an end without goodbye).
void MqttPublisher::finish(Session& session) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(kDrainS);
    m_recordsWaiting = true;
    while (Clock::now() < deadline && session.loop()) {
        pump(session);
        if (m_inFlight.empty() && !m_recordsWaiting) break;
    }
    m_goodbyeMid = session.publish(m_messages.status(false));
    const auto goodbye = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < goodbye && m_goodbyeMid != 0 && session.loop()) {
    }
    session.disconnect();
    session.loop();
}

}  // namespace screen
