#include "web/WebServer.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/AppError.h"
#include "web/ClientAddress.h"
#include "web/OperatorDesk.h"
#include "web/PageFiles.h"
#include "web/SnapshotFile.h"

namespace screen {

namespace {

using std::chrono::milliseconds;

// Server-sent events send a comment when nothing happened for this long (at
// the hub's next tick): well within the idle timeout, which would otherwise
// close a quiet stream.
constexpr auto kEventsKeepAlive = milliseconds(900);
// The comment, padded: a client that does not read it fills its receive
// window soon enough for the hub to see it (StreamHub::kUntakenEventBytes).
const std::string kKeepAlive = ": keep-alive" + std::string(2000, ' ') + "\n\n";
// The socket buffer of a client: with idleTimeoutS, what bounds the memory
// and time a client that stops reading costs.
constexpr int kSendBufferBytes = 256 * 1024;
// The library's memory per connection: the request line and headers are
// read into it, so it bounds them before any check of ours; kept well
// above maxHeaderBytes, whose check answers the clearer 431 first.
constexpr size_t kConnectionMemory = 32 * 1024;
// A stream's writes go out in blocks of at most this many bytes.
constexpr size_t kStreamBlock = 64 * 1024;

constexpr char kBoundary[] = "thermalframe";
constexpr char kPageSecurity[] =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'";
// The answer to a connection over its request time, written on the socket
// by the watchdog (plain HTTP only: on TLS it just closes).
constexpr char kRequestTimeout[] =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nContent-Length: 17\r\n\r\nrequest too slow\n";

bool digitsOnly(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string readFile(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in || content.str().empty())
        throw runtimeError(std::string("cannot read the TLS ") + what + " file " + path);
    return content.str();
}

// A listening TCP socket on host:port (0: a free port); -1 when the address
// cannot be bound. Bound here, not by the library, so that the port is
// known before the first request arrives. An IPv6 socket takes IPv4
// clients too (dual stack: "::" is every address of both families).
int listenOn(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int yes = 1, no = 0;
    if (fd >= 0 && found->ai_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    if (fd >= 0 && (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
                    bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 128) != 0)) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                     : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// What a stream's next() did: put a piece into its text, found nothing
// to send yet, or ended.
enum class Next { Piece, Nothing, End };

// A streamed body: next() puts the next piece into its text, never waiting.
struct StreamBody {
    StreamBody(StreamHub& hub, std::shared_ptr<StreamHub::Slot> slot,
               std::function<Next(std::string&)> next)
        : hub(hub), slot(std::move(slot)), next(std::move(next)) {}
    StreamHub& hub;
    std::shared_ptr<StreamHub::Slot> slot;  // holds the stream's place while it runs
    std::function<Next(std::string&)> next;
    std::string pending;
    size_t sent = 0;
};

// The library's thread, when the connection can take more: the rest of
// the piece under way, else the next one; with nothing to send the
// connection is suspended until there is (0: nothing now).
ssize_t readStream(void* body, uint64_t, char* out, size_t room) {
    StreamBody& stream = *static_cast<StreamBody*>(body);
    while (stream.sent >= stream.pending.size()) {
        stream.pending.clear();
        stream.sent = 0;
        const uint64_t generation = stream.hub.generation(*stream.slot);
        const Next next = stream.next(stream.pending);
        if (next == Next::End) return MHD_CONTENT_READER_END_OF_STREAM;
        if (next == Next::Nothing && stream.hub.suspend(*stream.slot, generation)) return 0;
    }
    const size_t size = std::min(room, stream.pending.size() - stream.sent);
    std::memcpy(out, stream.pending.data() + stream.sent, size);
    stream.sent += size;
    return static_cast<ssize_t>(size);
}

void freeStream(void* body) { delete static_cast<StreamBody*>(body); }

int motorUnits(Control control) {
    if (control == Control::RotateUp || control == Control::RotateDown)
        return OperatorDesk::kRotateStep;
    return 0;
}

}  // namespace

// What the handlers see of a request.
struct WebServer::Request {
    std::string method, path;
    std::multimap<std::string, std::string> headers;  // names in lower case
    size_t headerBytes = 0;
    std::string client;  // clientKey(): the address, or an IPv6 /64
    bool own = false;    // from this machine: the address it reached
    sockaddr_storage local{};
    MHD_Connection* connection = nullptr;
    int fd = -1;

    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// An answer: a text, or a stream when body.next is set.
struct WebServer::Reply {
    unsigned status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string text;
    std::vector<std::pair<std::string, std::string>> headers;
    std::unique_ptr<StreamBody> body;

