#include "fleet/MqttPublisher.h"

#include <mosquitto.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "app/AppError.h"
#include "records/WallTime.h"

namespace screen {

namespace {

// How long the network thread sleeps at most: the keep-alive and the
// client library's own timers are served at least this often.
constexpr int kPollMs = 1000;
constexpr int kQos = 1;

void initLibrary() {
    // The library's setup is process-wide and not thread-safe, so it runs once however many
    // publishers are made.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// What a TLS handshake with host:port makes of the broker's certificate,
// checked against caFile and the host name: X509_V_OK, the verify error, or
// kNoHandshake when no handshake came about (a plain port). Blocks for one
// handshake; called only after a TLS connection failed.
constexpr long kNoHandshake = -1;
long verifyByHandshake(const std::string& host, int port, const std::string& caFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) return kNoHandshake;
    SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);  // read the verdict, finish the handshake
    BIO* connection = BIO_new_ssl_connect(context);
    long verdict = kNoHandshake;
    SSL* ssl = nullptr;
    if (connection && BIO_get_ssl(connection, &ssl) == 1 && ssl) {
        SSL_set1_host(ssl, host.c_str());
        SSL_set_tlsext_host_name(ssl, host.c_str());
        BIO_set_conn_hostname(connection, (host + ":" + std::to_string(port)).c_str());
        if (BIO_do_handshake(connection) == 1) verdict = SSL_get_verify_result(ssl);
    }
    BIO_free_all(connection);
    SSL_CTX_free(context);
    return verdict;
}

// A CA file must hold a certificate: a garbage file would otherwise be
// taken at start and fail every connection later with a vague line.
void checkCaFile(const std::string& path) {
    if (!std::ifstream(path).good())
        throw runtimeError("mqtt: cannot read the CA file '" + path + "'");
    FILE* file = std::fopen(path.c_str(), "r");
    X509* certificate = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    if (!certificate)
        throw runtimeError("mqtt: the CA file '" + path + "' holds no PEM certificate");
    X509_free(certificate);
}

void checkReadable(const std::string& path, const char* what) {
    if (!path.empty() && !std::ifstream(path).good())
        throw runtimeError(std::string("mqtt: cannot read the ") + what + " '" + path + "'");
}

bool sameHealth(const KioskHealth& a, const KioskHealth& b, double toleranceC) {
    if (a.cameraUp != b.cameraUp || a.moduleUp != b.moduleUp || a.ready != b.ready ||
        a.reference != b.reference ||
        a.referenceDeviationC.has_value() != b.referenceDeviationC.has_value())
        return false;
    return !a.referenceDeviationC ||
           std::fabs(*a.referenceDeviationC - *b.referenceDeviationC) <= toleranceC;
}

}  // namespace

// One connection to the broker. A new one for every attempt, so that the
// client library resends nothing of a lost connection: what was not
// acknowledged comes from the outbox again, in order.
class MqttPublisher::Session {
public:
    explicit Session(MqttPublisher& owner)
        : m_owner(owner),
          m_owned(mosquitto_new(owner.m_messages.clientId().c_str(), true, this),
                  &mosquitto_destroy),
          m_handle(m_owned.get()) {
        if (!m_handle) throw runtimeError("no memory for a broker session");
        const Settings& s = owner.m_settings;
        mosquitto_connect_callback_set(m_handle, &Session::onConnect);
        mosquitto_publish_callback_set(m_handle, &Session::onPublish);
        mosquitto_message_callback_set(m_handle, &Session::onMessage);
        const FleetMessage will = owner.m_messages.status(false);
        mosquitto_will_set(m_handle, will.topic.c_str(), static_cast<int>(will.payload.size()),
                           will.payload.data(), kQos, true);
        if (!s.url.user.empty())
            mosquitto_username_pw_set(m_handle, s.url.user.c_str(),
                                      s.url.password.empty() ? nullptr : s.url.password.c_str());
        if (s.caFile.empty()) return;
        checkCaFile(s.caFile);  // it may have gone since the start
        if (mosquitto_tls_set(m_handle, s.caFile.c_str(), nullptr,
                              s.certFile.empty() ? nullptr : s.certFile.c_str(),
                              s.keyFile.empty() ? nullptr : s.keyFile.c_str(),
                              nullptr) != MOSQ_ERR_SUCCESS)
            throw runtimeError("cannot use the CA file '" + s.caFile + "' or the client certificate");
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connect() {
        const Settings& s = m_owner.m_settings;
        errno = 0;
        const int result = mosquitto_connect_async(
            m_handle, s.url.host.c_str(), s.url.portOr(!s.caFile.empty()), s.keepAliveS);
        if (result != MOSQ_ERR_SUCCESS) noteFailure(result);
        return result == MOSQ_ERR_SUCCESS;
    }

    // Sleeps until the broker's socket or the wake descriptor has something,
    // then runs the client library; false once the connection is gone.
    bool loop() {
        const int socket = mosquitto_socket(m_handle);
        if (socket < 0) return false;
        pollfd fds[2] = {{socket, static_cast<short>(POLLIN | (mosquitto_want_write(m_handle)
                                                                 ? POLLOUT
                                                                 : 0)),
                          0},
                         {m_owner.m_wakeFd.fd(), POLLIN, 0}};
        if (poll(fds, 2, kPollMs) < 0 && errno != EINTR) return false;
        if (fds[1].revents & POLLIN) m_owner.m_wakeFd.drain();
        int result = MOSQ_ERR_SUCCESS;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) result = mosquitto_loop_read(m_handle, 1);
        if (result == MOSQ_ERR_SUCCESS && mosquitto_want_write(m_handle))
            result = mosquitto_loop_write(m_handle, 1);
        if (result == MOSQ_ERR_SUCCESS) result = mosquitto_loop_misc(m_handle);
        if (result != MOSQ_ERR_SUCCESS) noteFailure(result);
        return result == MOSQ_ERR_SUCCESS && !refused;
    }
    // A whole turn of the client library without waiting (the goodbye).
    bool flush() { return mosquitto_loop(m_handle, 100, 1) == MOSQ_ERR_SUCCESS; }

