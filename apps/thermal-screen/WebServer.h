// WebServer: the kiosk screen over HTTP (cpp-httplib, a pool of threads).
//
//   GET  /, assets            the page and its script and style (no external
//                             files)
//   GET  /stream.mjpeg        the live image, multipart/x-mixed-replace JPEGs
//   GET  /api/status          the public JSON (the person in front)
//   GET  /api/events          server-sent events: "status" with the public
//                             JSON at once and on every change
//   GET  /api/operator/status the operator JSON (token)
//   GET  /api/operator/events the event lines as server-sent events, one JSON
//                             object each (Last-Event-ID resumes), and
//                             "status" with the operator JSON (token)
//   GET  /snapshots/NAME.png  a reading's snapshot (token)
//   POST /api/control/NAME    ffc, rotate-up, rotate-down, unit: only with
//                             "Authorization: Bearer <token>" (401 without,
//                             403 wrong) and from the page's own origin (403)
//
// Anything else is 404; an oversized or malformed request is 400. The
// server never calls the SDK: it reads the LiveFeed, the EventLog and the
// StatusBoard, and queues controls for the main thread. A client that stops
// reading is dropped once its socket buffer is full and a write waited
// kWriteTimeout; each streaming client holds at most one picture.
#ifndef THERMAL_SCREEN_WEBSERVER_H
#define THERMAL_SCREEN_WEBSERVER_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ControlQueue.h"
#include "EventLog.h"
#include "LiveFeed.h"
#include "StatusBoard.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace screen {

class WebServer {
public:
    static constexpr int kThreads = 48;     // connections served at once
    static constexpr int kMaxStreams = 32;  // of them, image and event streams
    static constexpr int kWriteTimeoutS = 3;
    static constexpr size_t kMaxHeaderBytes = 8192;
    static constexpr size_t kMaxBodyBytes = 1024;

    // What it serves; all must outlive the server.
    struct Content {
        LiveFeed& feed;
        EventLog& events;
        StatusBoard& status;
        ControlQueue& controls;
        std::string snapshotsDir;
        std::string token;
        // GET /metrics, Prometheus text; unset: 404.
        std::function<std::string()> metrics;
        // Static files of the page: path -> (content type, bytes).
        std::map<std::string, std::pair<std::string, std::string>> assets;
    };

    explicit WebServer(Content content);
    ~WebServer();  // stop()
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds host:port (0: a free port) and serves on a thread of its own;
    // returns the port. Throws AppError when the address cannot be bound.
    int start(const std::string& host, int port);
    // Closes the listening socket and every connection; joins. The feed and
    // the event log must be stopped / closed first, or streams end only at
    // their next write.
    void stop();

    const std::string& token() const { return m_content.token; }

private:
    void route();
    void limit();
    void servePage(httplib::Response& res) const;
    void serveStream(httplib::Response& res);
    void serveStatusEvents(httplib::Response& res);
    void serveOperatorEvents(const httplib::Request& req, httplib::Response& res);
    void serveSnapshot(const httplib::Request& req, httplib::Response& res) const;
    void serveControl(const httplib::Request& req, httplib::Response& res);
    // The operator token in Authorization; false (and 401 or 403 in res)
    // without it.
    bool authorized(const httplib::Request& req, httplib::Response& res) const;
    // One more image or event stream; false (and 503 in res) at kMaxStreams.
    bool enterStream(httplib::Response& res);

    Content m_content;
    std::unique_ptr<httplib::Server> m_server;
    std::atomic<int> m_streams{0};
    std::thread m_thread;
};

}  // namespace screen

#endif
