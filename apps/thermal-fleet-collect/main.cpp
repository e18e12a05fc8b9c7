// thermal-fleet-collect: the fleet's screening records from the broker into
// one PostgreSQL database. Composition only: the options, the database, the
// metrics server and the subscription, then the broker's loop on this
// thread until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <memory>

#include "app/AppError.h"
#include "BrokerSubscription.h"
#include "CollectOptions.h"
#include "Collector.h"
#include "MetricsServer.h"
#include "app/SecretFile.h"

namespace {

using namespace collect;

// Set by the signal handler and read by the broker's loop, which gets it by reference in run().
std::atomic<bool> g_stop{false};

// SIGINT and SIGTERM end the loop; a write to a connection that the peer
// or the collector itself shut is an error to handle, not a SIGPIPE.
void handleSignals() {
    // The braces zero the structure, so SA_RESTART is not set and a blocking system call can
    // return with EINTR when a signal arrives.
    struct sigaction action {};
    action.sa_handler = [](int) { g_stop = true; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// A named file wins over the given value, and it is read only when it is named.
std::string secretOr(const std::string& file, const std::string& given, const char* what) {
    return file.empty() ? given : screen::readSecretFile(file, what);
}

// The order of the locals matters. The callbacks below hold references to metrics and collector,
// and destruction runs in reverse, so the subscription goes first, then the collector, the metrics
// server, the database and the metrics.
int run(const CollectOptions& options) {
    screen::Console console;
    CollectMetrics metrics;
    ScreeningDatabase database(
        options.postgres, secretOr(options.postgresPasswordFile, "", "the PostgreSQL password"));
    // Reached only when the constructor above did not throw; a failure there leaves run() and ends
    // in main's handlers.
    metrics.databaseConnected = true;
    console.line("postgres", "connected",
                 database.where() + ", schema version " +
                     std::to_string(ScreeningDatabase::kSchemaVersion));
    std::unique_ptr<MetricsServer> server;
    if (options.metrics) {
        server = std::make_unique<MetricsServer>(options.metrics->host, options.metrics->port,
                                                 [&metrics] { return metrics.text(); });
        // The port printed is the one the server reports, not the one in the options.
        console.line("metrics", "serving",
                     "http://" + options.metrics->host + ":" + std::to_string(server->port()) +
                         "/metrics");
    }
    BrokerSubscription::Settings settings;
    settings.url = options.mqtt;
    // Must follow the copy of options.mqtt, which would otherwise overwrite the password chosen
    // here.
    settings.url.password =
        secretOr(options.mqttPasswordFile, options.mqtt.password, "the MQTT password");
    settings.caFile = options.mqttCaFile;
    settings.clientId = options.clientId;
    settings.keepAliveS = options.mqttKeepAliveS;
    Collector collector(database, metrics, console);
    // The collector's return value goes back to the subscription as the callback's own result.
    BrokerSubscription subscription(
        settings, console,
        [&collector](const std::string& topic, const std::string& payload) {
            return collector.onMessage(topic, payload);
        },
        [&metrics](bool up) { metrics.mqttConnected = up; });
    // Until this call SIGINT and SIGTERM keep their inherited action, normally ending the process
    // at once without the summary line below.
    handleSignals();
    subscription.run(g_stop);
    console.line("collect", "done",
                 std::to_string(metrics.received) + " received, " +
                     std::to_string(metrics.inserted) + " inserted, " +
                     std::to_string(metrics.duplicates) + " duplicates, " +
                     std::to_string(metrics.gaps) + " gaps");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const CollectOptions options = parseCollectOptions(argc, argv);
        if (options.help) {
            std::fputs(collectUsageText(), stdout);
            return 0;
        }
        if (options.version) {
            std::printf("thermal-fleet-collect %s\n", THERMAL_COLLECT_VERSION);
            return 0;
        }
        // An exception from run() unwinds its locals before a handler below prints it. The
        // AppError handler stands first so that the error's own exit code is used; any other
        // std::exception gives 1.
        return run(options);
    } catch (const screen::AppError& error) {
        std::fprintf(stderr, "thermal-fleet-collect: %s\n", error.what());
        return error.exitCode();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thermal-fleet-collect: %s\n", error.what());
        return 1;
    }
}