    static Reply plain(unsigned status, const std::string& text) {
        Reply reply;
        reply.status = status;
        reply.text = text + "\n";
        return reply;
    }
    static Reply json(std::string text) {
        Reply reply;
        reply.type = "application/json";
        reply.text = std::move(text);
        reply.headers = {{"Cache-Control", "no-store"}};
        return reply;
    }
};

namespace {

// A request from its headers until its answer is sent.
struct Exchange {
    WebServer::Request request;
    std::optional<WebServer::Reply> reply;
    bool queued = false;
    bool awaitsBody = false;  // its connection waits longer than idleTimeoutS
};

}  // namespace

struct WebServer::Callbacks {
    // The library calls this once the headers are in, then with each piece
    // of the body, then once more at its end. A refusal by the headers goes
    // out at once (the connection closes with it); the route runs once the
    // request is read whole, so that a control acts on a whole request and
    // the connection stays open for the next one. A request whose body is
    // announced may take its whole request time over it: the deadline
    // answers it (408) when the body does not come.
    // Nothing thrown may cross the library's C frames: a request that fails
    // so (no memory) closes its connection, and the server goes on.
    static MHD_Result request(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* data,
                              size_t* uploadSize, void** context) {
        try {
            return answer(self, connection, url, method, version, data, uploadSize, context);
        } catch (const std::exception&) {
            return MHD_NO;
        }
    }

    static MHD_Result answer(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, size_t* uploadSize,
                             void** context) {
        WebServer& server = *static_cast<WebServer*>(self);
        auto* exchange = static_cast<Exchange*>(*context);
        if (exchange == nullptr) {
            exchange = new Exchange{readRequest(connection, url, method), std::nullopt};
            *context = exchange;
            server.m_connections.answering(connection, true);
            exchange->reply = server.refusal(exchange->request);
            if (!exchange->reply) {
                const std::string length = exchange->request.header("content-length");
                exchange->awaitsBody = !length.empty() && length != "0";
                if (exchange->awaitsBody) awaitBody(server, connection);
                return MHD_YES;
            }
        } else if (*uploadSize > 0) {  // a body none of the routes reads
            *uploadSize = 0;
            return MHD_YES;
        }
        if (exchange->queued) return MHD_YES;
        exchange->queued = true;
        if (!exchange->reply) exchange->reply = server.route(exchange->request);
        server.m_deadlines.answered(connection);
        return queue(connection, *exchange->reply);
    }

    static void awaitBody(const WebServer& server, MHD_Connection* connection) {
        const auto seconds =
            std::chrono::ceil<std::chrono::seconds>(server.m_content.limits.requestTime);
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                  static_cast<unsigned>(seconds.count()) + 1);
    }

    static MHD_Result accept(void* self, const sockaddr* address, socklen_t) {
        WebServer& server = *static_cast<WebServer*>(self);
        return server.m_connections.admit(clientKey(address), isLocalHost(address),
                                          ConnectionTable::Clock::now())
                   ? MHD_YES
                   : MHD_NO;
    }

