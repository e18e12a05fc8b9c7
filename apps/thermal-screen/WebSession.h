// WebSession: the kiosk screen of one run (--serve): the live feed, the
// event log, the status, the operator's controls and the server, put
// together; the main thread hands it the kiosk once per tick.
#ifndef THERMAL_SCREEN_WEBSESSION_H
#define THERMAL_SCREEN_WEBSESSION_H

#include "ControlQueue.h"
#include "EventLog.h"
#include "Kiosk.h"
#include "KioskView.h"
#include "LiveFeed.h"
#include "OperatorDesk.h"
#include "Options.h"
#include "StatusBoard.h"
#include "WebServer.h"

namespace screen {

class WebSession {
public:
    // Starts serving kiosk's state at options.serve and prints the address
    // and the operator token (the only place the token is ever printed);
    // from then on every console line also goes to the event log. Throws
    // AppError when the address cannot be bound.
    // metrics makes the text of /metrics (on a server thread).
    WebSession(const Options& options, const SdkApi& sdk, const Kiosk& kiosk, Console& console,
               std::function<std::string()> metrics);
    ~WebSession();
    WebSession(const WebSession&) = delete;
    WebSession& operator=(const WebSession&) = delete;

    // Main thread, every tick: runs the operator's requests, then publishes
    // the kiosk's state and the face box to draw.
    void update(Kiosk& kiosk);

private:
    void refreshFacts();
    void publish(const Kiosk& kiosk);

    const SdkApi& m_sdk;
    Console& m_console;
    LiveFeed m_feed;
    EventLog m_events;
    StatusBoard m_status;
    ControlQueue m_controls;
    OperatorDesk m_desk;
    WebServer m_server;
    DeviceFacts m_facts;
    bool m_firmwareAsked = false;
};

}  // namespace screen

#endif
