// MetricsServer: the collector's /metrics on a small HTTP port
// (libmicrohttpd, on its own thread). Every other path is 404. Made and
// ended on the main thread: the constructor blocks only to bind the port.
#ifndef THERMAL_FLEET_COLLECT_METRICSSERVER_H
#define THERMAL_FLEET_COLLECT_METRICSSERVER_H

#include <functional>
#include <string>

struct MHD_Daemon;

namespace collect {

class MetricsServer {
public:
    // text runs on the server's thread for every scrape.
    using Text = std::function<std::string()>;

    // Serves on host:port (0: a free one). Throws AppError (exit 1) when
    // the address cannot be bound.
    MetricsServer(const std::string& host, int port, Text text);
    // Stops serving; waits for a scrape under way.
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    int port() const { return m_port; }

private:
    const Text m_text;
    MHD_Daemon* m_daemon = nullptr;
    int m_port = 0;
};

}  // namespace collect

#endif