    static void connection(void* self, MHD_Connection* connection, void**,
                           MHD_ConnectionNotificationCode code) {
        WebServer& server = *static_cast<WebServer*>(self);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            server.m_deadlines.closed(connection);
            return server.m_connections.closed(connection);
        }
        const int fd =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        const int buffer = kSendBufferBytes;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        const sockaddr* client =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)->client_addr;
        server.m_connections.opened(connection, clientKey(client), fd,
                                    ConnectionTable::Clock::now());
        server.m_deadlines.opened(connection, fd);
    }

    static void completed(void* self, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode) {
        WebServer& server = *static_cast<WebServer*>(self);
        auto* exchange = static_cast<Exchange*>(*context);
        if (exchange && exchange->awaitsBody)
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                      server.m_content.limits.idleTimeoutS);
        delete exchange;
        *context = nullptr;
        server.m_connections.answering(connection, false);
        server.m_deadlines.restarted(connection);
    }

    static MHD_Result addHeader(void* request, MHD_ValueKind, const char* name, const char* value) {
        Request& into = *static_cast<Request*>(request);
        std::string key = name;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        into.headerBytes += key.size() + std::strlen(value) + 4;
        into.headers.emplace(std::move(key), value);
        return MHD_YES;
    }

    static Request readRequest(MHD_Connection* connection, const char* url, const char* method) {
        Request request;
        request.method = method;
        request.path = url;
        request.headerBytes = request.method.size() + request.path.size() + 11;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &addHeader, &request);
        const sockaddr* client =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)->client_addr;
        request.client = clientKey(client);
        request.connection = connection;
        request.fd =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        socklen_t size = sizeof request.local;
        getsockname(request.fd, reinterpret_cast<sockaddr*>(&request.local), &size);
        request.own = addressText(unmapped(client)) ==
                      addressText(unmapped(reinterpret_cast<const sockaddr*>(&request.local)));
        return request;
    }

    static MHD_Result queue(MHD_Connection* connection, Reply& reply) {
        MHD_Response* response =
            reply.body
                ? MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &readStream,
                                                    reply.body.get(), &freeStream)
                : MHD_create_response_from_buffer(reply.text.size(),
                                                  const_cast<char*>(reply.text.data()),
                                                  MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        if (reply.body) reply.body.release();  // the response owns it now
        MHD_add_response_header(response, "Content-Type", reply.type.c_str());
        for (const auto& [name, value] : reply.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        // A refused client keeps nothing: its connection ends with the answer.
        if (reply.status >= 400) MHD_add_response_header(response, "Connection", "close");
        const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
        MHD_destroy_response(response);
        return queued;
    }
};

WebServer::WebServer(Content content)
    : m_content(std::move(content)),
      m_gate(m_content.token),
      m_sessions(m_content.operatorIdle),
      m_deadlines(m_content.limits.requestTime, tls() ? "" : kRequestTimeout),
      m_connections(m_content.limits.maxConnections, m_content.limits.maxPerAddress) {}

WebServer::~WebServer() { stop(); }

int WebServer::start(const std::string& host, int port) {
    std::string cert, key;
    if (tls()) {
        cert = readFile(m_content.tlsCertFile, "certificate");
        key = readFile(m_content.tlsKeyFile, "key");
    }
    const std::string where = bracketed(host) + ":" + std::to_string(port);
    const int listening = listenOn(host, port);
    if (listening < 0)
        throw runtimeError("cannot serve on " + where + " (address in use or not this machine's)");
    m_port = boundPort(listening);
    std::vector<std::string> names = machineNames();
    names.insert(names.end(), m_content.hosts.begin(), m_content.hosts.end());
    m_hostRule = std::make_unique<HostRule>(names, m_port, tls());
    const Limits& limits = m_content.limits;
    // The library's own bound leaves room for connections an eviction shut
    // and it has not closed yet; the ConnectionTable keeps the real one.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, listening, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections * 2, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, limits.idleTimeoutS, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::connection), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::completed), this},
    };
    if (tls()) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, cert.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (tls() ? MHD_USE_TLS : 0);
    m_stopping = false;
    m_deadlines.start();
    m_hub.start();
    listen(true);
    m_daemon = MHD_start_daemon(flags, 0, &Callbacks::accept, this, &Callbacks::request, this,
                                MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (m_daemon == nullptr) {
        close(listening);
        listen(false);
        m_hub.stop();
        m_deadlines.stop();
        throw runtimeError("cannot serve on " + where +
                           (tls() ? " (the TLS files are no certificate and its key)" : ""));
    }
    m_thread = std::thread(&WebServer::serve, this);
    pthread_setname_np(m_thread.native_handle(), "kiosk-web");  // for top and benchmarks
    return m_port;
}

