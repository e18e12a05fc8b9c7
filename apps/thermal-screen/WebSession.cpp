/*
 * Connects the web server's threads with the kiosk's main loop. Each update() first runs the
 * controls that clients queued and then publishes the overlay and status, so the effect of a
 * control shows in the same pass.
 */
#include "WebSession.h"

#include <sys/random.h>

#include <cstdio>

#include "AppError.h"
#include "KioskSetup.h"

namespace screen {

namespace {

// 128 random bits as 32 hexadecimal digits.
std::string randomToken() {
    unsigned char bytes[16];
    // A failed or short read throws, so a token is never built from a partly filled buffer.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw runtimeError("no random bytes for the operator token");
    std::string token;
    char digits[3];
    for (unsigned char byte : bytes) {
        // The zero padding keeps two digits a byte (10 gives "0a"), and so 32 in all.
        std::snprintf(digits, sizeof digits, "%02x", byte);
        token += digits;
    }
    return token;
}

}  // namespace

WebSession::WebSession(const Options& options, const SdkApi& sdk, const Kiosk& kiosk,
                       Console& console, std::function<std::string()> metrics)
    : m_sdk(sdk),
      m_console(console),
      m_desk(sdk, options, console),
      m_server({m_feed, m_events, m_status, m_controls, options.snapshotsDir,
                options.serveToken.empty() ? randomToken() : options.serveToken,
                std::move(metrics)}) {
    // Published before the server starts, so that the first client already finds a state.
    publish(kiosk);
    const ServeAddress& address = *options.serve;
    // The returned port is the one to print, since a configured port of 0 means a free one is
    // picked.
    const int port = m_server.start(address.host, address.port);
    m_feed.start();
    m_console.line("web", "serving",
                   "http://" + address.host + ":" + std::to_string(port) + "/  operator token " +
                       m_server.token());
    // Attached only after the line above, which holds the operator token and so does not reach the
    // event log that clients can read.
    m_console.setListener(&m_events);
}

WebSession::~WebSession() {
    // The console outlives this object, so it must let go of m_events first. Feed and events end
    // before the server so that open streams finish promptly.
    m_console.setListener(nullptr);
    m_feed.stop();
    m_events.close();
    m_server.stop();
}

void WebSession::update(Kiosk& kiosk) {
    for (const Control control : m_controls.take()) {
        m_desk.run(control);
        // The desk has switched the unit by now; the kiosk is told the new mode before publishing.
        if (control == Control::SwitchUnit) kiosk.switchUnit(m_desk.unitMode());
    }
    publish(kiosk);
}

void WebSession::publish(const Kiosk& kiosk) {
    refreshFacts();
    m_feed.setOverlay(KioskView::overlay(kiosk));
    m_status.set(KioskView::statusJson(kiosk, m_facts, m_console.secondsNow()));
}

void WebSession::refreshFacts() {
    m_facts.camera = m_sdk.GetDeviceState(THERMAL_DEVICE_CAMERA);
    m_facts.module = m_sdk.GetDeviceState(THERMAL_DEVICE_MODULE);
    m_facts.pictures = m_feed.published();
    if (m_firmwareAsked || m_facts.module != THERMAL_STATE_UP) return;
    // Set before the call, so the version is asked for once, when the module is first seen up,
    // whatever the answer.
    m_firmwareAsked = true;
    m_facts.firmware = moduleVersion(m_sdk);
}

}  // namespace screen
