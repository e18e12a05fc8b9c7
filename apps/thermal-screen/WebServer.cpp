/*
 * Answers the kiosk's HTTP requests on a pool of threads, reading shared state through m_content
 * and handing controls to a queue. The constructor sets the limits and routes, start binds and
 * then listens on m_thread, and stop joins that thread. A request passes the pre-routing check and
 * then its route's handler; error statuses go through the error handler last. The two streaming
 * routes take a place in m_streams and leave behind a provider, which the library calls again and
 * again until it returns false.
 */
#include "WebServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "AppError.h"
#include "KioskPage.h"

namespace screen {

namespace {

using httplib::Request;
using httplib::Response;

// A stream's wait for the next picture or event; between waits it checks
// that the client is still there.
constexpr auto kStreamWait = std::chrono::milliseconds(1000);
// Server-sent events send a comment this often when nothing happens.
constexpr auto kEventsKeepAlive = std::chrono::milliseconds(15000);
// The socket buffer of a client: with kWriteTimeoutS, what bounds the
// memory and time a client that stops reading costs.
constexpr int kSendBufferBytes = 256 * 1024;

// Announced in the stream's Content-Type and repeated before each picture; the two have to match
// for the client to find the parts.
constexpr char kBoundary[] = "thermalframe";

void plain(Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Compares in time that depends on the given text's length only, never on
// how much of the token it matches.
bool sameSecret(const std::string& given, const std::string& token) {
    // A length mismatch is noted rather than returned at once, so the loop still covers all of the
    // given text. The index wraps around a shorter token: abcabc against abc shows no differing
    // byte and fails on its length alone.
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return difference == 0;
}

// A browser names the page a request comes from in Origin (every POST) and,
// on a trustworthy origin, in Sec-Fetch-Site. Both must say "this server".
bool fromOwnPage(const Request& req) {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    // A missing Sec-Fetch-Site passes here and leaves the decision to Origin.
    if (!site.empty() && site != "same-origin") return false;
    const std::string host = req.get_header_value("Host");
    // A missing Host is refused first, since a bare scheme in Origin would otherwise match. Both
    // values carry the port, so a page from another port of the same host fails.
    return !host.empty() && req.get_header_value("Origin") == "http://" + host;
}

// Empty text is not a number here, and neither is one with a sign, a space or a comma: 12 passes,
// +12 does not.
bool digitsOnly(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The four extra bytes per header stand for the colon, the space and the line end: Host with a
// five-letter value counts 4 + 5 + 4 = 13.
size_t headerBytes(const Request& req) {
    size_t bytes = req.method.size() + req.target.size();
    for (const auto& [name, value] : req.headers) bytes += name.size() + value.size() + 4;
    return bytes;
}

// A file that cannot be opened gives an empty string, so the caller cannot tell it from an empty
// file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Counts a stream from its start to the end of its connection.
class StreamTicket {
public:
    // enterStream has already raised the count; the ticket only gives the place back. It is shared
    // by pointer because destroying a copy would lower the count a second time.
    explicit StreamTicket(std::atomic<int>& count) : m_count(count) {}
    ~StreamTicket() { m_count.fetch_sub(1); }

private:
    std::atomic<int>& m_count;
};

}  // namespace

WebServer::WebServer(Content content)
    : m_content(std::move(content)), m_server(std::make_unique<httplib::Server>()) {
    // The library takes ownership of the pool. A stream occupies one of its threads for as long as
    // it lasts, so kThreads has to exceed kMaxStreams for other requests to be answered while all
    // streams are taken.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    limit();
    route();
}

WebServer::~WebServer() { stop(); }

void WebServer::limit() {
    httplib::Server& server = *m_server;
    // This callback replaces the library's default socket options, so SO_REUSEADDR has to be set
    // here too; it lets a restarted server bind while old connections linger in TIME_WAIT. On
    // Linux, accepted connections inherit the send buffer size from the listening socket.
    server.set_socket_options([](int socket) {
        const int yes = 1, buffer = kSendBufferBytes;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    });
    server.set_read_timeout(5);
    server.set_write_timeout(kWriteTimeoutS);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    server.set_payload_max_length(kMaxBodyBytes);
    // Before any body is read: requests too large or with a broken length.
    server.set_pre_routing_handler([](const Request& req, Response& res) {
        const bool tooLarge = headerBytes(req) > kMaxHeaderBytes;
        const bool badLength =
            req.has_header("Content-Length") && !digitsOnly(req.get_header_value("Content-Length"));
        // Unhandled lets the request go on to its route; Handled sends the reply written here and
        // skips routing.
        if (!tooLarge && !badLength) return httplib::Server::HandlerResponse::Unhandled;
        plain(res, 400, tooLarge ? "request too large" : "malformed Content-Length");
        return httplib::Server::HandlerResponse::Handled;
    });
    // The library answers a long target 414 and a large body 413: to the
    // client both are an oversized request.
    server.set_error_handler(httplib::Server::Handler([](const Request&, Response& res) {
        if (res.status == 413 || res.status == 414) plain(res, 400, "request too large");
        // Error replies written by the handlers pass through here as well. Only an empty body is
        // filled in, which keeps their own texts, such as the one for a missing snapshot.
        if (res.body.empty()) plain(res, res.status, res.status == 404 ? "not found" : "refused");
    }));
}

void WebServer::route() {
    httplib::Server& server = *m_server;
    server.Get("/", [this](const Request&, Response& res) { servePage(res); });
    server.Get("/stream.mjpeg", [this](const Request&, Response& res) { serveStream(res); });
    server.Get("/api/status", [this](const Request&, Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(m_content.status.get(), "application/json");
    });
    server.Get("/api/events", [this](const Request& req, Response& res) { serveEvents(req, res); });
    server.Get("/metrics", [this](const Request&, Response& res) {
        if (!m_content.metrics) return plain(res, 404, "no metrics");
        res.set_header("Cache-Control", "no-store");
        res.set_content(m_content.metrics(), "text/plain; version=0.0.4; charset=utf-8");
    });
    // The pattern allows no slash, and no dot except the one in .png, so the captured name cannot
    // lead out of the directory that serveSnapshot puts in front of it.
    server.Get(R"(/snapshots/([A-Za-z0-9_-]+\.png))",
               [this](const Request& req, Response& res) { serveSnapshot(req, res); });
    server.Post(R"(/api/control/([^/]+))",
                [this](const Request& req, Response& res) { serveControl(req, res); });
}

int WebServer::start(const std::string& host, int port) {
    // Binding runs on the caller's thread so that a failure can be thrown from here. Listening
    // blocks until stop, which is why it gets a thread of its own.
    const int bound = port == 0 ? m_server->bind_to_any_port(host)
                                : (m_server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        throw runtimeError("cannot serve on " + host + ":" + std::to_string(port) +
                           " (address in use or not this machine's)");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return bound;
}

void WebServer::stop() {
    // Not joinable means never started or already stopped, so a second call, such as the
    // destructor's, does nothing.
    if (!m_thread.joinable()) return;
    m_server->stop();
    // Listening ends only after the pool's threads have finished, so a stream still waiting for a
    // picture or an event can hold up this join.
    m_thread.join();
}

void WebServer::servePage(Response& res) const {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    // Inline script and style may run, the page's requests may go only to this server, and no page
    // may show this one in a frame.
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob: data:; style-src 'unsafe-inline'; "
                   "script-src 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'");
    const std::string_view page = kioskPage();
    res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
}

bool WebServer::enterStream(Response& res) {
    // fetch_add returns the count before this stream: with a limit of 2, callers that see 0 and 1
    // enter, and one that sees 2 gives its place back. Adding before checking keeps two threads
    // from both taking the last place.
    if (m_streams.fetch_add(1) < kMaxStreams) return true;
    m_streams.fetch_sub(1);
    plain(res, 503, "too many streams");
    return false;
}

void WebServer::serveStream(Response& res) {
    if (!enterStream(res)) return;
    // The release callback below has an empty body and exists to hold this ticket. When the
    // response is destroyed the last reference goes and the place is freed, however the stream
    // ended.
    auto ticket = std::make_shared<StreamTicket>(m_streams);
    res.set_header("Cache-Control", "no-store");
    // Sequence of the last picture sent. The provider runs after this function has returned, so it
    // keeps and advances a copy of its own.
    uint64_t sent = 0;
    res.set_chunked_content_provider(
        std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
        [this, sent](size_t, httplib::DataSink& sink) mutable {
            Picture picture;
            switch (m_content.feed.next(sent, picture, kStreamWait)) {
                case LiveFeed::Wait::Stopped:
                    return false;
                case LiveFeed::Wait::Timeout:
                    // A timeout writes nothing, so this check is what notices a client that left
                    // while no pictures came; otherwise it would keep its place until a later
                    // write failed.
                    return sink.is_writable();
                case LiveFeed::Wait::Picture:
                    break;
            }
            sent = picture.sequence;
            const std::string head = std::string("--") + kBoundary +
                                     "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                     std::to_string(picture.jpeg->size()) +
                                     "\r\nX-Frame-Sequence: " + std::to_string(sent) + "\r\n\r\n";
            // The closing line break puts the next boundary on a line of its own. A failed write
            // returns false and ends the stream.
            return sink.write(head.data(), head.size()) &&
                   sink.write(picture.jpeg->data(), picture.jpeg->size()) && sink.write("\r\n", 2);
        },
        [ticket](bool) {});
}

void WebServer::serveEvents(const Request& req, Response& res) {
    if (!enterStream(res)) return;
    auto ticket = std::make_shared<StreamTicket>(m_streams);
    const std::string resume = req.get_header_value("Last-Event-ID");
    // At most 19 digits are accepted because each such number fits in 64 bits, while some with 20
    // do not and would make stoull throw. A missing or malformed id starts from 0.
    uint64_t seen = digitsOnly(resume) && resume.size() < 20 ? std::stoull(resume) : 0;
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](size_t, httplib::DataSink& sink) mutable {
            const std::vector<LoggedEvent> events = m_content.events.after(seen, kEventsKeepAlive);
            // Has to come before the empty case, or a closed log without events would be answered
            // with keep-alives and the stream would never end.
            if (m_content.events.closed()) return false;
            if (events.empty()) return sink.write(": keep-alive\n\n", 14);
            std::string text;
            for (const LoggedEvent& event : events)
                text += "id: " + std::to_string(event.id) + "\ndata: " + event.json() + "\n\n";
            // The next wait asks for what follows the last event sent. The empty case has returned
            // by now, so back() is valid.
            seen = events.back().id;
            return sink.write(text.data(), text.size());
        },
        [ticket](bool) {});
}

void WebServer::serveSnapshot(const Request& req, Response& res) const {
    if (m_content.snapshotsDir.empty()) return plain(res, 404, "no such snapshot");
    const std::string content = readFile(m_content.snapshotsDir + "/" + req.matches[1].str());
    if (content.empty()) return plain(res, 404, "no such snapshot");
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(content, "image/png");
}

void WebServer::serveControl(const Request& req, Response& res) {
    // The name is checked before the token, so an unknown control gets 404 with or without one.
    const std::optional<Control> control = controlNamed(req.matches[1].str());
    if (!control) return plain(res, 404, "no such control");
    const std::string authorization = req.get_header_value("Authorization");
    const std::string scheme = "Bearer ";
    // A header shorter than the scheme compares as different, so the substr below cannot start
    // past the end of the text.
    if (authorization.compare(0, scheme.size(), scheme) != 0) {
        res.set_header("WWW-Authenticate", "Bearer");
        return plain(res, 401, "the operator token is needed");
    }
    if (!sameSecret(authorization.substr(scheme.size()), m_content.token))
        return plain(res, 403, "wrong operator token");
    if (!fromOwnPage(req)) return plain(res, 403, "only the kiosk page may send controls");
    if (!m_content.controls.post(*control)) return plain(res, 503, "too many controls waiting");
    // 202 rather than 200: the control is only queued at this point, and WebSession::update runs
    // it later.
    res.status = 202;
    res.set_content(std::string("{\"accepted\":\"") + controlName(*control) + "\"}",
                    "application/json");
}

}  // namespace screen