namespace {

// Milliseconds from now to then, at least 0.
int millisUntil(StreamHub::Clock::time_point then) {
    const auto left = std::chrono::ceil<milliseconds>(then - StreamHub::Clock::now());
    return static_cast<int>(std::max<milliseconds::rep>(0, left.count()));
}

}  // namespace

void WebServer::serve() {
    const int library = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
    const int ready = epoll_create1(EPOLL_CLOEXEC);
    for (const int fd : {library, m_hub.wakeFd()}) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = fd;
        epoll_ctl(ready, EPOLL_CTL_ADD, fd, &watch);
    }
    auto nextTick = StreamHub::Clock::now() + StreamHub::kTick;
    for (;;) {
        MHD_UNSIGNED_LONG_LONG libraryWait = 0;
        int wait = MHD_get_timeout(m_daemon, &libraryWait) == MHD_YES
                       ? static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(libraryWait, 60000))
                       : -1;
        const bool streaming = m_hub.streaming();
        if (streaming)
            wait = wait < 0 ? millisUntil(nextTick) : std::min(wait, millisUntil(nextTick));
        epoll_event events[2];
        const int count = epoll_wait(ready, events, 2, wait);
        for (int i = 0; i < count; ++i)
            if (events[i].data.fd == m_hub.wakeFd() && !m_hub.resumeWoken()) {
                close(ready);
                return;
            }
        const auto now = StreamHub::Clock::now();
        if (streaming && now >= nextTick) m_hub.tick(now);
        if (!streaming || now >= nextTick) nextTick = now + StreamHub::kTick;
        MHD_run(m_daemon);
    }
}

void WebServer::stop() {
    if (m_daemon == nullptr) return;
    m_stopping = true;
    listen(false);
    m_hub.stop();
    m_thread.join();
    m_hub.resumeAll();  // every stream sees the stop and ends
    MHD_run(m_daemon);
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    m_deadlines.stop();
}

// The sources tell the hub of their changes while the server runs.
void WebServer::listen(bool on) {
    m_content.feed.setListener(on ? &m_hub.pictures() : nullptr);
    m_content.status.setListener(on ? &m_hub.news() : nullptr);
    m_content.events.setListener(on ? &m_hub.news() : nullptr);
}

std::optional<WebServer::Reply> WebServer::refusal(const Request& request) {
    const Limits& limits = m_content.limits;
    if (request.headers.size() > limits.maxHeaders || request.headerBytes > limits.maxHeaderBytes)
        return Reply::plain(431, "request headers too large");
    const std::string length = request.header("content-length");
    if (!length.empty() &&
        (!digitsOnly(length) || length.size() > 9 || std::stoul(length) > limits.maxBodyBytes))
        return Reply::plain(413, "request body too large");
    if (!request.header("transfer-encoding").empty())
        return Reply::plain(411, "a request body needs a Content-Length");
    if (request.headers.count("host") != 1 ||
        !m_hostRule->allows(request.header("host"),
                            reinterpret_cast<const sockaddr*>(&request.local)))
        return Reply::plain(421, "this server does not serve that host");
    return std::nullopt;
}

