// WebSession: the kiosk screen of one run (--serve): the live feed, the
// event log, the public and the operator's status, the operator's controls
// and the server, put together; the main thread hands it the kiosk once per
// tick.
#ifndef THERMAL_SCREEN_WEBSESSION_H
#define THERMAL_SCREEN_WEBSESSION_H

#include "app/Options.h"
#include "device/CameraFrames.h"
#include "kiosk/Kiosk.h"
#include "web/ControlQueue.h"
#include "web/EventLog.h"
#include "web/LiveFeed.h"
#include "web/OperatorDesk.h"
#include "web/OperatorToken.h"
#include "web/ScreenView.h"
#include "web/StatusBoard.h"
#include "web/WebServer.h"

namespace screen {

class WebSession {
public:
    // Starts serving kiosk's state at options.serve and prints the address
    // and where the operator token comes from (never the token itself);
    // from then on every console line also goes to the event log. Throws
    // AppError when the address cannot be bound.
    // metrics makes the text of /metrics, snapshotKept says whether a
    // snapshot still belongs to a record (both on server threads).
    WebSession(const Options& options, const SdkApi& sdk, const CameraFrames& frames,
               const Kiosk& kiosk, Console& console, std::function<std::string()> metrics,
               std::function<bool(const std::string&)> snapshotKept);
    ~WebSession();
    WebSession(const WebSession&) = delete;
    WebSession& operator=(const WebSession&) = delete;

    // The state is worked out and published this often (what a person
    // notices; it keeps the work of a kiosk nobody watches small).
    static constexpr auto kPublishEvery = std::chrono::milliseconds(100);

    // Main thread, every tick: runs the operator's requests, then publishes
    // the state of the person in front, the operator's state and the marks
    // to draw when kPublishEvery passed or a request ran.
    void update(Kiosk& kiosk);

private:
    WebServer::Content serverContent(const Options& options, std::function<std::string()> metrics,
                                     std::function<bool(const std::string&)> snapshotKept);
    void refreshFacts();
    void publish(const Kiosk& kiosk);

    const SdkApi& m_sdk;
    Console& m_console;
    LiveFeed m_feed;
    EventLog m_events;
    StatusBoard m_status;
    ControlQueue m_controls;
    OperatorDesk m_desk;
    OperatorToken m_token;
    WebServer m_server;
    DeviceFacts m_facts;
    Clock::time_point m_nextPublish;
    bool m_firmwareAsked = false;
};

}  // namespace screen

#endif
