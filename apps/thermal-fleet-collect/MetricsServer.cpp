/*
 * Serves the text of a callback at /metrics through libmicrohttpd. The constructor resolves the
 * address, starts the daemon and reads back its port; from then on the daemon's thread calls
 * answer() for requests. answer() gets the address of m_text, so m_text has to outlive the daemon,
 * and the destructor stops the daemon before the members go.
 */
#include "MetricsServer.h"

#include <microhttpd.h>
#include <netdb.h>

#include <cstring>

#include "app/AppError.h"
#include "fleet/PrometheusText.h"

namespace collect {

namespace {

MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t*, void**) {
    const bool metrics = std::strcmp(url, "/metrics") == 0 &&
                         (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0);
    const std::string body =
        metrics ? static_cast<const MetricsServer::Text*>(self)->operator()() : "not found\n";
    // The copy is needed because body is local and the response is sent after answer() has
    // returned.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type",
                            metrics ? screen::PrometheusText::kContentType : "text/plain");
    const MHD_Result queued =
        MHD_queue_response(connection, metrics ? MHD_HTTP_OK : MHD_HTTP_NOT_FOUND, response);
    // Gives up only this function's reference; the queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

MetricsServer::MetricsServer(const std::string& host, int port, Text text)
    : m_text(std::move(text)) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        throw screen::runtimeError("cannot serve the metrics on " + where + " (no such address)");
    // Only the first address found is served, and the IPv6 flag has to match its family.
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                           (found->ai_family == AF_INET6 ? MHD_USE_IPv6 : 0);
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &answer,
                                const_cast<Text*>(&m_text), MHD_OPTION_SOCK_ADDR, found->ai_addr,
                                MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    // The socket is bound by the time the daemon has started, so the address list can go, on
    // failure too.
    freeaddrinfo(found);
    if (m_daemon == nullptr)
        throw screen::runtimeError("cannot serve the metrics on " + where +
                                   " (address in use or not this machine's)");
    // Asked of the daemon because with port 0 the system picks the number.
    m_port = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
}

MetricsServer::~MetricsServer() { MHD_stop_daemon(m_daemon); }

}  // namespace collect