    int publish(const FleetMessage& message) {
        int mid = 0;
        mosquitto_publish(m_handle, &mid, message.topic.c_str(),
                          static_cast<int>(message.payload.size()), message.payload.data(), kQos,
                          message.retained);
        return mid;
    }
    void subscribe(const std::string& topic) {
        mosquitto_subscribe(m_handle, nullptr, topic.c_str(), kQos);
    }
    void disconnect() { mosquitto_disconnect(m_handle); }

    bool up = false;       // the broker accepted the connection
    bool fresh = false;    // accepted, and nothing published on it yet
    bool refused = false;  // the broker refused the connection
    Clock::time_point upAt{};
    std::string failure;  // why the connection failed or went, in words

private:
    // The words for a failure of the client library: a host that is not
    // found, a port where nothing listens, and the TLS faults each have
    // their own, so that an operator knows what to fix.
    void noteFailure(int result) {
        const Settings& s = m_owner.m_settings;
        const std::string where =
            s.url.host + ":" + std::to_string(s.url.portOr(!s.caFile.empty()));
        if (result == MOSQ_ERR_EAI) {
            failure = "host not found: " + s.url.host;
        } else if (result == MOSQ_ERR_ERRNO && errno == ECONNREFUSED) {
            failure = "connection refused by " + where + " (no broker on that port)";
        } else if (result == MOSQ_ERR_TLS) {
            failure = tlsFailure(where);
        } else if (failure.empty()) {
            failure = (result == MOSQ_ERR_ERRNO && errno != 0 ? std::string(std::strerror(errno))
                                                              : mosquitto_strerror(result)) +
                      " (" + where + ")";
        }
    }

    // The client library may have dropped its TLS state by the time it
    // reports a failure, and says only "unspecified" of a wrong host name:
    // a handshake of our own with the same CA file tells what it was.
    std::string tlsFailure(const std::string& where) const {
        const Settings& s = m_owner.m_settings;
        const long verify = verifyByHandshake(s.url.host, s.url.portOr(true), s.caFile);
        if (verify == kNoHandshake)
            return "TLS handshake failed with " + where + " (is it a plain MQTT port?)";
        if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
            return "TLS: the broker's certificate is not for the host name " + s.url.host;
        if (verify != X509_V_OK)
            return std::string("TLS: the broker's certificate is not trusted by the CA file (") +
                   X509_verify_cert_error_string(verify) + ")";
        return "TLS: the broker refused the handshake with " + where +
               " (a client certificate it does not take?)";
    }

    static void onConnect(mosquitto*, void* self, int result) {
        Session& session = *static_cast<Session*>(self);
        session.m_owner.connectedAs(session, result);
    }
    static void onPublish(mosquitto*, void* self, int mid) {
        static_cast<Session*>(self)->m_owner.acknowledged(mid);
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
        static_cast<Session*>(self)->m_owner.received(
            message->topic,
            std::string(static_cast<const char*>(message->payload),
                        static_cast<size_t>(std::max(message->payloadlen, 0))));
    }

    MqttPublisher& m_owner;
    // Destroyed also when the constructor throws (a CA file gone).
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> m_owned;
    mosquitto* m_handle;
};

