/*
 * Wires the record keeper, the metrics and the optional broker publisher together with callbacks.
 * Outcomes reach the keeper as a listener of the kiosk, its written notification goes to the
 * publisher, the publisher's acknowledgements come back to it, and tick() takes the written
 * outcomes out for printing. Before attach() the frame figure is 0 and written outcomes are taken
 * without being printed.
 */
#include "fleet/Fleet.h"

#include <unistd.h>

#include "app/SecretFile.h"
#include "device/Bringup.h"

namespace screen {

namespace {

std::string hostName() {
    char name[256] = {};
    // One byte less than the zeroed buffer, so a name cut to fit is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

Fleet::Fleet(const Options& options, Console& console)
    : m_kioskId(options.kioskId.empty() ? kioskIdFromHostName(hostName()) : options.kioskId),
      m_store(options.recordsFile),
      m_checkpointer(options.recordsFile),
      m_snapshots(options.snapshotsDir.empty() ? nullptr
                                               : std::make_unique<SnapshotLookup>(
                                                     options.recordsFile, options.snapshotsDir)),
      m_keeper(m_store, options.keepDays, console, &systemWallMs, options.snapshotsDir),
      m_metrics(metricSources(options)) {
    m_store.setAutoCheckpoint(false);
    console.line("records", "file", options.recordsFile + ", kiosk " + m_kioskId);
    // Made after m_keeper and m_metrics because its callbacks reach into both; declared last, it
    // is also destroyed before them.
    if (options.mqtt) m_publisher = std::make_unique<MqttPublisher>(mqttSettings(options), console);
    m_keeper.setBrokerOutbox(options.mqtt.has_value());
    m_keeper.setOnWritten([this] {
        if (m_publisher) m_publisher->recordsWritten();
    });
}

void Fleet::setDeviceFacts(const SdkApi& sdk) {
    const int version = sdk.GetSDKVersion();
    const KioskFacts facts{m_kioskId, std::to_string(version), versionLine(sdk),
                           cameraSerial(sdk)};
    m_keeper.setFacts(facts);
    m_metrics.setBuildInfo(version, facts);
    if (m_publisher) m_publisher->setFacts(facts);
}

void Fleet::attach(Kiosk& kiosk, const CameraFrames& frames, const Options& options) {
    m_frames = &frames;
    m_kiosk = &kiosk;
    kiosk.addListener(m_keeper);
    kiosk.addListener(m_metrics);
    if (m_publisher) kiosk.addListener(*m_publisher);
    kiosk.setSnapshotRule({[this] { return m_keeper.nextId(); }, options.snapshotsElevatedOnly});
}

void Fleet::tick() {
    m_keeper.tick();
    for (const ScreeningOutcome& outcome : m_keeper.takeWritten())
        if (m_kiosk) m_kiosk->printOutcome(outcome);
}

std::function<bool(const std::string&)> Fleet::snapshotKept() {
    // An empty function throws when called, so the caller has to test it first.
    if (!m_snapshots) return {};
    return [this](const std::string& name) { return m_snapshots->kept(name); };
}

void Fleet::finish() {
    // The wait has to come before the tick: outcomes written during it are printed by that last
    // call.
    m_keeper.waitIdle(std::chrono::seconds(5));
    tick();
}

std::function<std::string()> Fleet::metricsText() {
    return [this] { return m_metrics.text(); };
}

KioskMetrics::Sources Fleet::metricSources(const Options& options) {
    KioskMetrics::Sources s;
    s.frames = [this]() -> uint64_t {
        // Loaded once, so the null test and the call use the same pointer even while attach() sets
        // it on another thread.
        const CameraFrames* frames = m_frames;
        return frames ? frames->newestSequence() : 0;
    };
    s.writeFailures = [this] { return m_keeper.writeFailures(); };
    // These sources are handed over before m_publisher exists, so the connected one tests it and
    // reports false until then.
    if (options.mqtt)
        s.mqtt = KioskMetrics::Sources::Mqtt{
            [this] { return m_keeper.unsent(); }, [this] { return m_keeper.oldestUnsentMs(); },
            [this] { return m_publisher && m_publisher->connected(); }};
    return s;
}

MqttPublisher::Settings Fleet::mqttSettings(const Options& options) {
    MqttPublisher::Settings s;
    s.url = *options.mqtt;
    // The file's password replaces one given in the URL.
    if (!options.mqttPasswordFile.empty())
        s.url.password = readSecretFile(options.mqttPasswordFile, "MQTT password");
    s.caFile = options.mqttCaFile;
    s.certFile = options.mqttCertFile;
    s.keyFile = options.mqttKeyFile;
    s.kioskId = m_kioskId;
    s.configFingerprint = options.fingerprint();
    s.recordsPath = options.recordsFile;
    s.keepAliveS = options.mqttKeepAliveS;
    s.onAcknowledged = [this] { m_keeper.acknowledged(); };
    s.onReconnected = [this] { m_metrics.countReconnect(); };
    return s;
}

}  // namespace screen