WebServer::Reply WebServer::route(const Request& request) {
    const std::string& path = request.path;
    if (request.method == "POST" && path.rfind("/api/control/", 0) == 0) return control(request);
    if (request.method == "POST" && path.rfind("/api/session", 0) == 0) return session(request);
    if (request.method != "GET" && request.method != "HEAD") return Reply::plain(404, "not found");
    if (path == "/") return page();
    if (path == "/favicon.ico") {  // the page declares none; a browser asks all the same
        Reply none;
        none.status = 204;
        return none;
    }
    if (path == "/stream.mjpeg") return stream(request);
    if (path == "/api/status") return Reply::json(m_content.status.publicJson());
    if (path == "/api/events") return statusEvents(request);
    if (path == "/metrics" && m_content.metrics) {
        Reply reply;
        reply.type = "text/plain; version=0.0.4; charset=utf-8";
        reply.text = m_content.metrics();
        return reply;
    }
    if (const auto asset = m_content.assets.find(path); asset != m_content.assets.end()) {
        Reply reply;
        reply.type = asset->second.first;
        reply.text = asset->second.second;
        return reply;
    }
    if (path.rfind("/api/operator/", 0) == 0 || path.rfind("/snapshots/", 0) == 0)
        return operatorRoute(request);
    return Reply::plain(404, "not found");
}

WebServer::Reply WebServer::operatorRoute(const Request& request) {
    const std::string& path = request.path;
    const bool known = path == "/api/operator/status" || path == "/api/operator/events" ||
                       isSnapshotName(path.substr(path.find('/', 1) + 1));
    if (!known) return Reply::plain(404, "not found");
    if (std::optional<Reply> refused = refuseToken(request)) return std::move(*refused);
    if (path == "/api/operator/status") return Reply::json(m_content.status.operatorJson());
    if (path == "/api/operator/events") return operatorEvents(request);
    return snapshot(request);
}

std::optional<WebServer::Reply> WebServer::refuseToken(const Request& request) {
    const std::string session = OperatorSessions::idIn(request.header("cookie"));
    if (!session.empty() && m_sessions.live(session, OperatorSessions::Clock::now()))
        return std::nullopt;
    return refuseBearer(request);
}

std::optional<WebServer::Reply> WebServer::refuseBearer(const Request& request) {
    const TokenGate::Answer answer =
        m_gate.check(request.client, request.header("authorization"), TokenGate::Clock::now());
    switch (answer.verdict) {
        case TokenGate::Verdict::Pass:
            return std::nullopt;
        case TokenGate::Verdict::Missing: {
            Reply reply = Reply::plain(401, "the operator token is needed");
            reply.headers = {{"WWW-Authenticate", "Bearer"}};
            return reply;
        }
        case TokenGate::Verdict::Wrong:
            return Reply::plain(403, "wrong operator token");
        case TokenGate::Verdict::Blocked:
            break;
    }
    Reply reply = Reply::plain(429, "too many wrong tokens: wait");
    reply.headers = {{"Retry-After", std::to_string(answer.retryAfter.count())}};
    return reply;
}

WebServer::Reply WebServer::page() const {
    Reply reply;
    reply.type = "text/html; charset=utf-8";
    reply.text = std::string(kioskPage());
    reply.headers = {{"Cache-Control", "no-store"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "no-referrer"},
                     {"Content-Security-Policy", kPageSecurity}};
    return reply;
}

std::shared_ptr<StreamHub::Slot> WebServer::enterStream(const Request& request,
                                                        StreamHub::Kind kind,
                                                        StreamHub::Audience audience) {
    if (audience == StreamHub::Audience::Public && request.own) audience = StreamHub::Audience::Own;
    return m_hub.enter({kind, audience, request.client, request.connection, request.fd});
}

namespace {

// The answer to HEAD on a stream: its headers, no slot taken.
WebServer::Reply streamHead(std::string type) {
    WebServer::Reply reply;
    reply.type = std::move(type);
    reply.headers = {{"Cache-Control", "no-store"}};
    return reply;
}

}  // namespace

