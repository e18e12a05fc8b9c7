/*
 * Puts one run's web screen together and feeds it from the main thread. Each update first carries
 * out the controls queued by server threads, then publishes fresh marks and status JSON for the
 * server to read. The server works on references to this object's feed, log, board and queue, so
 * construction and shutdown follow a fixed order.
 */
#include "web/WebSession.h"

#include "app/AppError.h"
#include "device/Bringup.h"
#include "web/ClientAddress.h"
#include "web/OperatorToken.h"
#include "web/PageFiles.h"

namespace screen {

namespace {

std::map<std::string, std::pair<std::string, std::string>> pageAssets() {
    return {{"/kiosk.js", {"text/javascript; charset=utf-8", std::string(kioskScript())}},
            {"/kiosk.css", {"text/css; charset=utf-8", std::string(kioskStyle())}}};
}

}  // namespace

WebSession::WebSession(const Options& options, const SdkApi& sdk, const CameraFrames& frames,
                       const Kiosk& kiosk, Console& console, std::function<std::string()> metrics,
                       std::function<bool(const std::string&)> snapshotKept)
    : m_sdk(sdk),
      m_console(console),
      m_feed(frames),
      m_desk(sdk, options, console),
      m_token(operatorToken(options)),
      m_server(serverContent(options, std::move(metrics), std::move(snapshotKept))) {
    // The first state is published before the server starts, so the earliest request finds one.
    // options.serve must be set.
    publish(kiosk);
    if (!m_token.warning.empty())
        m_console.line(Priority::Warning, "web", "warning", m_token.warning);
    const ServeAddress& address = *options.serve;
    const int port = m_server.start(address.host, address.port);
    m_feed.start();
    m_console.line("web", "serving",
                   std::string(m_server.tls() ? "https" : "http") + "://" +
                       bracketed(address.host) + ":" + std::to_string(port) + "/  operator token " +
                       m_token.origin);
    // Registered last: if start() throws, the destructor does not run, and the console must not
    // keep a pointer to a destroyed log.
    m_console.setListener(&m_events);
}

WebSession::~WebSession() {
    // Detached first, so lines the server's log callback writes until stop() returns no longer go
    // to m_events.
    m_console.setListener(nullptr);
    m_feed.stop();
    m_events.close();
    m_server.stop();
}

// Runs while m_server is being initialized, so it may use only members declared before it; m_facts
// does not exist yet.
WebServer::Content WebSession::serverContent(const Options& options,
                                             std::function<std::string()> metrics,
                                             std::function<bool(const std::string&)> snapshotKept) {
    WebServer::Content content{m_feed,       m_events, m_status, m_controls, options.snapshotsDir,
                               m_token.value};
    content.metrics = std::move(metrics);
    content.snapshotKept = std::move(snapshotKept);
    content.operatorIdle = std::chrono::seconds(options.serveIdleS);
    content.assets = pageAssets();
    content.hosts = options.serveHosts;
    content.tlsCertFile = options.serveTlsCert;
    content.tlsKeyFile = options.serveTlsKey;
    content.log = [this](const std::string& event, const std::string& details) {
        m_console.line("web", event, details);
    };
    return content;
}

void WebSession::update(Kiosk& kiosk) {
    const std::vector<Control> controls = m_controls.take();
    for (const Control control : controls) {
        m_desk.run(control);
        if (control == Control::SwitchUnit) kiosk.switchUnit(m_desk.unitMode());
    }
    // With no control, a tick 40 ms after the last publish returns here; a control publishes at
    // once and restarts the 100 ms.
    if (controls.empty() && Clock::now() < m_nextPublish) return;
    publish(kiosk);
}

void WebSession::publish(const Kiosk& kiosk) {
    m_nextPublish = Clock::now() + kPublishEvery;
    // Comes before the JSON, which is built from m_facts.
    refreshFacts();
    m_feed.setMarks(measuringMarks(kiosk.personView()));
    m_status.setPublic(publicJson(kiosk.personView(), m_facts, kiosk.unitMode()));
    m_status.setOperator(operatorJson(kiosk, m_facts));
}

void WebSession::refreshFacts() {
    m_facts.camera = m_sdk.GetDeviceState(THERMAL_DEVICE_CAMERA);
    m_facts.module = m_sdk.GetDeviceState(THERMAL_DEVICE_MODULE);
    // Until the module is up, each publish tries again; after that the version is asked once and
    // kept, even across a reconnect.
    if (m_firmwareAsked || m_facts.module != THERMAL_STATE_UP) return;
    m_firmwareAsked = true;
    m_facts.firmware = moduleVersion(m_sdk);
}

}  // namespace screen
