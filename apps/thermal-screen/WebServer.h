// WebServer: the kiosk screen over HTTP (cpp-httplib, a pool of threads).
//
//   GET  /                    the page (self-contained: no external files)
//   GET  /stream.mjpeg        the live image, multipart/x-mixed-replace JPEGs
//   GET  /api/status          the kiosk's state, JSON
//   GET  /api/events          the event lines as server-sent events, one JSON
//                             object each (Last-Event-ID resumes)
//   GET  /snapshots/NAME.png  a reading's snapshot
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
        std::string snapshotsDir;  // empty: no snapshots are kept
        std::string token;
        // The text of GET /metrics (Prometheus text format 0.0.4), made on a
        // server thread; unset: 404.
        std::function<std::string()> metrics;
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
    void serveEvents(const httplib::Request& req, httplib::Response& res);
    void serveSnapshot(const httplib::Request& req, httplib::Response& res) const;
    void serveControl(const httplib::Request& req, httplib::Response& res);
    // One more image or event stream; false (and 503 in res) at kMaxStreams.
    bool enterStream(httplib::Response& res);

    Content m_content;
    std::unique_ptr<httplib::Server> m_server;
    std::atomic<int> m_streams{0};
    std::thread m_thread;
};

}  // namespace screen

#endif