WebServer::Reply WebServer::stream(const Request& request) {
    Reply reply = streamHead(std::string("multipart/x-mixed-replace; boundary=") + kBoundary);
    if (request.method == "HEAD") return reply;
    std::shared_ptr<StreamHub::Slot> slot =
        enterStream(request, StreamHub::Kind::Image, StreamHub::Audience::Public);
    if (!slot) return Reply::plain(503, "too many streams");
    reply.body = std::make_unique<StreamBody>(
        m_hub, std::move(slot), [this, sent = uint64_t{0}](std::string& out) mutable {
            Picture picture;
            if (m_stopping) return Next::End;
            const LiveFeed::Wait wait = m_content.feed.next(sent, picture, milliseconds(0));
            if (wait == LiveFeed::Wait::Stopped) return Next::End;
            if (wait == LiveFeed::Wait::Timeout) return Next::Nothing;
            sent = picture.sequence;
            out = std::string("--") + kBoundary +
                  "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                  std::to_string(picture.jpeg->size()) +
                  "\r\nX-Frame-Sequence: " + std::to_string(sent) + "\r\n\r\n";
            out += *picture.jpeg;
            out += "\r\n";
            return Next::Piece;
        });
    return reply;
}

namespace {

// Server-sent event of the given type ("": a plain message) and one-line data.
std::string sseEvent(const std::string& type, const std::string& data) {
    return (type.empty() ? "" : "event: " + type + "\n") + "data: " + data + "\n\n";
}

}  // namespace

WebServer::Reply WebServer::eventStream(std::shared_ptr<StreamHub::Slot> slot,
                                        std::function<bool(std::string&)> poll) {
    Reply reply = streamHead("text/event-stream");
    if (!slot) return reply;  // HEAD
    reply.body = std::make_unique<StreamBody>(
        m_hub, std::move(slot),
        [this, poll = std::move(poll),
         sent = std::chrono::steady_clock::time_point{}](std::string& out) mutable {
            if (m_stopping || m_content.events.closed()) return Next::End;
            if (!poll(out)) return Next::End;
            const auto now = std::chrono::steady_clock::now();
            if (out.empty() && now - sent < kEventsKeepAlive) return Next::Nothing;
            if (out.empty()) out = kKeepAlive;
            sent = now;
            return Next::Piece;
        });
    return reply;
}

namespace {

// The status text when it changed since the version sent last.
void statusNews(StatusBoard& status, bool operatorText, uint64_t& sent, std::string& out) {
    uint64_t version = 0;
    std::string text = status.text(operatorText, version);
    if (version == sent) return;
    sent = version;
    out += sseEvent("status", text);
}

}  // namespace

WebServer::Reply WebServer::statusEvents(const Request& request) {
    std::shared_ptr<StreamHub::Slot> slot;
    if (request.method != "HEAD") {
        slot = enterStream(request, StreamHub::Kind::Events, StreamHub::Audience::Public);
        if (!slot) return Reply::plain(503, "too many streams");
    }
    return eventStream(std::move(slot), [this, sent = ~uint64_t{0}](std::string& out) mutable {
        statusNews(m_content.status, false, sent, out);
        return true;
    });
}

WebServer::Reply WebServer::operatorEvents(const Request& request) {
    std::shared_ptr<StreamHub::Slot> slot;
    if (request.method != "HEAD") {
        slot = enterStream(request, StreamHub::Kind::Events, StreamHub::Audience::Operator);
        if (!slot) return Reply::plain(503, "too many streams");
    }
    const std::string resume = request.header("last-event-id");
    uint64_t seen = digitsOnly(resume) && resume.size() < 20 ? std::stoull(resume) : 0;
    // Opened with a session (no token given): it ends with the session.
    const std::string session = request.header("authorization").empty()
                                    ? OperatorSessions::idIn(request.header("cookie"))
                                    : std::string();
    return eventStream(
        std::move(slot), [this, seen, session, sent = ~uint64_t{0}](std::string& out) mutable {
            if (!session.empty() && !m_sessions.live(session, OperatorSessions::Clock::now()))
                return false;
            for (const LoggedEvent& event : m_content.events.after(seen, milliseconds(0))) {
                out += "id: " + std::to_string(event.id) + "\n" + sseEvent("", event.json());
                seen = event.id;
            }
            statusNews(m_content.status, true, sent, out);
            return true;
        });
}