MqttPublisher::MqttPublisher(Settings settings, Console& console)
    : m_settings(std::move(settings)),
      m_console(console),
      m_messages(m_settings.url.prefix, m_settings.kioskId, newInstanceId(),
                 m_settings.configFingerprint) {
    if (!m_settings.caFile.empty()) checkCaFile(m_settings.caFile);
    checkReadable(m_settings.certFile, "client certificate");
    checkReadable(m_settings.keyFile, "client key");
    initLibrary();
    m_store = std::make_unique<RecordStore>(m_settings.recordsPath);
    m_thread = std::thread([this] { run(); });
}

MqttPublisher::~MqttPublisher() {
    {
        MutexLock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    m_wakeFd.wake();
    m_thread.join();
}

void MqttPublisher::recordsWritten() {
    m_recordsWaiting = true;
    m_wakeFd.wake();
}

void MqttPublisher::setFacts(const KioskFacts& facts) {
    {
        MutexLock lock(m_mutex);
        m_facts = facts;
        m_infoDirty = true;
    }
    m_wakeFd.wake();
}

void MqttPublisher::onHealth(const KioskHealth& health) {
    MutexLock lock(m_mutex);
    // Only the newest health is kept: several calls between two rounds of pump() end up as one
    // message.
    m_health = health;
    m_healthDirty = true;
}

void MqttPublisher::run() {
    while (!m_stopping) {
        try {
            runSession();
        } catch (const std::exception& error) {
            m_connected = false;
            if (m_downReported != error.what())
                m_console.line(Priority::Warning, "mqtt", "failed",
                               m_console.alert(std::string(error.what()) +
                                               "; retrying with back-off"));
            m_downReported = error.what();
        }
        if (!m_stopping) waitBackoff();
    }
}

void MqttPublisher::runSession() {
    Session session(*this);
    if (session.connect()) {
        while (!m_stopping && session.loop())
            if (session.up) pump(session);
        if (m_stopping && session.up) finish(session);
    }
    lost(session);
}

void MqttPublisher::connectedAs(Session& session, int result) {
    if (result != 0) {
        session.refused = true;
        session.failure = std::string("the broker refused the connection: ") +
                          mosquitto_connack_string(result);
        return;
    }
    session.up = session.fresh = true;
    session.upAt = Clock::now();
    m_connected = true;
    m_backoffBoundS = kMinBackoffS;
    m_downReported.clear();
    if (m_everConnected && m_settings.onReconnected) m_settings.onReconnected();
    m_everConnected = true;
    m_console.line("mqtt", "connected",
                   m_settings.url.host + ":" +
                       std::to_string(m_settings.url.portOr(!m_settings.caFile.empty())) + " as " +
                       m_messages.statusTopic());
}

void MqttPublisher::lost(const Session& session) {
    m_connected = false;
    m_inFlight.clear();
    m_lastQueued = 0;
    if (session.up) {
        const double lasted = std::chrono::duration<double>(Clock::now() - session.upAt).count();
        m_shortSessions = lasted < kShortSessionS ? m_shortSessions + 1 : 0;
        if (m_shortSessions >= kShortSessionsForClash)
            sayClash("its connection is taken over right after every connect");
    }
    if (m_stopping) return;
    const std::string why =
        session.up ? "lost the connection to " + m_settings.url.host
                   : (session.failure.empty() ? "no connection to " + m_settings.url.host
                                              : session.failure);
    if (why == m_downReported) return;
    m_downReported = why;
    m_console.line(Priority::Warning, "mqtt",
                   session.up ? "lost" : session.refused ? "refused" : "unreachable",
                   m_console.alert(why + "; the records wait in the outbox, retrying with back-off"));
}

void MqttPublisher::sayClash(const std::string& how) {
    if (m_clashSaid) return;
    m_clashSaid = true;
    m_console.line(Priority::Warning, "mqtt", "clash",
                   m_console.alert("another kiosk uses the id '" + m_settings.kioskId +
                                   "' under '" + m_settings.url.prefix + "' (" + how +
                                   "): give each kiosk its own --kiosk-id"));
}

void MqttPublisher::received(const std::string& topic, const std::string& payload) {
    if (topic != m_messages.infoTopic() || payload.empty()) return;
    const std::string instance = FleetMessages::instanceOf(payload);
    if (!instance.empty() && instance != m_messages.instanceId())
        sayClash("its info message came from another run");
}

void MqttPublisher::waitBackoff() {
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    std::uniform_real_distribution<double> upTo(0.0, m_backoffBoundS);
    const Clock::time_point end = Clock::now() + seconds(upTo(m_jitter));
    m_backoffBoundS = std::min(m_backoffBoundS * 2, static_cast<double>(kMaxBackoffS));
    for (Clock::time_point knock = Clock::now() + seconds(kKnockS); knock < end;
         knock += seconds(kKnockS)) {
        if (!waitUntil(knock)) return;
        if (brokerAnswers()) {
            std::uniform_real_distribution<double> spread(0.0, kHerdSpreadS);
            m_backoffBoundS = kMinBackoffS;
            waitUntil(std::min(end, Clock::now() + seconds(spread(m_jitter))));
            return;
        }
    }
    waitUntil(end);
}

// False when the publisher is stopping.
bool MqttPublisher::waitUntil(Clock::time_point deadline) {
    MutexLock lock(m_mutex);
    return !m_wake.wait_until(lock, deadline, [&] { return m_stopping.load(); });
}

// A TCP connection to the broker's port opens (and is closed at once).
bool MqttPublisher::brokerAnswers() const {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port =
        std::to_string(m_settings.url.portOr(!m_settings.caFile.empty()));
    if (getaddrinfo(m_settings.url.host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool answers = false;
    for (const addrinfo* a = found; a && !answers; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            answers = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            answers = poll(&p, 1, 500) == 1 &&
                      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return answers;
}

void MqttPublisher::pump(Session& session) {
    if (session.fresh) {
        session.fresh = false;
        session.publish(m_messages.status(true));
        {
            MutexLock lock(m_mutex);
            m_infoDirty = true;
            m_healthDirty = m_health.has_value();
        }
        publishInfo(session);
        // After our own info: the retained one the broker sends back is ours,
        // and any other that arrives is another kiosk's.
        session.subscribe(m_messages.infoTopic());
        for (const FleetMessage& config : m_messages.discovery()) session.publish(config);
        m_recordsWaiting = true;
        m_countsDirty = true;
        m_healthSent.reset();
    }
    publishInfo(session);
    publishHealth(session);
    try {
        publishRecords(session);
        if (m_countsDirty && m_inFlight.empty()) {
            m_countsDirty = false;
            const LocalDay today = localDayOf(systemWallMs());
            session.publish(
                m_messages.counts(m_store->countsBetween(today.startMs, today.endMs, today.date)));
        }
    } catch (const AppError& error) {
        // The records are busy or failing: the outbox keeps them for later.
        m_recordsWaiting = true;
    }
}

void MqttPublisher::publishInfo(Session& session) {
    std::optional<KioskFacts> facts;
    {
        MutexLock lock(m_mutex);
        if (m_infoDirty) facts = m_facts;
        m_infoDirty = false;
    }
    if (facts) session.publish(m_messages.info(*facts));
}

void MqttPublisher::publishHealth(Session& session) {
    std::optional<KioskHealth> health;
    {
        MutexLock lock(m_mutex);
        if (m_healthDirty) health = m_health;
        m_healthDirty = false;
    }
    if (!health || (m_healthSent && sameHealth(*health, *m_healthSent, kDeviationToleranceC)))
        return;
    session.publish(m_messages.health(*health));
    m_healthSent = health;
}

void MqttPublisher::publishRecords(Session& session) {
    const int room = kWindow - static_cast<int>(m_inFlight.size());
    if (room <= 0 || !m_recordsWaiting.exchange(false)) return;
    const std::vector<StoredRecord> records = m_store->unsent(m_lastQueued, room);
    if (static_cast<int>(records.size()) == room) m_recordsWaiting = true;  // maybe more
    for (const StoredRecord& record : records) {
        m_inFlight[session.publish(m_messages.screening(record))] = record.id;
        m_lastQueued = record.id;
        if (record.id > m_lastVerdictId) {
            m_lastVerdictId = record.id;
            session.publish(m_messages.lastVerdict(record));
        }
    }
}

void MqttPublisher::acknowledged(int mid) {
    if (mid == m_goodbyeMid) m_goodbyeMid = 0;
    const auto sent = m_inFlight.find(mid);
    if (sent == m_inFlight.end()) return;  // a status, health or count message
    const int64_t id = sent->second;
    m_inFlight.erase(sent);
    // A slot in the window is free again, so publishRecords() has to look for the next record.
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
    while (Clock::now() < deadline && session.flush()) {
        pump(session);
        if (m_inFlight.empty() && !m_recordsWaiting) break;
    }
    m_goodbyeMid = session.publish(m_messages.status(false));
    const auto goodbye = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < goodbye && m_goodbyeMid != 0 && session.flush()) {
    }
    session.disconnect();
    session.flush();
}

}  // namespace screen
