// WebServer: the kiosk screen over HTTP or HTTPS (GNU libmicrohttpd), on one
// thread of its own ("kiosk-web") that polls every connection (the
// library's epoll) and the streams' wake-ups; nothing on it blocks: a stream
// with nothing to send suspends its connection until the next picture or
// news resumes it (StreamHub), so a slow client or a stream holds up nobody
// else.
//
//   GET  /, the page's assets        the page (HEAD too, on every GET route)
//   GET  /favicon.ico                204: the page declares no icon
//   GET  /stream.mjpeg               the live image, multipart/x-mixed-replace JPEGs
//   GET  /api/status                 the public state, JSON
//   GET  /api/events                 server-sent events: `status` with the public
//                                    state at once and on every change
//   GET  /metrics                    Prometheus text, when Content::metrics is set
//   POST /api/session                the token (Bearer), from the page's own origin:
//                                    a new operator session (cookie), 201
//   POST /api/session/alive          session: an operator's action, the idle time
//                                    starts again (204; 401 once it ended)
//   POST /api/session/end            ends the session of the cookie (log out), 204
//   GET  /api/operator/status        token: the operator's state, JSON
//   GET  /api/operator/events        token: the event lines (id, JSON data;
//                                    Last-Event-ID resumes) and `status` with the
//                                    operator's state on every change
//   GET  /snapshots/NAME.png         token: a reading's snapshot, while its
//                                    record is kept
//   POST /api/control/NAME           token, and from the page's own origin: ffc,
//                                    rotate-up, rotate-down, unit
//
// "token": "Authorization: Bearer <token>" (scripts) or a live operator
// session's cookie (the page, OperatorSessions): 401 without, 403 wrong, 429
// while the client's address backs off after wrong ones (TokenGate). An
// operator event stream opened with a session ends with the session.
// Controls are also bounded in rate (ControlBudget, 429), and act once their
// announced body is in (a body that does not come gets 408 at the request
// time; on TLS the connection is closed).
//
// Every request is bounded while it is read (Limits): the request line and
// headers by the library's per-connection memory and by maxHeaderBytes and
// maxHeaders (431), the body (413; a body without Content-Length: 411), the total time to send a
// request (408), the connections in total and per client (ConnectionTable: closed at accept, or a
// busier client's idle one makes room) and the streams (StreamHub: 503). A client is an address or
// an IPv6 /64 (ClientAddress). A refusal closes the connection. A Host that names another server
// gets 421 on every route (HostRule). Anything else unknown is 404.
//
// The server never calls the SDK: it reads the LiveFeed, the EventLog and
// the StatusBoard, and queues controls for the main thread. A client that
// stops reading is dropped after idleTimeoutS without progress, a stream's
// client also when it leaves its stream unread (StreamHub::kStaleAfter);
// each streaming client holds at most one picture.
#ifndef THERMAL_SCREEN_WEBSERVER_H
#define THERMAL_SCREEN_WEBSERVER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "web/ConnectionTable.h"
#include "web/ControlBudget.h"
#include "web/ControlQueue.h"
#include "web/EventLog.h"
#include "web/HostRule.h"
#include "web/LiveFeed.h"
#include "web/OperatorSessions.h"
#include "web/RequestDeadlines.h"
#include "web/StatusBoard.h"
#include "web/StreamHub.h"
#include "web/TokenGate.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace screen {

class WebServer {
public:
    struct Limits {
        size_t maxHeaderBytes = 8192;  // request line and headers
        size_t maxHeaders = 64;
        size_t maxBodyBytes = 1024;
        std::chrono::milliseconds requestTime{10000};  // to send one request
        unsigned idleTimeoutS = 3;  // silence while reading, writing or between requests
        unsigned maxConnections = 128;
        unsigned maxPerAddress = 32;  // per client: an address or an IPv6 /64
    };

    // What it serves; the references must outlive the server.
    struct Content {
        Content(LiveFeed& feed, EventLog& events, StatusBoard& status, ControlQueue& controls,
                std::string snapshotsDir, std::string token)
            : feed(feed),
              events(events),
              status(status),
              controls(controls),
              snapshotsDir(std::move(snapshotsDir)),
              token(std::move(token)) {}
        LiveFeed& feed;
        EventLog& events;
        StatusBoard& status;
        ControlQueue& controls;
        std::string snapshotsDir;  // empty: no snapshots are kept
        std::string token;
        // GET /metrics (Prometheus text 0.0.4); unset: 404.
        std::function<std::string()> metrics;
        // Static files of the page: path -> (content type, bytes).
        std::map<std::string, std::pair<std::string, std::string>> assets;
        std::vector<std::string> hosts;  // more names than the machine's own
        std::string tlsCertFile;         // both set: HTTPS (PEM files)
        std::string tlsKeyFile;
        // A refusal worth a line (server threads); unset: none.
        std::function<void(const std::string& event, const std::string& details)> log;
        // Whether the snapshot of that name still belongs to a record
        // (server threads; blocks for a query); unset: every one does.
        std::function<bool(const std::string& name)> snapshotKept;
        // An operator session ends after this long without an action.
        std::chrono::seconds operatorIdle{120};
        Limits limits;
    };

    explicit WebServer(Content content);
    ~WebServer();  // stop()
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds host:port (0: a free port; "::" takes IPv4 clients too) and
    // serves on threads of its own; returns the port. Blocks for the lookup
    // of this machine's names. Throws AppError when the address cannot be
    // bound or the TLS files cannot be read.
    int start(const std::string& host, int port);
    // Closes the listening socket and every connection; joins (at most a
    // second).
    void stop();

    const std::string& token() const { return m_gate.token(); }
    bool tls() const { return !m_content.tlsCertFile.empty(); }

    struct Request;
    struct Reply;

private:
    struct Callbacks;  // the library's calls into the server

    // The refusal of a request by its headers alone; nothing: route it once
    // it is read whole.
    std::optional<Reply> refusal(const Request& request);
    Reply route(const Request& request);
    Reply operatorRoute(const Request& request);
    Reply page() const;
    // A stream's slot for the request; nothing: 503.
    std::shared_ptr<StreamHub::Slot> enterStream(const Request& request, StreamHub::Kind kind,
                                                 StreamHub::Audience audience);
    Reply stream(const Request& request);
    // Server-sent events: poll appends the news (never waits), false ends
    // the stream; a comment goes out after a quiet of about a second.
    Reply eventStream(std::shared_ptr<StreamHub::Slot> slot,
                      std::function<bool(std::string&)> poll);
    Reply statusEvents(const Request& request);
    Reply operatorEvents(const Request& request);
    Reply snapshot(const Request& request) const;
    Reply control(const Request& request);
    Reply session(const Request& request);
    // The refusal of a request with neither a live session nor the right
    // token; nothing: it has one.
    std::optional<Reply> refuseToken(const Request& request);
    void listen(bool on);
    // The server's thread: the library's work and the streams' wake-ups
    // and ticks, until the hub stops.
    void serve();
    // The same for the token alone.
    std::optional<Reply> refuseBearer(const Request& request);

    Content m_content;
    TokenGate m_gate;
    OperatorSessions m_sessions;
    ControlBudget m_budget;
    RequestDeadlines m_deadlines;
    ConnectionTable m_connections;
    StreamHub m_hub;
    int m_port = 0;                        // set before the daemon starts
    std::unique_ptr<HostRule> m_hostRule;  // likewise
    std::atomic<bool> m_stopping{false};
    MHD_Daemon* m_daemon = nullptr;
    std::thread m_thread;
};

}  // namespace screen

#endif