WebServer::Reply WebServer::snapshot(const Request& request) const {
    const std::string name = request.path.substr(std::strlen("/snapshots/"));
    if (m_content.snapshotKept && !m_content.snapshotKept(name))
        return Reply::plain(404, "no such snapshot");
    std::optional<std::string> content = readSnapshot(m_content.snapshotsDir, name);
    if (!content) return Reply::plain(404, "no such snapshot");
    Reply reply;
    reply.type = "image/png";
    reply.text = std::move(*content);
    reply.headers = {{"Cache-Control", "private, max-age=3600"}};
    return reply;
}

namespace {

// A browser names the page a request comes from in Origin (every POST) and,
// on a trustworthy origin, in Sec-Fetch-Site. Both must say "this server";
// the Host itself passed the HostRule.
bool fromOwnPage(const WebServer::Request& request, bool tls) {
    const std::string site = request.header("sec-fetch-site");
    if (!site.empty() && site != "same-origin") return false;
    return request.header("origin") == (tls ? "https://" : "http://") + request.header("host");
}

}  // namespace

WebServer::Reply WebServer::control(const Request& request) {
    const std::optional<Control> named =
        controlNamed(request.path.substr(std::strlen("/api/control/")));
    if (!named) return Reply::plain(404, "no such control");
    if (std::optional<Reply> refused = refuseToken(request)) return std::move(*refused);
    if (!fromOwnPage(request, tls()))
        return Reply::plain(403, "only the kiosk page may send controls");
    m_sessions.touch(OperatorSessions::idIn(request.header("cookie")),
                     OperatorSessions::Clock::now());
    std::string why;
    if (!m_budget.admit(motorUnits(*named), ControlBudget::Clock::now(), why)) {
        if (m_content.log)
            m_content.log("control refused", std::string(controlName(*named)) + " from " +
                                                 request.client + ": " + why);
        return Reply::plain(429, "too many controls: " + why);
    }
    if (!m_content.controls.post(*named)) return Reply::plain(503, "too many controls waiting");
    Reply reply = Reply::json(std::string("{\"accepted\":\"") + controlName(*named) + "\"}");
    reply.status = 202;
    return reply;
}

// The token is taken once, from the page itself, and exchanged for a
// session; the page keeps the session's cookie only.
WebServer::Reply WebServer::session(const Request& request) {
    const std::string id = OperatorSessions::idIn(request.header("cookie"));
    const auto now = OperatorSessions::Clock::now();
    if (request.path == "/api/session/end") {
        m_sessions.close(id);
        Reply reply = Reply::plain(204, "");
        reply.text.clear();
        reply.headers = {{"Set-Cookie", OperatorSessions::cookie("", tls())}};
        return reply;
    }
    if (request.path == "/api/session/alive") {
        if (!m_sessions.touch(id, now)) return Reply::plain(401, "the operator session ended");
        Reply reply = Reply::plain(204, "");
        reply.text.clear();
        return reply;
    }
    if (request.path != "/api/session") return Reply::plain(404, "not found");
    if (!fromOwnPage(request, tls()))
        return Reply::plain(403, "only the kiosk page may open an operator session");
    if (std::optional<Reply> refused = refuseBearer(request)) return std::move(*refused);
    Reply reply = Reply::json("{\"idleS\":" + std::to_string(m_sessions.idle().count()) + "}");
    reply.status = 201;
    reply.headers.push_back({"Set-Cookie", OperatorSessions::cookie(m_sessions.open(now), tls())});
    return reply;
}

}  // namespace screen
